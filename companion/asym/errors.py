"""The one way a subcommand fails: a one-line message and an exit status."""

from collections.abc import Iterator
from contextlib import contextmanager
from os import PathLike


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
        raise AsymError(f"{path}: cannot read: {error.strerror}") from error


class Interrupted(AsymError):
    """A command stopped by Ctrl-C or SIGTERM; the message says what it left."""
