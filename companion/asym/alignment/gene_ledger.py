"""What every `asym pairs` run keeps of the genes it reads, with two species
or three: unique gene names, one row of the genes table per gene read, and
the skipped genes with their reasons."""

import os
from collections import Counter
from collections.abc import Callable, Sequence
from typing import Any, Generic, TypeVar

from asym.alignment.alignments import Alignment, ReadError, format_of, gene_stem, read_alignments
from asym.errors import AsymError, shown
from asym.runtime.progress import Progress

# Inputs of this many bytes in all show a bar of the megabytes read (at a
# terminal): one large file takes a while, many small ones show theirs.
LARGE_INPUT = 64 << 20
MANY_FILES = 300


def _size(path: str) -> int:
    try:
        return os.path.getsize(path)
    except OSError:
        return 0

# A finished row of the genes table is text; a run may hold a placeholder of
# its own in a used gene's slot until that gene's figures are known.
Row = TypeVar("Row")


class GeneLedger(Generic[Row]):
    """The genes read so far; a subclass adds each alignment in `_add`."""

    def __init__(self, gene_row: Callable[..., str]) -> None:
        self._gene_row = gene_row
        self.names: set[str] = set()
        self.rows: list[Row | str] = []
        self.skipped: list[tuple[str, str, str]] = []   # (gene, source, status)
        self.reasons: Counter[str] = Counter()
        self.files = 0

    def add_file(self, path: str, fmt: str | None,
                 read: Callable[[int], object] | None = None) -> str | None:
        """Reads one input; an unreadable file is one skipped gene, named after it.
        Returns the one-line complaint for such a file, else None. `read`
        hears of the characters read, as read_alignments says."""
        self.files += 1
        try:
            alignments = read_alignments(path, fmt, read)
        except ReadError as error:
            self._skip(self._name(gene_stem(path)), path, f"unreadable: {error}")
            return f"{shown(path)}: {error}"
        for alignment in alignments:
            self._add(alignment)
        return None

    def read_files(self, files: Sequence[str], forced_format: str | None,
                   complain: Callable[[str], None]) -> None:
        """Runs every file through, then finishes; `complain(line)` hears of
        each unreadable file once the progress bar is gone."""
        # Many files show a bar of files read, without a look at their sizes.
        sizes = [_size(path) for path in files] if len(files) <= MANY_FILES else [0] * len(files)
        large = sum(sizes) >= LARGE_INPUT
        # Megabytes read, on large inputs; else files, on many.
        progress = Progress(sum(sizes) >> 20 if large else
                            len(files) if len(files) > MANY_FILES else 0, "asym pairs")
        complaints = []
        for path, size in zip(files, sizes):
            counted = [0]

            def read(count: int) -> None:
                before = counted[0] >> 20
                counted[0] = min(counted[0] + count, size)
                progress.advance((counted[0] >> 20) - before)

            complaint = self.add_file(path, format_of(path, forced_format), read if large else None)
            if complaint:
                complaints.append(complaint)
            if large:
                read(size)
            else:
                progress.advance()
        self.finish()
        progress.close()
        if len(files) == 1 and complaints:
            # The one input cannot be read: that is the whole refusal.
            raise AsymError(f"{complaints[0]}; nothing was written")
        for complaint in complaints:
            complain(complaint)

    def _add(self, alignment: Alignment) -> None:
        raise NotImplementedError

    def finish(self) -> None:
        """Handles what `_add` left pending."""

    def _name(self, stem: str) -> str:
        """Gene names are unique in the outputs: a second file of the same name
        in another folder gives NAME_2, NAME_3, ..."""
        name, number = stem, 1
        while name in self.names:
            number += 1
            name = f"{stem}_{number}"
        self.names.add(name)
        return name

    def _skip(self, gene: str, source: str, status: str, slot: int | None = None,
              **figures: Any) -> None:
        row = self._gene_row(gene, source, status=status, **figures)
        if slot is None:
            self.rows.append(row)
        else:
            self.rows[slot] = row
        self.skipped.append((gene, source, status))
        self.reasons[status.split(":")[0]] += 1
