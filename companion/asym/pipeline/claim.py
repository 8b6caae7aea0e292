"""Claiming the folder of a run: one run at a time, and an honest word when
it is interrupted.

A run holds an exclusive lock on DIR/.asym-lock (fcntl.flock on the file,
kept open) from the moment it claims DIR until it ends; the file holds the
run's process id. The kernel drops the lock when the process ends, however
it ends, so a lock file that is there but not locked is the stale lock of a
run that was killed: it is taken over, and the run says so. The folder must
be empty (but for a stale lock) unless --force; that is checked once the
lock is held, so two runs started together cannot both find it empty.
"""

from __future__ import annotations

import contextlib
import fcntl
import os
import sys
from collections.abc import Callable, Iterator, Sequence

from asym.errors import AsymError, Interrupted
from asym.formats.output import WORKING_PREFIX, prepare_folder
from asym.runtime.stopping import exit_status

LOCK = WORKING_PREFIX + "lock"


def take_lock(folder: str, say: Callable[[str], object]) -> int:
    """Locks `folder` for this process; returns the open lock file. Refuses
    when another process holds it, naming its process id."""
    if not os.path.isdir(folder):
        raise AsymError(f"{folder}: no such folder")
    path = os.path.join(folder, LOCK)
    while True:
        try:
            handle = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
        except OSError as error:
            raise AsymError(f"{path}: cannot create the lock of the run: "
                            f"{error.strerror}") from error
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            holder = _holder(handle)
            os.close(handle)
            raise AsymError(f"{folder}: another asym run (process {holder or 'unknown'}) is "
                            "running into this folder; wait for it, or choose another --out"
                            ) from None
        # A run that ended between our open and our lock removed the file it
        # held: this lock is then on a file no longer in the folder.
        try:
            same = os.path.samestat(os.fstat(handle), os.stat(path))
        except FileNotFoundError:
            same = False
        if same:
            break
        os.close(handle)
    stale = _holder(handle)
    if stale and stale != str(os.getpid()):
        say(f"{folder}: took over the lock left by process {stale}, which is no longer "
            "running (a run that was killed; its files are replaced as the steps run again)")
    try:
        os.ftruncate(handle, 0)
        os.pwrite(handle, f"{os.getpid()}\n".encode(), 0)
    except OSError as error:
        release_lock(folder, handle)
        raise AsymError(f"{path}: cannot write the lock of the run: {error.strerror}") from error
    return handle


def _holder(handle: int) -> str:
    try:
        return os.pread(handle, 64, 0).decode("ascii", "replace").strip()
    except OSError:
        return ""


def release_lock(folder: str, handle: int) -> None:
    """Removes the lock file, then lets go of the lock."""
    with contextlib.suppress(OSError):
        os.unlink(os.path.join(folder, LOCK))
    os.close(handle)


@contextlib.contextmanager
def locked(folder: str, command: str) -> Iterator[None]:
    """Holds the lock of an existing run's folder while `command` (asym
    summarise, asym report) writes into it, so that it never writes beside
    a run still going, nor two of them at once."""
    handle = take_lock(folder, lambda line: print(f"asym {command}: {line}", file=sys.stderr))
    try:
        yield
    finally:
        release_lock(folder, handle)


def is_working_file(name: str) -> bool:
    return name.startswith(WORKING_PREFIX)


def check_fresh(folder: str, force: bool) -> None:
    """Refuses a folder holding anything but a run's working files, unless `force`."""
    if force:
        return
    if any(not is_working_file(name) for name in os.listdir(folder)):
        raise AsymError(f"{folder}: exists and is not empty; choose another --out, or give "
                        "--force to run into it again")


def refuse_non_folder(folder: str) -> None:
    if os.path.exists(folder) and not os.path.isdir(folder):
        raise AsymError(f"{folder}: exists and is not a folder")


def written_since(folder: str, started: float) -> list[str]:
    """The files under `folder` (working files aside) written since `started`."""
    found = []
    for top, folders, names in os.walk(folder):
        folders[:] = [name for name in folders if not is_working_file(name)]
        for name in names:
            path = os.path.join(top, name)
            with contextlib.suppress(OSError):
                if not is_working_file(name) and os.lstat(path).st_mtime >= started:
                    found.append(path)
    return found


def remove_empty_folders(folder: str) -> None:
    """Removes `folder` and its sub-folders where they hold nothing."""
    for top, _, _ in sorted(os.walk(folder), key=lambda entry: -len(entry[0])):
        with contextlib.suppress(OSError):
            os.rmdir(top)


def interrupted_message(folder: str, started: float, rerun: str) -> str:
    left = written_since(folder, started)
    if not left:
        return "interrupted; nothing was written"
    shown = ", ".join(os.path.relpath(path, folder) for path in sorted(left)[:5])
    more = f" and {len(left) - 5} more" if len(left) > 5 else ""
    files = "1 file" if len(left) == 1 else f"{len(left)} files"
    return (f"interrupted; {files} of a run cut short are left in {folder} "
            f"({shown}{more}); {rerun} to run it again")


@contextlib.contextmanager
def claimed(folder: str, force: bool, inputs: Sequence[str] = (),
            rerun: str = "run the same command with --force",
            say: Callable[[str], object] | None = None) -> Iterator[None]:
    """Holds `folder` for one run: creates it when missing, locks it, refuses
    it when it is not empty (unless `force`) or is one of `inputs`. Ctrl-C or
    SIGTERM inside becomes Interrupted, saying what was left (and, in
    `rerun`, how to run it again). On the way out the lock goes, and so do
    the folders this run created and left empty."""
    say = say or (lambda line: print(f"asym run: {line}", file=sys.stderr))
    refuse_non_folder(folder)
    created = not os.path.exists(folder)
    if not created:
        # Refused before a lock is written into it; checked again under the lock.
        check_fresh(folder, force)
    prepare_folder(folder, inputs)
    handle = None
    try:
        handle = take_lock(folder, say)
        # The file system's own clock, as the files written later will show it.
        started = os.fstat(handle).st_mtime
        check_fresh(folder, force)
        try:
            yield
        except KeyboardInterrupt as stop:
            raise Interrupted(interrupted_message(folder, started, rerun),
                              exit_status(stop)) from None
    finally:
        if handle is not None:
            release_lock(folder, handle)
        if created:
            remove_empty_folders(folder)
