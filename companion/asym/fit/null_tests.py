"""The three tests of `asym fit`, with Monte-Carlo P values that stay right
on sparse counts, and the chi-square P values beside them.

All three condition on each observed pair's N_ab, which says nothing about
direction.

- Bowker's test of symmetry, X^2 = sum (n_ab - n_ba)^2 / N_ab over the
  observed pairs, and the test of equal indices, LR = deviance of the model
  with all indices equal (every P = 1/2) minus that of the free indices,
  over the pairs among the estimated amino acids: under both nulls every
  n_ab ~ Binomial(N_ab, 1/2), so drawing the counts so and recomputing the
  statistic (refitting the free indices for LR) gives an exact Monte-Carlo
  P = (1 + #{T* >= T}) / (1 + B).
- The goodness of fit: under the model the table, given every N_ab and every
  amino acid's total of substitutions towards it, is distributed as prod
  C(N_ab, n_ab) whatever the indices. The chain of `asym.fibre_chain`
  samples it by turning substitutions around directed 3-cycles of observed
  pairs; the maximum-likelihood indices are the same for every such table,
  so the deviance of each sample is computed with the observed fit's
  expected shares, without a refit.

Usage::

    tests = null_tests.run(matrix, model.fit(matrix), samples=999, seed=1)
    tests.rows()     # [(name, value), ...] for fit_summary.tsv
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from scipy import special, stats

from asym.runtime import parallel
from asym.stats import fibre_chain, identifiability, logit_model, model

BLOCK = 128
SWEEPS = 30
# Tags that keep the random numbers of the tests apart.
BINOMIAL_TAG, CHAIN_TAG = 1, 2


@dataclass
class NullTests:
    samples: int
    deviance: float
    df: int
    p_fit: float
    p_fit_chisq: float
    pearson: float
    bowker: float
    bowker_df: int
    p_bowker: float
    p_bowker_chisq: float
    equal_indices: float
    equal_indices_df: int
    p_equal: float
    p_equal_chisq: float
    moves: int
    sweeps: int
    whole_counts: bool = True

    @property
    def dispersion(self) -> float:
        return self.pearson / self.df if self.df > 0 else np.nan


def group_logits(matrix: np.ndarray, groups: identifiability.Groups
                 ) -> tuple[logit_model.Pairs, np.ndarray]:
    """The observed pairs and the fitted logit of each pair inside a strongly
    connected group of two or more (NaN for the pairs between groups, whose
    maximum-likelihood shares are 0 or 1 and stay so in every table with the
    same totals)."""
    pairs = logit_model.Pairs.from_matrix(identifiability.off_diagonal(matrix))
    logits = np.full(len(pairs), np.nan)
    for members in groups.members:
        if len(members) < 2:
            continue
        inside = np.isin(pairs.first, members) & np.isin(pairs.second, members)
        if not inside.any():
            continue
        sub = logit_model.Pairs(pairs.first[inside], pairs.second[inside], pairs.n[inside],
                                pairs.total[inside])
        design = logit_model.index_design(sub, members)
        fitted = logit_model.fit(sub.n, sub.total, design, want_covariance=False)
        logits[inside] = design @ fitted.theta
    return pairs, logits


def half_draws(generator: np.random.Generator, total: np.ndarray, samples: int) -> np.ndarray:
    """Rows of n_ab ~ Binomial(N_ab, 1/2), one row per sample.

    Expected counts (real N_ab, from `asym pairs --polarise ml`) are drawn
    with N_ab rounded to the nearest whole number and the draw scaled back to
    N_ab; a pair with N_ab below 1/2 keeps half of it each way. What this does
    to the size of the tests is measured in bench/asym_polarise_calibration.py."""
    rounded = np.rint(total).astype(np.int64)
    n = generator.binomial(rounded, 0.5, (samples, len(total))).astype(np.float64)
    if np.array_equal(rounded, total):
        return n
    return np.where(rounded > 0, n * total / np.maximum(rounded, 1), total / 2.0)


def bowker_statistic(n: np.ndarray, total: np.ndarray) -> np.ndarray:
    """Rows of n (samples x pairs) give one X^2 each."""
    return ((2.0 * n - total) ** 2 / total).sum(axis=-1)


def run(matrix: np.ndarray, result: model.Fit, samples: int, seed: int | None,
        workers: int | None = None, sweeps: int = SWEEPS,
        goodness_of_fit: bool = True) -> NullTests:
    """The three tests of the fit `result` (asym.stats.model.fit) of `matrix`;
    `goodness_of_fit` False leaves p_fit out (NaN), the costliest of them."""
    pairs, logits = group_logits(matrix, result.groups)
    total = pairs.total
    inside = np.isfinite(logits)
    # Bowker and equal indices: the binomial null.
    bowker = float(bowker_statistic(pairs.n, total))
    bowker_df = len(pairs)
    members = (result.groups.members[result.groups.reference]
               if result.groups.reference is not None else np.zeros(0, dtype=int))
    among = np.isin(pairs.first, members) & np.isin(pairs.second, members)
    design = (logit_model.index_design(
        logit_model.Pairs(pairs.first[among], pairs.second[among], pairs.n[among],
                          total[among]), members) if len(members) > 1 else None)
    equal_df = max(len(members) - 1, 0)

    def equal_statistic(n: np.ndarray) -> np.ndarray:
        n = np.atleast_2d(n)[:, among]
        if design is None:
            return np.full(len(n), np.nan)
        symmetric = logit_model.deviance(n, total[among], np.zeros(n.shape[1]))
        _, free = logit_model.fit_many(n, total[among], design)
        return np.maximum(symmetric - free, 0.0)

    equal = float(equal_statistic(pairs.n)[0]) if design is not None else np.nan
    pieces = parallel.blocks(samples, BLOCK)

    def binomial_job(item: tuple[int, tuple[int, int]]) -> np.ndarray:
        block, (begin, end) = item
        generator = parallel.block_generator(seed, BINOMIAL_TAG, block)
        n = half_draws(generator, total, end - begin)
        values = [bowker_statistic(n, total)]
        values.append(equal_statistic(n))
        return np.vstack(values)

    drawn = np.hstack(parallel.run_blocks(
        binomial_job, list(enumerate(pieces)), workers, "null samples",
        weights=[end - begin for begin, end in pieces])) if samples else np.zeros((2, 0))
    # Goodness of fit: the chain over tables with the same totals.
    log_p, log_q = logit_model._logs(np.where(inside, logits, 0.0))

    def fit_statistic(states: np.ndarray) -> np.ndarray:
        n = states[:, inside].astype(np.float64)
        rest = total[inside] - n
        terms = (special.xlogy(n, n / total[inside]) + special.xlogy(rest, rest / total[inside])
                 - n * log_p[inside] - rest * log_q[inside])
        return 2.0 * terms.sum(axis=1)

    deviance = float(fit_statistic(pairs.n[None, :])[0])
    df = int(inside.sum()) - sum(len(m) - 1 for m in result.groups.members if len(m) > 1)
    share = special.expit(logits[inside])
    expected = total[inside] * share
    pearson = float(((pairs.n[inside] - expected) ** 2
                     / (expected * (1.0 - share))).sum()) if inside.any() else np.nan
    moves = fibre_chain.triangle_moves(pairs.first, pairs.second)
    p_fit = np.nan
    # The chain moves whole substitutions: it has no table of expected counts
    # to move through, so for those only the chi-square P is given.
    whole = bool(np.array_equal(total, np.rint(total))
                 and np.array_equal(pairs.n, np.rint(pairs.n)))
    if df > 0 and samples and seed is not None and goodness_of_fit and whole:
        chain = fibre_chain.FibreChain(total.astype(np.int64), moves)
        p_fit, _, _ = fibre_chain.exact_p(chain, pairs.n.astype(np.int64), fit_statistic,
                                          samples, sweeps, seed, CHAIN_TAG, workers,
                                          "goodness of fit")
    chisq = (lambda value, degrees: float(stats.chi2.sf(value, degrees))
             if degrees > 0 else np.nan)
    return NullTests(
        samples=samples, deviance=deviance, df=df, p_fit=p_fit,
        p_fit_chisq=chisq(deviance, df), pearson=pearson,
        bowker=bowker, bowker_df=bowker_df,
        p_bowker=fibre_chain.monte_carlo_p(bowker, drawn[0]) if samples and bowker_df else np.nan,
        p_bowker_chisq=chisq(bowker, bowker_df),
        equal_indices=equal, equal_indices_df=equal_df,
        p_equal=(fibre_chain.monte_carlo_p(equal, drawn[1])
                 if samples and design is not None else np.nan),
        p_equal_chisq=chisq(equal, equal_df),
        moves=len(moves), sweeps=sweeps, whole_counts=whole)
