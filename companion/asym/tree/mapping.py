"""Posterior expected substitutions a -> b on every branch (Minin & Suchard
2008), and the expected time spent in each residue.

On a branch of length t with category rate r, the expected number of
a -> b given the states i above and j below is
    r Q_ab  integral_0^t P_ia(s) P_bj(t - s) ds  /  P_ij(t),
and the posterior count sums it over i, j and the patterns, each weighted
by the posterior of (i, j). likelihood.evaluate sums the outer products of
the partials above and below the branch over the patterns first (one
20 x 20 matrix S per branch and category), so that the integral is taken
once per branch and category: with Q = U diag(mu) U^-1,
    sum_ij S_ij integral P_ia P_bj = [U^-T ((U^T S U^-T) o J) U^T]_ab,
    J_mn = integral_0^t exp(mu_m s) exp(mu_n (t - s)) ds.
The diagonal of a count matrix holds sum over columns of P(above = a,
below = a), as the lineage counts of `asym pairs` have it; the times are
the diagonal of the same integral, weighted by the category rate, which is
what a Poisson model of the counts takes as exposure.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

from asym.alphabet import SIZE
from asym.tree import likelihood
from asym.tree.likelihood import Data, Process, Spectrum, evaluate, transitions
from asym.tree.newick import Tree


@dataclass
class Mapping:
    counts: np.ndarray          # nodes x 20 x 20 (the root's zero)
    times: np.ndarray           # nodes x 20: expected time in each residue, rate-weighted
    log_likelihood: float
    root_states: np.ndarray     # expected count of each state at the root

    def substitutions(self) -> np.ndarray:
        """Expected substitutions per branch: the off-diagonal sum."""
        return self.counts.sum(axis=(1, 2)) - np.trace(self.counts, axis1=1, axis2=2)


def _joined(spectrum_: Spectrum, time: float, rates: np.ndarray) -> np.ndarray:
    """J_mn = integral_0^t exp(mu_m r s) exp(mu_n r (t - s)) ds for each
    category's rate r (categories x 20 x 20)."""
    grown = (rates * time)[:, None] * spectrum_.values[None, :]
    # integral_0^t exp(g_i s / t) exp(g_j (t - s) / t) ds = t (e^g_i - e^g_j) / (g_i - g_j),
    # taken from the larger exponent down so that nothing overflows when the
    # two differ by hundreds (a d held at its bound).
    high = np.maximum(grown[:, :, None], grown[:, None, :])
    gap = high - np.minimum(grown[:, :, None], grown[:, None, :])
    with np.errstate(invalid="ignore", divide="ignore"):
        ratio = np.where(gap > 1e-12, -np.expm1(-gap) / gap, 1.0)
    return time * np.exp(high) * ratio


def _both_sides(left: np.ndarray, middle: np.ndarray, right: np.ndarray) -> np.ndarray:
    """left @ M @ right for every 20 x 20 M of the stack `middle`, as two
    products of the whole stack (a stack of one per gene is large)."""
    shape = middle.shape
    product = (middle.reshape(-1, SIZE) @ right).reshape(shape)
    product = np.swapaxes(product, -1, -2).reshape(-1, SIZE) @ left.T
    return np.swapaxes(product.reshape(shape), -1, -2)


def branch_counts(spectrum_: Spectrum, length: float, rates: np.ndarray, sums: np.ndarray,
                  matrices: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Counts (... x 20 x 20) and rate-weighted times (... x 20) of one
    branch from its sums (... x categories x 20 x 20, any leading axes:
    one per gene, say) and P(t) of each category (categories x 20 x 20).
    Category k runs at rate r_k: its integral is that of Q r_k over the
    length, and its counts and times are weighted by r_k. The transform out
    of the eigenbasis is linear, so the categories are added up inside it."""
    weight = 1.0 / len(rates)
    inner = _both_sides(spectrum_.left.T, sums, spectrum_.right.T)
    rated = weight * rates[:, None, None] * _joined(spectrum_, length, rates)
    integral = _both_sides(spectrum_.right.T, (inner * rated).sum(axis=-3), spectrum_.left.T)
    counts = spectrum_.rates * integral
    times = np.diagonal(integral, axis1=-2, axis2=-1).copy()
    diagonal = np.arange(SIZE)
    counts[..., diagonal, diagonal] = weight * np.einsum("...kaa,kaa->...a", sums, matrices)
    return counts, times


def map_tree(tree: Tree, data: Data, lengths: np.ndarray, process: Process) -> Mapping:
    """Expected counts and times on every branch, summed over the patterns."""
    result = evaluate(tree, data, lengths, process, sums=True)
    assert result.sums is not None and result.root_states is not None
    matrices = transitions(tree, lengths, process)
    counts = np.zeros((tree.size, SIZE, SIZE))
    times = np.zeros((tree.size, SIZE))
    for node in tree.branches:
        counts[node], times[node] = branch_counts(process.spectra[node], lengths[node],
                                                  process.rates, result.sums[node],
                                                  matrices[node])
    return Mapping(counts, times, result.log_likelihood, result.root_states)


def map_genes(tree: Tree, data: Data, by_gene: Any, lengths: np.ndarray,
              processes: Sequence[Process]) -> list[np.ndarray]:
    """Expected counts per gene and branch (genes x nodes x 20 x 20) under
    each of `processes`, for the genes whose pattern counts are the rows of
    `by_gene` (a sparse genes x patterns matrix over the patterns of
    `data`). With the C++ sweeps each gene is swept on its own patterns,
    over their classes (a gene's patterns share many); in NumPy all genes
    at once, pattern by pattern."""
    from scipy import sparse

    matrix = sparse.csr_matrix(by_gene)
    genes, categories = matrix.shape[0], len(processes[0].rates)
    every = [transitions(tree, lengths, process) for process in processes]
    sums = [np.zeros((genes, tree.size, categories, SIZE, SIZE)) for _ in processes]
    if likelihood.NATIVE is not None:
        for gene in range(genes):
            row = matrix[gene]
            if not row.nnz:
                continue
            own = Data(data.codes[row.indices], row.data.astype(np.float64))
            for process, matrices, summed in zip(processes, every, sums):
                found = evaluate(tree, own, lengths, process, sums=True, threads=1,
                                 matrices=matrices)
                assert found.sums is not None
                summed[gene] = found.sums
    else:
        used = np.flatnonzero(np.asarray(matrix.sum(axis=0)).ravel())
        subset = Data(data.codes[used], np.asarray(matrix[:, used].sum(axis=0)).ravel())
        for process, matrices, summed in zip(processes, every, sums):
            result = evaluate(tree, subset, lengths, process, gene_matrix=matrix[:, used],
                              matrices=matrices)
            assert result.gene_sums is not None
            summed[:] = result.gene_sums
    found_counts = []
    for process, matrices, summed in zip(processes, every, sums):
        counts = np.zeros((genes, tree.size, SIZE, SIZE))
        for node in tree.branches:
            counts[:, node], _ = branch_counts(process.spectra[node], lengths[node],
                                               process.rates, summed[:, node], matrices[node])
        found_counts.append(counts)
    return found_counts
