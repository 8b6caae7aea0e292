"""Stopping the main process: SIGTERM as Ctrl-C.

A scheduler's time limit or a user's `kill` sends SIGTERM. Turned into
`Stopped`, a KeyboardInterrupt, it takes the path Ctrl-C takes: workers are
stopped and waited for, outputs are written whole or not at all, and the
command says what it left, with the shell's status of the signal.
"""

from __future__ import annotations

import signal
from types import FrameType


class Stopped(KeyboardInterrupt):
    """SIGTERM (or another stopping signal) in the main process."""

    def __init__(self, signum: int) -> None:
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def stop_on_terminate() -> None:
    """In the main process: SIGTERM raises Stopped, as Ctrl-C raises
    KeyboardInterrupt."""
    signal.signal(signal.SIGTERM, _raise_stopped)


def _raise_stopped(signum: int, frame: FrameType | None) -> None:
    raise Stopped(signum)


def exit_status(interruption: KeyboardInterrupt) -> int:
    """The shell's status of a process ended by the signal behind `interruption`."""
    return 128 + (interruption.signum if isinstance(interruption, Stopped) else signal.SIGINT)
