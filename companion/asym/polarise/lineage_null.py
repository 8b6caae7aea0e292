"""The test of equal indices on each lineage, with a null drawn from the
fitted reversible model.

Expected counts are smoother than counts of substitutions: each is a
posterior mean, so they scatter less than binomial draws with the same N_ab,
and the binomial reference of `asym fit` finds them too regular: measured
(bench/asym_polarise_calibration.py), it rejects a stationary process in
0-3.5 % of data sets at 5 %. Here the null is the process itself: the fitted
star tree under the reversible model, in which no amino acid is gained or
lost. The distinct triples of a data set are multinomial with the
likelihoods of the triples as probabilities, so each null data set of the
same number of sites is one multinomial draw; it is polarised anew (its own
branch lengths, its own posteriors) and its likelihood ratio of equal
indices computed as for the data. P = (1 + #{LR* >= LR}) / (1 + B).
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from asym.alphabet import SIZE
from asym.polarise import ancestors, rate_models
from asym.runtime.progress import Progress
from asym.stats import identifiability, logit_model


@dataclass
class LineageTest:
    statistic: float   # LR of equal indices; NaN when no group of two or more is estimated
    df: int
    p: float


def equal_indices(matrix: np.ndarray) -> tuple[float, int]:
    """LR of the model with all indices equal against free indices, over the
    pairs among the estimated amino acids (as `asym fit` computes it), and its df."""
    counts = identifiability.off_diagonal(matrix)
    groups = identifiability.analyse(counts)
    if groups.reference is None:
        return float("nan"), 0
    members = groups.members[groups.reference]
    pairs = logit_model.Pairs.from_matrix(counts, members)
    design = logit_model.index_design(pairs, members)
    symmetric = logit_model.deviance(pairs.n[None, :], pairs.total, np.zeros(len(pairs)))
    _, free = logit_model.fit_many(pairs.n[None, :], pairs.total, design)
    return float(max(symmetric[0] - free[0], 0.0)), len(members) - 1


def lineage_matrices(model_name: str, pattern_counts: np.ndarray) -> list[np.ndarray]:
    """The two lineages' expected counts (SIZE x SIZE) of one data set, with
    its own +F frequencies and branch lengths."""
    residues = np.zeros(SIZE)
    for leaf in (ancestors.OUTGROUP, ancestors.SP1, ancestors.SP2):
        residues += np.bincount(leaf, weights=pattern_counts, minlength=SIZE)
    model = rate_models.build(model_name, rate_models.empirical_frequencies(residues))
    fitted = ancestors.fit_star(model, pattern_counts)
    seen = np.flatnonzero(pattern_counts)
    maps = ancestors.lineage_maps(ancestors.posterior(model, fitted.lengths, seen), seen)
    return [np.asarray(lineage_map.T @ pattern_counts).reshape(SIZE, SIZE) for lineage_map in maps]


def pattern_probabilities(model: rate_models.Model, lengths: np.ndarray) -> np.ndarray:
    """The probability of every triple under the star tree."""
    terms = ancestors.site_terms(model, lengths, np.arange(ancestors.PATTERNS))
    probabilities = terms.sum(axis=1)
    return probabilities / probabilities.sum()


def run(model: rate_models.Model, lengths: np.ndarray, sites: int,
        observed: list[np.ndarray], samples: int, seed: int) -> list[LineageTest]:
    """Tests both lineages of the observed expected counts against `samples`
    data sets of `sites` columns simulated under (model, lengths)."""
    statistics = [equal_indices(matrix) for matrix in observed]
    probabilities = pattern_probabilities(model, lengths)
    null = np.full((samples, 2), np.nan)
    progress = Progress(samples, "null data sets")
    for sample in range(samples):
        generator = np.random.default_rng(np.random.SeedSequence(seed, spawn_key=(sample,)))
        simulated = generator.multinomial(sites, probabilities).astype(np.float64)
        for lineage, matrix in enumerate(lineage_matrices(model.name, simulated)):
            null[sample, lineage] = equal_indices(matrix)[0]
        progress.advance()
    progress.close()
    tests = []
    for lineage, (statistic, df) in enumerate(statistics):
        if np.isnan(statistic):
            tests.append(LineageTest(statistic, df, float("nan")))
            continue
        # A null data set without an estimated group is one whose LR is 0.
        values = np.nan_to_num(null[:, lineage], nan=0.0)
        p = (1 + np.count_nonzero(values >= statistic - 1e-9)) / (1 + samples)
        tests.append(LineageTest(statistic, df, float(p)))
    return tests
