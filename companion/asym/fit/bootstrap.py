"""The gene bootstrap: resample genes with replacement, refit, and read
percentile intervals off the refits, every resample kept.

What it covers: the contrast index(b) - index(R) of every amino acid b
estimated on the full data against one reference amino acid R. In a
resample the contrast is finite when b and R fall in one strongly connected
group; it is +inf when substitutions lead from R to b but never back (b's
index unbounded above relative to R), -inf the other way; when no path links
them at all it could be anything, and counts as -inf for the lower limit and
+inf for the upper. Percentile limits are then taken over all B resamples,
so a limit is open (-inf or inf) as soon as more than 2.5% of the resamples
put that side at infinity.

Resample i draws from its own generator, seeded by (seed, i), so the result
depends on the seed alone, not on how many processes share the work.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING

import numpy as np
from scipy.sparse.csgraph import breadth_first_order

from asym.alphabet import SIZE
from asym.runtime import parallel
from asym.stats import identifiability, model

if TYPE_CHECKING:
    from scipy import sparse

CHUNK = 25
FINITE, BELOW, ABOVE, UNLINKED = 0, -1, 1, 2
# Fewer genes than this leave a gene bootstrap with too few distinct resamples.
FEW_GENES = 20


@dataclass
class Bootstrap:
    resamples: int
    seed: int
    reference: int          # amino-acid position of R
    contrast: np.ndarray    # resamples x SIZE: index(b) - index(R) where finite, else NaN
    side: np.ndarray        # resamples x SIZE: FINITE, BELOW, ABOVE or UNLINKED

    def bounds(self) -> tuple[np.ndarray, np.ndarray]:
        """Each resample's contrast as the lower and the upper limit see it."""
        low = np.where(self.side == FINITE, self.contrast,
                       np.where(self.side == ABOVE, np.inf, -np.inf))
        high = np.where(self.side == FINITE, self.contrast,
                        np.where(self.side == BELOW, -np.inf, np.inf))
        return low, high

    def interval(self, level: float = 0.95) -> tuple[np.ndarray, np.ndarray]:
        """Percentile limits over all resamples; order statistics (no
        interpolation towards an infinite neighbour)."""
        tail = (1.0 - level) / 2
        low, high = self.bounds()
        return (np.quantile(low, tail, axis=0, method="lower"),
                np.quantile(high, 1.0 - tail, axis=0, method="higher"))

    def unbounded_below(self) -> np.ndarray:
        """Share of resamples with the contrast at -inf (or not linked to R)."""
        return np.isin(self.side, (BELOW, UNLINKED)).mean(axis=0)

    def unbounded_above(self) -> np.ndarray:
        return np.isin(self.side, (ABOVE, UNLINKED)).mean(axis=0)


def resample_matrix(gene_counts: sparse.spmatrix, seed: int, number: int) -> np.ndarray:
    generator = np.random.default_rng(np.random.SeedSequence(seed, spawn_key=(number,)))
    genes = gene_counts.shape[0]
    weights = np.bincount(generator.integers(0, genes, genes), minlength=genes)
    return np.asarray(gene_counts.T @ weights, dtype=np.float64).reshape(SIZE, SIZE)


def contrasts(matrix: np.ndarray, reference: int) -> tuple[np.ndarray, np.ndarray]:
    """(index(b) - index(reference) or NaN, side) for every amino acid b."""
    counts = identifiability.off_diagonal(matrix)
    edges = counts > 0
    above = np.zeros(SIZE, dtype=bool)
    below = np.zeros(SIZE, dtype=bool)
    above[breadth_first_order(edges, reference, directed=True, return_predecessors=False)] = True
    below[breadth_first_order(edges.T, reference, directed=True,
                              return_predecessors=False)] = True
    side = np.where(above & below, FINITE, np.where(above, ABOVE,
                                                    np.where(below, BELOW, UNLINKED)))
    value = np.full(SIZE, np.nan)
    group = np.flatnonzero(above & below)
    if len(group) > 1:
        try:
            centred = model.group_indices(counts[np.ix_(group, group)])
            value[group] = centred - centred[list(group).index(reference)]
        except model.Unresolved:
            # Counts the arithmetic cannot resolve (10^18 against 1) bound no
            # contrast: each could be anything, as for an unlinked amino
            # acid. The resample is kept.
            side[group[group != reference]] = UNLINKED
    value[reference] = 0.0
    return value, side


def run(gene_counts: sparse.spmatrix, reference: int, resamples: int, seed: int,
        workers: int | None = None) -> Bootstrap:
    """Refits `resamples` resamples of the genes; contrasts against the
    amino-acid position `reference`."""
    pieces = parallel.blocks(resamples, CHUNK)

    def job(piece: tuple[int, int]) -> tuple[np.ndarray, np.ndarray]:
        begin, end = piece
        values = np.full((end - begin, SIZE), np.nan)
        sides = np.zeros((end - begin, SIZE), dtype=np.int8)
        for row, number in enumerate(range(begin, end)):
            values[row], sides[row] = contrasts(resample_matrix(gene_counts, seed, number),
                                                reference)
        return values, sides

    results = parallel.run_blocks(job, pieces, workers, "bootstrap",
                                  weights=[end - begin for begin, end in pieces])
    contrast = np.vstack([values for values, _ in results]) if results else np.zeros((0, SIZE))
    side = np.vstack([sides for _, sides in results]) if results else np.zeros((0, SIZE), np.int8)
    return Bootstrap(resamples, seed, reference, contrast, side)
