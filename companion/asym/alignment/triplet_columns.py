"""The column filter for three species: the outgroup, sp. 1 and sp. 2.

A column is kept only when all three hold one of the twenty amino acids. X
drops its column too (reason `unknown`): no ancestor can be told there. The
drop reasons and their precedence are those of the two-species filter, X
ranking below all of them; with --mask-near-gaps a gap in any of the three
masks its neighbours (columns gapped in all three belong to other species).
"""

from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np

from asym.alignment.columns import CODES, GAP, NEAR_GAP, REASONS, X, ColumnFilter, residue_codes
from asym.alphabet import CELLS, SIZE

TRIPLET_REASONS = REASONS + (("unknown", X),)
TRIPLET_REASON_CODES = np.array([code for _, code in TRIPLET_REASONS])


@dataclass
class FilteredTriplets:
    columns: np.ndarray   # alignment columns (codons when translated), per gene
    kept: np.ndarray      # columns kept, per gene
    dropped: np.ndarray   # genes x TRIPLET_REASONS
    patterns: np.ndarray  # kept columns' triple codes CELLS o + SIZE x + y, gene after gene


class TripletFilter:
    """Filters batches of (outgroup row, sp. 1 row, sp. 2 row), rows as bytes."""

    def __init__(self, lowercase: str = "upper", translate: int | None = None,
                 mask: int = 0) -> None:
        self.pair_filter = ColumnFilter(lowercase, translate, mask)
        self.translate = translate
        self.mask = mask
        self.codes = residue_codes(lowercase)

    def length_problem(self, length: int) -> str | None:
        return self.pair_filter.length_problem(length)

    def _row_codes(self, row: np.ndarray) -> np.ndarray:
        if self.translate is None:
            return self.codes[row]
        return self.pair_filter._translated(row)

    def run(self, triples: Sequence[tuple[bytes, bytes, bytes]]) -> FilteredTriplets:
        genes = len(triples)
        lengths = np.fromiter((len(rows[0]) for rows in triples), dtype=np.int64, count=genes)
        rows = [np.frombuffer(b"".join(triple[which] for triple in triples), dtype=np.uint8)
                for which in range(3)]
        if self.translate is not None:
            lengths //= 3
        codes = [self._row_codes(row) for row in rows]
        column = np.maximum(np.maximum(codes[0], codes[1]), codes[2])
        if self.mask:
            column = self._mask_near_gaps(column, [code == GAP for code in codes], lengths)
        gene = np.repeat(np.arange(genes), lengths)
        by_code = np.bincount(gene * CODES + column, minlength=genes * CODES).reshape(genes, CODES)
        kept = column < X
        patterns = (CELLS * codes[0] + SIZE * codes[1] + codes[2])[kept]
        return FilteredTriplets(lengths, by_code[:, :X].sum(axis=1),
                                by_code[:, TRIPLET_REASON_CODES], patterns)

    def _mask_near_gaps(self, column: np.ndarray, gaps: list[np.ndarray],
                        lengths: np.ndarray) -> np.ndarray:
        present = np.flatnonzero(~(gaps[0] & gaps[1] & gaps[2]))
        gap = (gaps[0] | gaps[1] | gaps[2])[present]
        sizes = np.bincount(np.repeat(np.arange(lengths.size), lengths)[present],
                            minlength=lengths.size)
        ends = np.cumsum(sizes)
        starts = ends - sizes
        position = np.arange(present.size)
        low = np.maximum(position - self.mask, np.repeat(starts, sizes))
        high = np.minimum(position + self.mask + 1, np.repeat(ends, sizes))
        gaps_before = np.concatenate(([0], np.cumsum(gap)))
        near = (gaps_before[high] > gaps_before[low]) & (column[present] <= X)
        column = column.copy()
        column[present[near]] = NEAR_GAP
        return column
