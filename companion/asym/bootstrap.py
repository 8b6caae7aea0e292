"""The gene bootstrap: resample genes with replacement, refit, and read
percentile intervals off the refits.

Resample i draws from its own generator, seeded by (seed, i), so the result
depends on the seed alone, not on how many processes share the work or in
which order they finish.
"""

from __future__ import annotations

import os
from collections.abc import Sequence
from concurrent.futures import ProcessPoolExecutor, as_completed
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np

from asym import identifiability, model
from asym.alphabet import SIZE
from asym.progress import Progress

if TYPE_CHECKING:
    from scipy import sparse

CHUNK = 25
_shared: dict[str, Any] = {}


@dataclass
class Bootstrap:
    resamples: int
    seed: int
    # resamples x SIZE, centred on the reference amino acids; NaN when unusable
    indices: np.ndarray
    bounded: np.ndarray   # resamples x SIZE: the amino acid was estimated in the resample's own fit

    @property
    def usable(self) -> np.ndarray:
        """Resamples in which every reference amino acid was bounded."""
        return ~np.isnan(self.indices).all(axis=1)

    def interval(self, level: float = 0.95) -> tuple[np.ndarray, np.ndarray]:
        tail = 50.0 * (1.0 - level)
        kept = self.indices[self.usable]
        if len(kept) == 0:
            return np.full(SIZE, np.nan), np.full(SIZE, np.nan)
        lower, upper = np.percentile(kept, [tail, 100.0 - tail], axis=0)
        return lower, upper


def resample_matrix(gene_counts: sparse.spmatrix, seed: int, number: int) -> np.ndarray:
    generator = np.random.default_rng(np.random.SeedSequence(seed, spawn_key=(number,)))
    genes = gene_counts.shape[0]
    weights = np.bincount(generator.integers(0, genes, genes), minlength=genes)
    return np.asarray(gene_counts.T @ weights, dtype=np.float64).reshape(SIZE, SIZE)


def _refit(gene_counts: sparse.spmatrix, reference: np.ndarray, seed: int,
           numbers: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    indices = np.full((len(numbers), SIZE), np.nan)
    bounded = np.zeros((len(numbers), SIZE), dtype=bool)
    for row, number in enumerate(numbers):
        matrix = resample_matrix(gene_counts, seed, number)
        index, groups = model.reference_indices(matrix, reference)
        bounded[row] = [status == identifiability.ESTIMATED for status in groups.status]
        if index is not None:
            indices[row, reference] = index[reference]
    return numbers, indices, bounded


def _start_worker(gene_counts: sparse.spmatrix, reference: np.ndarray, seed: int) -> None:
    _shared.update(gene_counts=gene_counts, reference=reference, seed=seed)


def _refit_shared(numbers: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    return _refit(_shared["gene_counts"], _shared["reference"], _shared["seed"], numbers)


def run(gene_counts: sparse.spmatrix, reference: np.ndarray | Sequence[int], resamples: int,
        seed: int, workers: int | None = None) -> Bootstrap:
    """Refits `resamples` resamples of the genes; `reference` are the amino
    acids estimated on the full data, on which every refit is centred."""
    workers = workers or min(2, os.cpu_count() or 1)
    reference = np.asarray(reference)
    indices = np.full((resamples, SIZE), np.nan)
    bounded = np.zeros((resamples, SIZE), dtype=bool)
    chunks = [np.arange(start, min(start + CHUNK, resamples))
              for start in range(0, resamples, CHUNK)]
    progress = Progress(resamples, "bootstrap")
    try:
        if workers == 1:
            results = (_refit(gene_counts, reference, seed, chunk) for chunk in chunks)
            for numbers, chunk_indices, chunk_bounded in results:
                indices[numbers], bounded[numbers] = chunk_indices, chunk_bounded
                progress.advance(len(numbers))
        else:
            with ProcessPoolExecutor(workers, initializer=_start_worker,
                                     initargs=(gene_counts, reference, seed)) as pool:
                futures = [pool.submit(_refit_shared, chunk) for chunk in chunks]
                for future in as_completed(futures):
                    numbers, chunk_indices, chunk_bounded = future.result()
                    indices[numbers], bounded[numbers] = chunk_indices, chunk_bounded
                    progress.advance(len(numbers))
    finally:
        progress.close()
    return Bootstrap(resamples, seed, indices, bounded)
