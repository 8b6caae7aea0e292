"""The maximum-likelihood fit of the asymmetry indices, and the tests of fit.

For each pair a, b with N = n_ab + n_ba > 0, n_ab ~ Binomial(N, E) with
E = exp(d) / (1 + exp(d)) and d = index(b) - index(a). Minus twice the log
likelihood ratio against the saturated model is the sum of the pairs'
G statistics, Molbrint's D-score, so minimising the D-score is this fit.

The log likelihood is concave in the index differences; within a strongly
connected group it is strictly concave once one index is held fixed, so
Newton's method with the exact Hessian (a weighted graph Laplacian) finds the
one optimum in a handful of steps.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from scipy import linalg, special, stats

from asym.alphabet import SIZE
from asym.stats import identifiability

WALD_Z = stats.norm.ppf(0.975)
RELATIVE_TOLERANCE = 1e-10
MAX_STEPS = 200


def expected(indices: np.ndarray) -> np.ndarray:
    """E[a, b] = expected share of a -> b among the pair's substitutions."""
    indices = np.asarray(indices, dtype=np.float64)
    return special.expit(indices[None, :] - indices[:, None])


def deviance(counts: np.ndarray, indices: np.ndarray) -> float:
    """The D-score: the sum over observed pairs of G of observed against expected."""
    counts = identifiability.off_diagonal(counts)
    totals = counts + counts.T
    observed = totals > 0
    differences = indices[None, :] - indices[:, None]
    log_expected = -np.logaddexp(0.0, -differences)
    share = np.divide(counts, totals, out=np.zeros_like(counts), where=observed)
    terms = special.xlogy(counts, share) - counts * log_expected
    return 2.0 * float(terms[observed].sum())


class Unresolved(ArithmeticError):
    """Newton's method cannot fit a group: its information matrix is
    singular to working precision, or the steps do not converge. Counts so
    lopsided (10^18 against 1) that some pair's expected share rounds to 0
    or 1, and its weight in the Hessian to 0, do that."""


def _newton(counts: np.ndarray, want_covariance: bool
            ) -> tuple[np.ndarray, np.ndarray | None, float, int]:
    """Fits one strongly connected group; the last index is held at 0.
    Raises Unresolved when the Hessian cannot be solved."""
    try:
        return _newton_steps(counts, want_covariance)
    except (linalg.LinAlgError, ValueError) as error:
        raise Unresolved(str(error)) from error


def _newton_steps(counts: np.ndarray, want_covariance: bool
                  ) -> tuple[np.ndarray, np.ndarray | None, float, int]:
    size = len(counts)
    totals = counts + counts.T
    indices = np.zeros(size)
    current = deviance(counts, indices)
    for steps in range(1, MAX_STEPS + 1):
        share = expected(indices)
        gradient = (counts - totals * share).sum(axis=0)
        weights = totals * share * (1.0 - share)
        laplacian = np.diag(weights.sum(axis=0)) - weights
        step = np.zeros(size)
        step[:-1] = linalg.solve(laplacian[:-1, :-1], gradient[:-1], assume_a="pos")
        scale = 1.0
        while True:
            trial = indices + scale * step
            value = deviance(counts, trial)
            if value <= current or scale < 1e-12:
                break
            scale /= 2
        change = current - value
        indices, current = trial, value
        if change <= RELATIVE_TOLERANCE * current or change <= 1e-300:
            break
    else:
        raise Unresolved("the Newton iteration did not converge")
    covariance = None
    if want_covariance:
        share = expected(indices)
        weights = totals * share * (1.0 - share)
        laplacian = np.diag(weights.sum(axis=0)) - weights
        covariance = np.zeros((size, size))
        covariance[:-1, :-1] = linalg.inv(laplacian[:-1, :-1])
        centring = np.eye(size) - 1.0 / size
        covariance = centring @ covariance @ centring.T
    return indices - indices.mean(), covariance, max(current, 0.0), steps


@dataclass
class Fit:
    groups: identifiability.Groups
    index: np.ndarray     # centred on the reference group; NaN where not estimated
    se: np.ndarray
    lower: np.ndarray
    upper: np.ndarray
    deviance: float       # summed over the groups' own pairs
    df: int
    p_fit: float
    steps: int


def fit(matrix: np.ndarray, want_covariance: bool = True,
        groups: identifiability.Groups | None = None) -> Fit:
    """Fits every strongly connected group of two or more; reports the reference one."""
    counts = identifiability.off_diagonal(matrix)
    groups = groups or identifiability.analyse(counts)
    index = np.full(SIZE, np.nan)
    se = np.full(SIZE, np.nan)
    total_deviance, df, steps = 0.0, 0, 0
    for position, members in enumerate(groups.members):
        if len(members) < 2:
            continue
        block = counts[np.ix_(members, members)]
        want = want_covariance and position == groups.reference
        try:
            centred, covariance, value, used = _newton(block, want)
        except Unresolved:
            # Counts the arithmetic cannot resolve bound nothing: the
            # group's indices are reported as not identified, not as numbers.
            groups = unresolved(groups, position)
            continue
        total_deviance += value
        steps = max(steps, used)
        df += int(np.count_nonzero(np.triu(block + block.T) > 0)) - (len(members) - 1)
        if position == groups.reference:
            index[members] = centred
            if covariance is not None:
                se[members] = np.sqrt(np.clip(np.diag(covariance), 0.0, None))
    p_fit = float(stats.chi2.sf(total_deviance, df)) if df > 0 else np.nan
    return Fit(groups, index, se, index - WALD_Z * se, index + WALD_Z * se,
               total_deviance, df, p_fit, steps)


def unresolved(groups: identifiability.Groups, position: int) -> identifiability.Groups:
    """`groups` with group `position` not identified (and no longer the
    reference: no index is then estimated)."""
    status = list(groups.status)
    for member in groups.members[position]:
        status[member] = identifiability.NOT_IDENTIFIED
    reference = None if position == groups.reference else groups.reference
    return identifiability.Groups(groups.members, reference, status, False)


def group_indices(block: np.ndarray) -> np.ndarray:
    """Centred maximum-likelihood indices of one strongly connected group,
    given the counts among its members."""
    return _newton(np.asarray(block, dtype=np.float64), False)[0]


def bowker(matrix: np.ndarray) -> tuple[float, int, float]:
    """Bowker's test of symmetry over the pairs with any substitution."""
    counts = identifiability.off_diagonal(matrix)
    upper = np.triu_indices(SIZE, 1)
    forward, backward = counts[upper], counts.T[upper]
    totals = forward + backward
    observed = totals > 0
    statistic = float(((forward - backward)[observed] ** 2 / totals[observed]).sum())
    df = int(observed.sum())
    return statistic, df, float(stats.chi2.sf(statistic, df)) if df else np.nan
