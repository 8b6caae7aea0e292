"""Forked workers that never outlive the process that started them.

A scheduler's time limit or a user's `kill` may end the main process alone,
with SIGKILL (no handler runs) or SIGTERM. So:

- every worker asks the kernel for SIGTERM when its parent ends (Linux's
  PR_SET_PDEATHSIG, through ctypes), and exits at once if the parent has
  already gone by the time it starts;
- a worker ignores Ctrl-C (the terminal sends it to the whole process
  group): its parent hears it, stops every worker with SIGTERM and waits for
  them before it reports what was left;
- SIGTERM in a worker that is busy with a job raises `Terminated` where the
  job stands, so that its clean-ups run (a program it started is killed, a
  scratch folder removed), and the worker then exits; an idle worker exits
  at once;
- the main process turns SIGTERM into a KeyboardInterrupt
  (asym.runtime.stopping), so that one path stops the workers and reports,
  whichever signal came.
"""

from __future__ import annotations

import ctypes
import multiprocessing
import os
import signal
from concurrent.futures import Future, ProcessPoolExecutor
from types import FrameType, TracebackType
from typing import Any, Callable

PR_SET_PDEATHSIG = 1
# How long stopped workers get to clean up before they are killed.
GRACE_SECONDS = 5.0


class Terminated(BaseException):
    """SIGTERM in a busy worker. Not an Exception, so that no `except
    Exception` of a job takes it for the job's own failure."""


def die_with_parent(parent: int) -> None:
    """SIGTERM to this process when its parent ends (Linux; elsewhere the
    check below at the start is all there is). Exits when `parent`, the
    process id the parent had, is already gone."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_PDEATHSIG, int(signal.SIGTERM), 0, 0, 0)
    except (OSError, AttributeError):
        pass
    if os.getppid() != parent:
        os._exit(128 + signal.SIGTERM)


_busy = False


def _on_terminate(signum: int, frame: FrameType | None) -> None:
    if _busy:
        raise Terminated()
    os._exit(128 + signum)


def _start(parent: int, initializer: Callable[..., object] | None, initargs: tuple[Any, ...]
           ) -> None:
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, _on_terminate)
    die_with_parent(parent)
    if initializer is not None:
        initializer(*initargs)


def _guarded(job: Callable[..., Any], *args: Any) -> Any:
    global _busy
    try:
        _busy = True
        return job(*args)
    except Terminated:
        # The job's clean-ups have run on the way here; nothing more is
        # wanted of this worker.
        os._exit(128 + signal.SIGTERM)
    finally:
        _busy = False


class WorkerPool:
    """A ProcessPoolExecutor of forked workers run as the module's notes
    say. Leaving its `with` block by an exception (KeyboardInterrupt, Stopped
    or any other) stops every worker and waits for them; leaving it normally
    waits for the jobs submitted."""

    def __init__(self, workers: int, initializer: Callable[..., object] | None = None,
                 initargs: tuple[Any, ...] = ()) -> None:
        self.pool = ProcessPoolExecutor(workers, mp_context=multiprocessing.get_context("fork"),
                                        initializer=_start,
                                        initargs=(os.getpid(), initializer, initargs))

    def submit(self, job: Callable[..., Any], *args: Any) -> Future[Any]:
        return self.pool.submit(_guarded, job, *args)

    def __enter__(self) -> WorkerPool:
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 trace: TracebackType | None) -> None:
        if kind is None:
            self.pool.shutdown()
        else:
            self.stop()

    def stop(self) -> None:
        """SIGTERM to every worker, then waits for them (killing any that
        has not ended after GRACE_SECONDS)."""
        # The executor keeps its processes to itself; this is the one handle.
        processes = list((self.pool._processes or {}).values())
        for process in processes:
            if process.is_alive():
                process.terminate()
        self.pool.shutdown(wait=True, cancel_futures=True)
        for process in processes:
            process.join(GRACE_SECONDS)
            if process.is_alive():
                process.kill()
                process.join()


def program_dies_with_parent() -> None:
    """For subprocess's preexec_fn: a program started by a worker gets
    SIGTERM when the worker ends."""
    die_with_parent(os.getppid())
