"""The one way a subcommand fails: a one-line message and an exit status.

A refusal is one line of at most LINE_WIDTH characters: a quoted piece of
the input is cut to QUOTE_WIDTH (`quoted`), and the whole line is cut in its
middle when it is printed (`bounded`), so that a line of a megabyte never
comes back as a line of a megabyte."""

from collections.abc import Iterator
from contextlib import contextmanager
from os import PathLike, fsencode

LINE_WIDTH = 300
QUOTE_WIDTH = 60


def bounded(text: str, width: int = LINE_WIDTH) -> str:
    """`text` on one line (runs of blanks, tabs and line ends made one blank),
    cut to `width` characters in its middle, marked by " ... ": the start
    names the file and the line, the end often the reason."""
    text = " ".join(text.split())
    if len(text) <= width:
        return text
    tail = (width - 5) // 3
    return text[:width - 5 - tail] + " ... " + text[len(text) - tail:]


def quoted(text: str, width: int = QUOTE_WIDTH) -> str:
    """A piece of the input as a refusal quotes it: repr(), cut to about
    `width` characters."""
    if len(text) > width:
        return repr(text[:width]) + f"... ({len(text)} characters)"
    return repr(text)


def shown(path: "str | PathLike[str]") -> str:
    """A path as text that can always be printed or written as UTF-8: bytes
    of a file name that are not UTF-8 become \\x escapes."""
    return fsencode(path).decode("utf-8", errors="backslashreplace")


class AsymError(Exception):
    """Ends the command with `message` on standard error and exit `status`.

    The line is cut to LINE_WIDTH unless `whole`: the failure of a step of
    `asym run`, which quotes no input but names every failure along the
    way, is printed whole."""

    def __init__(self, message: str, status: int = 2, whole: bool = False) -> None:
        super().__init__(message)
        self.status = status
        self.whole = whole


@contextmanager
def reading(path: "str | PathLike[str]") -> Iterator[None]:
    """Turns a failure to open or read `path` into the one-line refusal."""
    try:
        yield
    except OSError as error:
        raise AsymError(f"{shown(path)}: cannot read: {error.strerror}") from error


class Interrupted(AsymError):
    """A command stopped by Ctrl-C or SIGTERM; the message says what it left."""
