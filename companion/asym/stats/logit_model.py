"""Binomial-logit models on the observed pairs of amino acids: maximum-
likelihood fit, deviance, covariance and profile-likelihood limits.

Every model `asym` fits to a substitution matrix has the same shape. Each
observed pair a < b (N_ab = n_ab + n_ba > 0) is one binomial observation,
n_ab substitutions a -> b out of N_ab, with

    logit P(a -> b) = offset_ab + X_ab . theta

for a design matrix X (one row per observed pair, one column per parameter).
The models differ only in X:

- free indices over a set of amino acids (`index_design`): the column of b
  is +1, that of a is -1, and the last member's column is left out (its index
  is held at 0, which fixes the level that the data cannot);
- equal indices: no column at all (every P is 1/2);
- one covariate, index = beta * x: one column, x_b - x_a;
- several sets of tables (rows of every set stacked, each row its own n and
  N): one block of index columns per set, or shared columns, as the question
  asks.

Usage::

    pairs = Pairs.from_matrix(matrix, members)   # observed pairs among members
    X = index_design(pairs, members)
    result = fit(pairs.n, pairs.total, X)        # result.theta, .deviance, .covariance
    c = centring_contrast(members, position)     # centred index of members[position]
    lower, upper = profile_limits(pairs.n, pairs.total, X, c, result)

`fit_many` fits many outcome vectors (rows of n) at once on one design, for
Monte-Carlo refits. A limit that the data do not bound comes back as -inf or
inf; so does an estimate that runs off to infinity (the deviance then
approaches its infimum, which `deviance` of the fit reports).
"""

from __future__ import annotations

import warnings
from dataclasses import dataclass

import numpy as np
from scipy import linalg, optimize, special, stats

RELATIVE_TOLERANCE = 1e-10
# Below this change of the deviance a fit counts as converged whatever its
# size: a fit that runs off to infinity gains ever less.
ABSOLUTE_TOLERANCE = 1e-9
MAX_STEPS = 200
# A profile still below the cut-off this far (in units of c . theta) from the
# estimate is taken as never reaching it: logits of +-50 are shares of 1e-22,
# which no count of substitutions can tell from 0 or 1.
REACH = 50.0
CUT_OFF_95 = float(stats.chi2.ppf(0.95, 1))


@dataclass
class Pairs:
    """The observed pairs a < b (N > 0) of a 20 x 20 count matrix."""

    first: np.ndarray    # a, an amino-acid position
    second: np.ndarray   # b
    n: np.ndarray        # n_ab, substitutions a -> b
    total: np.ndarray    # N_ab = n_ab + n_ba

    @classmethod
    def from_matrix(cls, matrix: np.ndarray, members: np.ndarray | None = None) -> "Pairs":
        """The observed pairs, among `members` only when given, in the order
        of the upper triangle (a before b in amino-acid order)."""
        counts = np.array(matrix, dtype=np.float64)
        size = len(counts)
        keep = np.zeros(size, dtype=bool)
        keep[np.arange(size) if members is None else np.asarray(members)] = True
        first, second = np.triu_indices(size, 1)
        inside = keep[first] & keep[second]
        first, second = first[inside], second[inside]
        n = counts[first, second]
        total = n + counts[second, first]
        observed = total > 0
        return cls(first[observed], second[observed], n[observed], total[observed])

    def __len__(self) -> int:
        return len(self.n)


@dataclass
class LogitFit:
    theta: np.ndarray
    deviance: float          # against the saturated model: the sum of the pairs' G
    covariance: np.ndarray   # inverse of the expected information at theta
    converged: bool
    steps: int


def index_design(pairs: Pairs, members: np.ndarray) -> np.ndarray:
    """Free indices of `members`: logit P(a -> b) = index(b) - index(a), the
    last member's index held at 0; column j is members[j]."""
    members = np.asarray(members)
    column = np.full(int(max(members.max(), pairs.first.max(initial=0),
                             pairs.second.max(initial=0))) + 1, -1)
    column[members[:-1]] = np.arange(len(members) - 1)
    design = np.zeros((len(pairs), len(members) - 1))
    rows = np.arange(len(pairs))
    for items, sign in ((pairs.second, 1.0), (pairs.first, -1.0)):
        where = column[items] >= 0
        design[rows[where], column[items][where]] += sign
    return design


def centring_matrix(size: int) -> np.ndarray:
    """Maps the parameters of `index_design` (size - 1 of them) to the
    indices centred over all `size` members."""
    lift = np.vstack([np.eye(size - 1), np.zeros((1, size - 1))])
    return (np.eye(size) - 1.0 / size) @ lift


def centring_contrast(members: np.ndarray, position: int) -> np.ndarray:
    """c with c . theta = centred index of members[position]."""
    return centring_matrix(len(members))[position]


def difference_contrast(members: np.ndarray, position: int, reference: int) -> np.ndarray:
    """c with c . theta = index(members[position]) - index(members[reference])."""
    lift = np.vstack([np.eye(len(members) - 1), np.zeros((1, len(members) - 1))])
    return lift[position] - lift[reference]


def _logs(eta: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """log P and log(1 - P) for logits eta, without overflow."""
    return -np.logaddexp(0.0, -eta), -np.logaddexp(0.0, eta)


def deviance(n: np.ndarray, total: np.ndarray, eta: np.ndarray) -> np.ndarray:
    """Minus twice the log likelihood ratio against the saturated model;
    over the last axis, so rows of n (and eta) give one deviance each."""
    n = np.asarray(n, dtype=np.float64)
    rest = total - n
    log_p, log_q = _logs(eta)
    # A pair with N = 0 in some table (a set of a stacked comparison that
    # never saw it) adds nothing.
    with np.errstate(divide="ignore", invalid="ignore"):
        terms = (special.xlogy(n, np.where(total > 0, n / total, 0.0))
                 + special.xlogy(rest, np.where(total > 0, rest / total, 0.0))
                 - n * log_p - rest * log_q)
    return 2.0 * terms.sum(axis=-1)


def _solve(information: np.ndarray, gradient: np.ndarray) -> np.ndarray:
    """Newton step; a direction the data do not bound (separation, an empty
    column) gets a tiny ridge instead of a failure."""
    ridge = 1e-12 * max(float(np.abs(np.diag(information)).max(initial=0.0)), 1e-300)
    step = None
    with warnings.catch_warnings():
        # Counts near 10^18 make the information ill-conditioned: the step
        # is then checked, not announced on standard error.
        warnings.simplefilter("ignore", linalg.LinAlgWarning)
        try:
            step = linalg.solve(information + ridge * np.eye(len(gradient)), gradient,
                                assume_a="pos")
        except (linalg.LinAlgError, ValueError):
            pass
        if step is None or not np.all(np.isfinite(step)):
            try:
                step = linalg.lstsq(information, gradient)[0]
            except (linalg.LinAlgError, ValueError):
                step = None
    # No finite step: Newton's method stops where it is.
    return step if step is not None and np.all(np.isfinite(step)) else np.zeros(len(gradient))


def fit(n: np.ndarray, total: np.ndarray, design: np.ndarray, offset: np.ndarray | None = None,
        start: np.ndarray | None = None, want_covariance: bool = True) -> LogitFit:
    """Maximum-likelihood fit by Newton's method with step halving on the
    deviance, to a relative change below 1e-10 (or 1e-9 absolute)."""
    n = np.asarray(n, dtype=np.float64)
    total = np.asarray(total, dtype=np.float64)
    design = np.asarray(design, dtype=np.float64).reshape(len(n), -1)
    offset = np.zeros(len(n)) if offset is None else np.asarray(offset, dtype=np.float64)
    theta = np.zeros(design.shape[1]) if start is None else np.array(start, dtype=np.float64)
    current = float(deviance(n, total, offset + design @ theta))
    converged, steps = design.shape[1] == 0, 0
    while not converged and steps < MAX_STEPS:
        steps += 1
        share = special.expit(offset + design @ theta)
        gradient = design.T @ (n - total * share)
        information = (design * (total * share * (1.0 - share))[:, None]).T @ design
        step = _solve(information, gradient)
        scale = 1.0
        while True:
            trial = theta + scale * step
            value = float(deviance(n, total, offset + design @ trial))
            if value <= current or scale < 1e-12:
                break
            scale /= 2
        change = current - value
        if value <= current:
            theta, current = trial, value
        converged = change <= max(RELATIVE_TOLERANCE * current, ABSOLUTE_TOLERANCE)
    covariance = np.zeros((design.shape[1], design.shape[1]))
    if want_covariance and design.shape[1]:
        share = special.expit(offset + design @ theta)
        information = (design * (total * share * (1.0 - share))[:, None]).T @ design
        covariance = linalg.pinvh(information)
    return LogitFit(theta, max(float(current), 0.0), covariance, converged, steps)


def fit_many(n: np.ndarray, total: np.ndarray, design: np.ndarray,
             max_steps: int = 60, start: np.ndarray | None = None
             ) -> tuple[np.ndarray, np.ndarray]:
    """Fits every row of n (samples x pairs) on one design at once; returns
    (theta, deviance) per row. Rows whose estimates run off to infinity stop
    when their deviance changes by less than 1e-9, so their deviance is the
    infimum to that precision. `total` is one row for all samples, or one
    row per sample (samples x pairs, 0 where a sample lacks the pair).
    `start` (one row for all, or a row per sample) is where Newton's method
    starts, 0 when not given: near the estimates, it saves steps."""
    n = np.atleast_2d(np.asarray(n, dtype=np.float64))
    total = np.asarray(total, dtype=np.float64)
    per_sample = total.ndim == 2
    design = np.asarray(design, dtype=np.float64).reshape(n.shape[1], -1)
    samples, size = len(n), design.shape[1]
    theta = np.zeros((samples, size)) if start is None else \
        np.array(np.broadcast_to(start, (samples, size)), dtype=np.float64)
    current = deviance(n, total, theta @ design.T)
    if size == 0:
        return theta, current
    active = np.arange(samples)
    eye = np.eye(size)
    # Row p of outer holds x_p x_p' flattened: the information of a sample is
    # then one product of its weights with it.
    outer = (design[:, :, None] * design[:, None, :]).reshape(len(design), size * size)
    for _ in range(max_steps):
        if active.size == 0:
            break
        rows_n, rows_theta = n[active], theta[active]
        rows_total = total[active] if per_sample else total
        share = special.expit(rows_theta @ design.T)
        gradient = (rows_n - rows_total * share) @ design
        weights = rows_total * share * (1.0 - share)
        information = (weights @ outer).reshape(len(active), size, size)
        ridge = 1e-12 * np.maximum(information.diagonal(axis1=1, axis2=2).max(axis=1), 1e-300)
        step = np.linalg.solve(information + ridge[:, None, None] * eye,
                               gradient[:, :, None])[:, :, 0]
        scale = np.ones(len(active))
        before = current[active]
        value = deviance(rows_n, rows_total, (rows_theta + step) @ design.T)
        worse = ~(value <= before)
        for _ in range(40):
            if not worse.any():
                break
            scale[worse] /= 2
            trial = rows_theta[worse] + scale[worse, None] * step[worse]
            value[worse] = deviance(rows_n[worse], rows_total[worse] if per_sample else total,
                                    trial @ design.T)
            worse[worse] = ~(value[worse] <= before[worse])
        better = ~worse
        theta[active[better]] = rows_theta[better] + scale[better, None] * step[better]
        current[active[better]] = value[better]
        change = np.where(better, before - value, 0.0)
        done = change <= np.maximum(RELATIVE_TOLERANCE * current[active], ABSOLUTE_TOLERANCE)
        active = active[~done]
    return theta, np.maximum(current, 0.0)


class Profile:
    """The profile deviance of psi = c . theta: the deviance minimised with
    c . theta held at psi, the rest free."""

    def __init__(self, n: np.ndarray, total: np.ndarray, design: np.ndarray,
                 contrast: np.ndarray, offset: np.ndarray | None = None) -> None:
        self.n = np.asarray(n, dtype=np.float64)
        self.total = np.asarray(total, dtype=np.float64)
        self.design = np.asarray(design, dtype=np.float64).reshape(len(self.n), -1)
        self.offset = np.zeros(len(self.n)) if offset is None else np.asarray(offset, float)
        contrast = np.asarray(contrast, dtype=np.float64)
        # theta = psi * c / |c|^2 + Z eta, Z a basis of the plane c . theta = 0.
        self.along = self.design @ (contrast / (contrast @ contrast))
        self.reduced = self.design @ linalg.null_space(contrast[None, :])
        self._start: np.ndarray | None = None

    def __call__(self, psi: float) -> float:
        result = fit(self.n, self.total, self.reduced, self.offset + psi * self.along,
                     start=self._start, want_covariance=False)
        if np.all(np.isfinite(result.theta)) and np.abs(result.theta).max(initial=0) < 1e6:
            self._start = result.theta
        return result.deviance


def profile_limits(n: np.ndarray, total: np.ndarray, design: np.ndarray, contrast: np.ndarray,
                   fitted: LogitFit | None = None, offset: np.ndarray | None = None,
                   level: float = 0.95, reach: float = REACH,
                   xtol: float = 1e-7) -> tuple[float, float]:
    """Profile-likelihood limits of c . theta at `level` (0.95: the profile
    deviance 3.84 above the minimum). A side on which the profile stays below
    the cut-off for `reach` units beyond the estimate is open: -inf or inf.
    `xtol` is the absolute tolerance of a limit: a slope of 0.04 wants less
    than the default to keep six significant digits."""
    contrast = np.asarray(contrast, dtype=np.float64)
    if fitted is None:
        fitted = fit(n, total, design, offset)
    cut = float(stats.chi2.ppf(level, 1))
    estimate = float(contrast @ fitted.theta)
    spread = float(np.sqrt(max(contrast @ fitted.covariance @ contrast, 0.0)))
    first = min(max(spread, 0.05), reach / 8)
    limits = []
    for side in (-1.0, 1.0):
        profile = Profile(n, total, design, contrast, offset)
        minimum = fitted.deviance

        def excess(psi: float) -> float:
            return profile(psi) - minimum - cut

        distances = [first]
        while distances[-1] < reach:
            distances.append(min(2 * distances[-1], reach))
        inner, limit = estimate, side * np.inf
        below: float | None = None   # excess(inner), once computed
        for distance in distances:
            outer = estimate + side * distance
            above = excess(outer)
            if above > 0:
                # The root lies between inner and outer only if the profile
                # is below the cut-off at inner; with counts so large that
                # the deviance is lost in rounding it may not be, and the
                # limit is then not bounded by anything the arithmetic can
                # tell: it stays open.
                below = excess(inner) if below is None else below
                if below < 0:
                    limit = optimize.brentq(excess, *sorted((inner, outer)), xtol=xtol)
                break
            inner, below = outer, above
        limits.append(limit)
    return limits[0], limits[1]


def wald_limits(estimate: float, se: float, level: float = 0.95) -> tuple[float, float]:
    z = stats.norm.ppf(0.5 + level / 2)
    return estimate - z * se, estimate + z * se
