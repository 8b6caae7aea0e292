"""Writing results: every file complete or not at all, never over an input.

Each text goes to a temporary file in its destination folder; only when all
of them are written and flushed to disk are they renamed into place, so a
failure (a full disk, a killed process) leaves the old files, or none, and
never a partial one.
"""

from __future__ import annotations

import os
import tempfile
from collections.abc import Iterable, Iterator, Mapping
from os import PathLike
from typing import Union

from asym.errors import AsymError

FilePath = Union[str, "PathLike[str]"]
# Names of what a command writes while it works, never results: temporary
# files, and `asym run`'s lock and scratch folders.
WORKING_PREFIX = ".asym-"


class StagedText:
    """An output too large to hold, written piece by piece as it is made into
    a temporary file beside its destination; write_texts renames it into
    place with the other outputs, and `discard` removes it when the command
    fails first. Use it as a context manager: leaving by an exception discards."""

    def __init__(self, path: FilePath) -> None:
        self.path = path
        folder = os.path.dirname(os.path.abspath(path))
        try:
            handle, self.temporary = tempfile.mkstemp(dir=folder, prefix=WORKING_PREFIX,
                                                      suffix=".part")
        except OSError as error:
            raise AsymError(f"{path}: cannot write: {error.strerror}") from error
        os.fchmod(handle, 0o666 & ~current_umask())
        self.stream = os.fdopen(handle, "w", encoding="utf-8", newline="\n")

    def write(self, text: str) -> None:
        try:
            self.stream.write(text)
        except OSError as error:
            raise AsymError(f"{self.path}: cannot write: {error.strerror}") from error

    def finish(self) -> str:
        """Flushes the text to disk; returns the temporary file's path."""
        self.stream.flush()
        os.fsync(self.stream.fileno())
        self.stream.close()
        return self.temporary

    def discard(self) -> None:
        self.stream.close()
        try:
            os.unlink(self.temporary)
        except OSError:
            pass

    def __enter__(self) -> "StagedText":
        return self

    def __exit__(self, kind: object, error: object, trace: object) -> None:
        if kind is not None:
            self.discard()


class BytePieces:
    """The bytes of a binary file too large to hold, made piece by piece as
    write_texts writes them."""

    def __init__(self, pieces: Iterable[bytes]) -> None:
        self.pieces = pieces

    def __iter__(self) -> Iterator[bytes]:
        return iter(self.pieces)


# A whole text, a text in pieces, the bytes of a binary file (a figure),
# those bytes in pieces, or a text already written.
Content = Union[str, Iterable[str], bytes, BytePieces, StagedText]


def refuse_inputs(outputs: Iterable[FilePath], inputs: Iterable[FilePath]) -> None:
    """Stops before anything is written when an output would replace an input."""
    existing: dict[tuple[int, int], FilePath] = {}
    for output in outputs:
        try:
            status = os.stat(output)
        except OSError:
            continue
        existing[(status.st_dev, status.st_ino)] = output
    # Only an output that exists already can be an input; a run over
    # thousands of files then costs one stat of each, and none otherwise.
    if not existing:
        return
    for path in inputs:
        try:
            status = os.stat(path)
        except OSError:
            continue
        clobbered = existing.get((status.st_dev, status.st_ino))
        if clobbered is not None:
            raise AsymError(f"{clobbered}: this is an input of the run; choose another output name")


def current_umask() -> int:
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def write_texts(texts: Mapping[FilePath, Content], inputs: Iterable[FilePath] = ()) -> None:
    """Writes {path: text} atomically, refusing any path that is one of `inputs`.

    A text may also be a list of pieces, written one after another: a large
    output then never has to exist as one string (joined, then encoded). Bytes
    are written as they are, and BytePieces one after another."""
    refuse_inputs(texts, inputs)
    staged: list[tuple[str, FilePath]] = []
    path: FilePath | None = None
    try:
        for path, text in texts.items():
            if isinstance(text, StagedText):
                staged.append((text.temporary, path))
                text.finish()
                continue
            folder = os.path.dirname(os.path.abspath(path))
            handle, temporary = tempfile.mkstemp(dir=folder, prefix=WORKING_PREFIX, suffix=".part")
            staged.append((temporary, path))
            # mkstemp makes the file private to its owner; a result is an
            # ordinary file, readable as the user's umask allows.
            os.fchmod(handle, 0o666 & ~current_umask())
            binary = isinstance(text, (bytes, BytePieces))
            with os.fdopen(handle, "wb" if binary else "w", encoding=None if binary else "utf-8",
                           newline=None if binary else "\n") as stream:
                if isinstance(text, (str, bytes)):
                    stream.write(text)
                else:
                    stream.writelines(text)
                stream.flush()
                os.fsync(stream.fileno())
        for temporary, path in staged:
            os.replace(temporary, path)
        staged.clear()
    except OSError as error:
        # Name the result the user asked for, not the temporary file beside it.
        raise AsymError(f"{path}: cannot write: {error.strerror}") from error
    finally:
        for temporary, _ in staged:
            try:
                os.unlink(temporary)
            except OSError:
                pass


def prepare_folder(folder: FilePath, inputs: Iterable[FilePath] = ()) -> None:
    """Creates the output folder if needed; refuses a folder that is an input."""
    for path in inputs:
        if os.path.exists(folder) and os.path.exists(path) and os.path.samefile(folder, path):
            raise AsymError(f"{folder}: this is an input of the run; choose another output folder")
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        raise AsymError(f"{folder}: cannot create the output folder: {error.strerror}") from error
    if not os.path.isdir(folder):
        raise AsymError(f"{folder}: not a folder")
