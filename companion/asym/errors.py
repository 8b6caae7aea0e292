"""The one way a subcommand fails: a one-line message and an exit status.

A refusal is one line of at most LINE_WIDTH characters: a quoted piece of
the input is cut to QUOTE_WIDTH (`quoted`), and the whole line is cut again
when it is printed (`bounded`), so that a line of a megabyte never comes back
as a line of a megabyte."""

from collections.abc import Iterator
from contextlib import contextmanager
from os import PathLike, fsencode

LINE_WIDTH = 300
QUOTE_WIDTH = 60


def bounded(text: str, width: int = LINE_WIDTH) -> str:
    """`text` on one line (runs of blanks, tabs and line ends made one blank),
    cut to `width` characters with "..." where it was cut."""
    text = " ".join(text.split())
    return text if len(text) <= width else text[:width - 3] + "..."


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
    """Ends the command with `message` on standard error and exit `status`."""

    def __init__(self, message: str, status: int = 2) -> None:
        super().__init__(message)
        self.status = status


@contextmanager
def reading(path: "str | PathLike[str]") -> Iterator[None]:
    """Turns a failure to open or read `path` into the one-line refusal."""
    try:
        yield
    except OSError as error:
        raise AsymError(f"{shown(path)}: cannot read: {error.strerror}") from error


class Interrupted(AsymError):
    """A command stopped by Ctrl-C or SIGTERM; the message says what it left."""
