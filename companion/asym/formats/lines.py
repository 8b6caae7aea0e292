"""A text file read line by line, whose every refusal names the file and the line.

The programs' reports and matrix files are read this way: a file that was
cut short or edited by hand is refused at the line where it departs from
the layout, never turned into a table that looks complete.
"""

from __future__ import annotations

import re
from os import PathLike
from typing import NoReturn

from asym.errors import AsymError, quoted, shown
from asym.formats.input_file import read_lines


class Lines:
    """The lines of a file with their numbers, and a failure that names them."""

    def __init__(self, path: str | PathLike[str], kind: str) -> None:
        self.path = path
        self.kind = kind
        self.lines = read_lines(path, "latin-1")
        self.number = 0

    def fail(self, what: str, number: int | None = None) -> NoReturn:
        number = self.number if number is None else number
        raise AsymError(f"{shown(self.path)}: line {number}: {what}; not a complete {self.kind}")

    def next(self, expected: str) -> str:
        self.number += 1
        if self.number > len(self.lines):
            self.fail(f"the file ends where {expected} was expected (cut short?)")
        return self.lines[self.number - 1]

    def exact(self, text: str) -> None:
        line = self.next(repr(text))
        if line.rstrip() != text.rstrip():
            self.fail(f"expected {text.strip()!r}, found {quoted(line.strip())}")

    def empty(self, count: int = 1) -> None:
        for _ in range(count):
            line = self.next("an empty line")
            if line.strip():
                self.fail(f"expected an empty line, found {quoted(line.strip())}")

    def match(self, pattern: re.Pattern[str], expected: str) -> re.Match[str]:
        line = self.next(expected)
        found = pattern.fullmatch(line.rstrip())
        if not found:
            self.fail(f"expected {expected}, found {quoted(line.strip())}")
        return found

    def at_end(self) -> bool:
        return self.number >= len(self.lines)

    def finish(self) -> None:
        if not self.at_end():
            self.number += 1
            self.fail(f"unexpected text after the end: {quoted(self.lines[self.number - 1].strip())}")
