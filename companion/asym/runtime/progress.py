"""A progress bar on standard error, shown only to a person at a terminal."""

from __future__ import annotations

import sys
import time
from typing import TextIO


class Progress:
    """Counts `total` steps; redraws a 40-mark bar when a mark is added (with
    `time_left`, after every step, with the time the rest will take at the
    pace so far)."""

    WIDTH = 40

    def __init__(self, total: int, label: str, stream: TextIO | None = None,
                 time_left: bool = False) -> None:
        self.total = total
        self.label = label
        self.stream = stream if stream is not None else sys.stderr
        self.shown = self.stream.isatty() and total > 0
        self.time_left = time_left
        self.started = time.monotonic()
        self.done = 0
        self.marks = -1

    def advance(self, steps: int = 1) -> None:
        self.done += steps
        if not self.shown:
            return
        marks = self.WIDTH * self.done // self.total
        if marks != self.marks or self.time_left:
            self.marks = marks
            bar = "#" * marks + "." * (self.WIDTH - marks)
            text = f"\r{self.label} [{bar}] {self.done}/{self.total}"
            if self.time_left and 0 < self.done < self.total:
                left = (time.monotonic() - self.started) / self.done * (self.total - self.done)
                text += f", about {duration(left)} left"
            self.stream.write(text.ljust(len(self.label) + self.WIDTH + 40))
            self.stream.flush()

    def close(self) -> None:
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()


def duration(seconds: float) -> str:
    if seconds < 90:
        return f"{seconds:.0f} s"
    if seconds < 5400:
        return f"{seconds / 60:.0f} min"
    return f"{seconds / 3600:.1f} h"
