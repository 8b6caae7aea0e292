"""Profile-likelihood limits and P of the difference between the d's of two
groups of branches (the foreground test: foreground minus background).

The parameter is x = (d of the first group, d of the second), forty
numbers, each half summing to zero. The profile of the difference at amino
acid a at a value c maximises the tree's likelihood over x with
x1[a] - x2[a] = c, by Newton steps on the two groups' observed information
at their estimate (limits.group_hessian), each taking the exact gradient
from one E-step at the current x; where a step does not gain, an EM step
(both groups' Poisson regressions at once, the difference held) is taken
instead (profile.ascent). The d of the root's branches, the root's
composition, the lengths and the shape stay at their estimates, as in the
Wald limits beside these: the profile is conditional on them.

The limits are where twice the fall of the log-likelihood reaches the
chi-square quantile (profile.limit_search); P is the chi-square tail, one
df, of twice the fall at c = 0, the likelihood-ratio test of no difference
at that amino acid with the others free. A side toward which either d of
amino acid a is held at the bound D_LIMIT is open: the data bound neither
that d nor the difference on that side. A d held at the bound leaves the
constant of its group's d's nearly free (each d is centred, and moving the
held one costs almost nothing), which the searches must follow by small
steps: a search that takes more than BUDGET E-steps is stopped, its limit
given open and its P left empty, so that the run ends.

The twenty P searches and forty limit searches run side by side
(profile.together); every point costs an E-step over the whole tree.
`wald_difference` gives the Wald limits and P alone, without E-steps.

Usage::

    found = difference.profile_difference(tree, data, lengths, base, rates, groups, d, root,
                                          (foreground, background), hessian, basis, mapped)
"""

from __future__ import annotations

import itertools
from collections.abc import Callable, Generator
from dataclasses import dataclass
from typing import Any

import numpy as np
from scipy import linalg, stats

from asym.alphabet import SIZE
from asym.tree import profile
from asym.tree.likelihood import Data, Spectrum
from asym.tree.limits import covariance_of, gradient, wald
from asym.tree.newick import Tree
from asym.tree.nonstationary import (D_LIMIT, Groups, e_step, newton_maximum, poisson_terms,
                                     process_of)

OFF = 1.0 - np.eye(SIZE)
# The first point of a limit's search lies the Wald half-width out, at most
# this far: where a d is held near the bound, the Wald SE of every
# difference is inflated (each d is centred), and a first point at the
# bound starts its maximisation far from any maximum.
FIRST_STEP = 2.0
# A limit whose search takes more E-steps than this is given open, a P
# left empty: on 30 columns of four species some took 370, on 300 and more
# columns at most 9, on the 20 mammals' 3,000 columns all sixty searches 150.
BUDGET = 50


PROFILE = ("limits and P by the profile likelihood on the tree, chi-square 1 df (both groups' "
           "d's re-fitted; the root branches' d, root composition, lengths and shape held); se "
           "and Wald limits from the observed information; q by Benjamini-Hochberg")
WALD = "Wald z on the observed information; q by Benjamini-Hochberg"


@dataclass
class Profiled:
    """Per amino acid the difference at the fit, its SE and Wald limits
    from the observed information, and its limits and P (profile, or the
    Wald ones again) as `method` says."""

    estimate: np.ndarray
    se: np.ndarray
    wald_lower: np.ndarray
    wald_upper: np.ndarray
    lower: np.ndarray
    upper: np.ndarray
    p: np.ndarray
    method: str
    evaluations: int = 0    # E-steps the searches took
    unsettled: int = 0      # limits given open, P left empty, where a search ran past BUDGET


def wald_difference(d: np.ndarray, pair: tuple[int, int], hessian: np.ndarray,
                    basis: np.ndarray) -> Profiled:
    """The difference d[pair[0]] - d[pair[1]] with its SE, Wald limits and
    Wald z P, from `hessian` and `basis` of limits.group_hessian."""
    contrast = np.hstack([np.eye(SIZE), -np.eye(SIZE)])
    estimate = d[pair[0]] - d[pair[1]]
    se, lower, upper = wald(estimate, contrast @ covariance_of(hessian, basis) @ contrast.T)
    with np.errstate(divide="ignore", invalid="ignore"):
        p = 2.0 * stats.norm.sf(np.abs(estimate) / se)
    return Profiled(estimate, se, lower, upper, lower, upper, p, WALD)


@dataclass
class Constraints:
    """x1 and x2 each summing to zero and, with `residue`, x1[a] - x2[a]
    held: `place` moves a point onto them, `basis` spans the moves that
    keep them."""

    matrix: np.ndarray
    residue: int | None
    basis: np.ndarray
    lift: np.ndarray        # matrix^T (matrix matrix^T)^-1

    @classmethod
    def of(cls, residue: int | None) -> "Constraints":
        rows = [np.repeat([1.0, 0.0], SIZE), np.repeat([0.0, 1.0], SIZE)]
        if residue is not None:
            rows.append(np.zeros(2 * SIZE))
            rows[-1][residue], rows[-1][SIZE + residue] = 1.0, -1.0
        matrix = np.array(rows)
        return cls(matrix, residue, linalg.null_space(matrix),
                   matrix.T @ np.linalg.inv(matrix @ matrix.T))

    def place(self, x: np.ndarray, value: float = 0.0) -> np.ndarray:
        target = np.zeros(len(self.matrix))
        if self.residue is not None:
            target[-1] = value
        placed: np.ndarray = x - self.lift @ (self.matrix @ x - target)
        return placed


def pair_m_step(base_rates: np.ndarray, counts: np.ndarray, times: np.ndarray, start: np.ndarray,
                constraints: Constraints, value: float) -> np.ndarray:
    """The x of maximum Poisson likelihood of both groups' mapped counts and
    times (counts: 2 x 20 x 20, times: 2 x 20) on the constraints."""
    observed = counts * OFF
    exposure = times[:, :, None] * base_rates * OFF

    def terms(x: np.ndarray) -> tuple[float, np.ndarray, np.ndarray]:
        parts = [poisson_terms(x[SIZE * g:SIZE * (g + 1)], observed[g], exposure[g])
                 for g in range(2)]
        return (parts[0][0] + parts[1][0], np.concatenate([parts[0][1], parts[1][1]]),
                linalg.block_diag(parts[0][2], parts[1][2]))

    basis = constraints.basis

    def solve(slope: np.ndarray, hessian: np.ndarray) -> np.ndarray:
        step: np.ndarray = basis @ np.linalg.solve(basis.T @ -hessian @ basis, basis.T @ slope)
        return step

    return newton_maximum(terms, solve, lambda x: constraints.place(x, value), start)


def profile_difference(tree: Tree, data: Data, lengths: np.ndarray, base: Spectrum,
                       rates: np.ndarray, groups: Groups, d: np.ndarray, root: np.ndarray,
                       pair: tuple[int, int], hessian: np.ndarray, basis: np.ndarray,
                       mapped: tuple[float, np.ndarray, np.ndarray]) -> Profiled:
    """Limits (95 %) and P of d[pair[0]] - d[pair[1]] per amino acid, at the
    fit (d, root) whose last E-step gave `mapped` (log-likelihood, counts
    and times per node); `hessian` and `basis` from limits.group_hessian
    of the two groups there."""
    first, second = pair
    information = -(basis @ ((hessian + hessian.T) / 2.0) @ basis.T)
    estimate = np.concatenate([d[first], d[second]])
    evaluations = [0]

    def answer(x: np.ndarray, value: float, counts: np.ndarray, times: np.ndarray
               ) -> tuple[float, np.ndarray, np.ndarray, np.ndarray]:
        summed = np.array([counts[groups.group == g].sum(axis=0) for g in pair])
        exposure = np.array([times[groups.group == g].sum(axis=0) for g in pair])
        slope = np.concatenate([gradient(base, x[:SIZE], summed[0], exposure[0]),
                                gradient(base, x[SIZE:], summed[1], exposure[1])])
        return value, slope, summed, exposure

    free = Constraints.of(None)
    known = {free.place(estimate).tobytes(): answer(free.place(estimate), *mapped)}

    def evaluate(points: list[np.ndarray]) -> list[Any]:
        found = []
        for x in points:
            if x.tobytes() in known:
                found.append(known[x.tobytes()])
                continue
            moved = d.copy()
            moved[first], moved[second] = x[:SIZE], x[SIZE:]
            value, counts, times, _ = e_step(tree, data, lengths,
                                             process_of(tree, base, rates, groups, moved, root))
            evaluations[0] += 1
            found.append(answer(x, value, counts, times))
        return found

    def search(constraints: Constraints, start: np.ndarray, value: float
               ) -> Generator[np.ndarray, Any, tuple[float, np.ndarray]]:
        return profile.ascent(
            start, constraints.basis, lambda x: constraints.place(x, value), information,
            lambda x, found: found[1],
            lambda x, found: pair_m_step(base.rates, found[2], found[3], x, constraints, value))

    at_wald = wald_difference(d, pair, hessian, basis)
    se = at_wald.se
    # The EM stopped within its tolerance of the maximum: the profile's
    # maximum is the search's from there.
    best, top = profile.together(evaluate, [search(free, estimate, 0.0)])[0]
    difference = top[:SIZE] - top[SIZE:]

    def maximum_at(residue: int) -> Callable[[float], Generator[np.ndarray, Any, float]]:
        """The profile search at a value of the difference of `residue`,
        starting from the last point found, moved as profile.predicted."""
        constraints = Constraints.of(residue)
        start = [top]

        def at(value: float) -> Generator[np.ndarray, Any, float]:
            def place(x: np.ndarray) -> np.ndarray:
                return constraints.place(x, value)

            begin = profile.predicted(start[0], place(start[0]), constraints.basis, place,
                                      information)
            found, moved = yield from search(constraints, begin, value)
            if np.isfinite(found):
                start[0] = moved
            return found
        return at

    def fall_at_zero(residue: int) -> Generator[np.ndarray, Any, float]:
        found = yield from maximum_at(residue)(0.0)
        return max(2.0 * (best - found), 0.0) if np.isfinite(found) else np.inf

    bounded = np.abs(top) >= D_LIMIT - 1e-6
    limits = np.full((SIZE, 2), np.nan)
    searches: list[profile.Search] = [_within(fall_at_zero(residue), np.nan)
                                      for residue in range(SIZE)]
    sides: list[tuple[int, int]] = []
    for residue in range(SIZE):
        step = (min(1.959963984540054 * se[residue], FIRST_STEP) if np.isfinite(se[residue])
                else FIRST_STEP)
        for column, side in enumerate((-1.0, 1.0)):
            # Toward +side the difference takes x1[a] toward +side or x2[a] toward -side.
            if (bounded[residue] and side * top[residue] > 0) or (
                    bounded[SIZE + residue] and side * top[SIZE + residue] < 0):
                limits[residue, column] = side * np.inf
                continue
            searches.append(_within(profile.limit_search(best, difference[residue], side, step,
                                                         2.0 * D_LIMIT, maximum_at(residue)),
                                    side * np.inf))
            sides.append((residue, column))
    found = profile.together(evaluate, searches)
    for (residue, column), (limit, _) in zip(sides, found[SIZE:]):
        limits[residue, column] = limit
    falls = np.array([fall for fall, _ in found[:SIZE]])
    return Profiled(at_wald.estimate, se, at_wald.wald_lower, at_wald.wald_upper, limits[:, 0],
                    limits[:, 1], stats.chi2.sf(falls, 1), PROFILE, evaluations[0],
                    sum(not settled for _, settled in found))


def _within(search: profile.Search, otherwise: float
            ) -> Generator[np.ndarray, Any, tuple[float, bool]]:
    """(`search`'s result, True), or (`otherwise`, False) once it has taken
    BUDGET points without finishing."""
    answer = None
    for taken in itertools.count():
        try:
            point = search.send(answer)
        except StopIteration as stop:
            return stop.value, True
        if taken == BUDGET:
            search.close()
            return otherwise, False
        answer = yield point
    raise AssertionError("unreachable")
