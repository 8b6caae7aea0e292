"""A progress bar on standard error, shown only to a person at a terminal."""

from __future__ import annotations

import sys
from typing import TextIO


class Progress:
    """Counts `total` steps; redraws a 40-mark bar when a mark is added."""

    WIDTH = 40

    def __init__(self, total: int, label: str, stream: TextIO | None = None) -> None:
        self.total = total
        self.label = label
        self.stream = stream if stream is not None else sys.stderr
        self.shown = self.stream.isatty() and total > 0
        self.done = 0
        self.marks = -1

    def advance(self, steps: int = 1) -> None:
        self.done += steps
        if not self.shown:
            return
        marks = self.WIDTH * self.done // self.total
        if marks != self.marks:
            self.marks = marks
            bar = "#" * marks + "." * (self.WIDTH - marks)
            self.stream.write(f"\r{self.label} [{bar}] {self.done}/{self.total}")
            self.stream.flush()

    def close(self) -> None:
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()
