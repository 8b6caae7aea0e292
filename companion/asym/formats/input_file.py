"""Opening an input: what every reader of the companion checks before it
reads a byte, in one place.

An input must be a regular file: a folder is refused, and so are a FIFO
(reading it would wait for a writer for ever) and a device (/dev/zero never
ends). It is opened without waiting, so that a FIFO is refused, not waited
on. A text input is UTF-8 (or Latin-1 where a format says so), and its lines
are at most LINE_LIMIT characters: no table, report or scale of the
companion has lines anywhere near that, and a longer one is refused naming
its line rather than handed to a parser that would choke on it (the csv
module's field limit) or quote it whole.
"""

from __future__ import annotations

import os
import stat
from os import PathLike
from typing import BinaryIO

from asym.errors import AsymError, shown

# The csv module refuses a field longer than this (its default field limit);
# a line longer than it is refused before any parser sees it.
LINE_LIMIT = 131072

KINDS = ((stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO (named pipe)"),
         (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
         (stat.S_ISSOCK, "a socket"))


class Unreadable(AsymError):
    """The refusal of an input that cannot be read: "PATH: REASON", with the
    reason apart for readers that name the file in their own way."""

    def __init__(self, path: str | PathLike[str], reason: str) -> None:
        super().__init__(f"{shown(path)}: {reason}")
        self.reason = reason


def not_regular(mode: int) -> str | None:
    """What a file of this st_mode is when it is not a regular file."""
    if stat.S_ISREG(mode):
        return None
    return next((kind for test, kind in KINDS if test(mode)), "not a regular file")


def open_regular(path: str | PathLike[str]) -> BinaryIO:
    """A regular file opened for reading bytes, or the one-line refusal
    naming it. Opened without waiting, so that a FIFO is refused, not
    waited on."""
    try:
        handle = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        raise Unreadable(path, f"cannot read: {error.strerror}") from error
    try:
        kind = not_regular(os.fstat(handle).st_mode)
    except OSError as error:
        os.close(handle)
        raise Unreadable(path, f"cannot read: {error.strerror}") from error
    if kind:
        os.close(handle)
        raise Unreadable(path, f"not a regular file but {kind}")
    return os.fdopen(handle, "rb")


def read_bytes(path: str | PathLike[str]) -> bytes:
    """The bytes of a regular file, or the one-line refusal naming it."""
    with open_regular(path) as stream:
        try:
            return stream.read()
        except OSError as error:
            raise Unreadable(path, f"cannot read: {error.strerror}") from error


def decoded(data: bytes, path: str | PathLike[str], encoding: str = "utf-8") -> str:
    """`data` as text, or a refusal naming the line of the first byte that
    is not text in `encoding`."""
    try:
        return data.decode(encoding)
    except UnicodeDecodeError as error:
        line = data.count(b"\n", 0, error.start) + 1
        raise Unreadable(path, f"line {line}: not a text file (bytes that are not "
                         f"{encoding.upper()})") from error


def check_lines(lines: list[str], path: str | PathLike[str], limit: int = LINE_LIMIT) -> None:
    """Refuses the first line longer than `limit` characters."""
    for number, line in enumerate(lines, start=1):
        if len(line) > limit:
            raise AsymError(f"{shown(path)}: line {number}: {len(line)} characters, more than "
                            f"the {limit} a line of this file may hold")


def read_lines(path: str | PathLike[str], encoding: str = "utf-8",
               limit: int = LINE_LIMIT) -> list[str]:
    """The lines of a text file, without their ends (LF, CR LF or CR), a
    byte-order mark at the start left out; each at most `limit` characters."""
    text = decoded(read_bytes(path), path, encoding)
    if text.startswith("\ufeff"):
        text = text[1:]
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    check_lines(lines, path, limit)
    return lines
