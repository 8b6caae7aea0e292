"""Profile-likelihood limits of each branch's d on the tree's likelihood.

For a branch with a d of its own, moving its d changes only that branch's
transition matrices: the partials above and below it are kept (per class
of patterns, from sweeps over classes), and the likelihood at any d of the
branch is one product with them (branch.py). The profile of d_a (centred) at a value c
maximises that likelihood over the branch's other d's with d_a = c, by
Newton steps on the branch's observed information at its estimate, each
taking the exact gradient from the counts and times mapped at the current
d from the kept partials; where a step does not gain, an EM step (the
Poisson regression of nonstationary.py with d_a held at c) is taken
instead. The other branches' d's, the root's
composition, the lengths and the shape stay at their estimates: the
profile is conditional on them, and narrower than the full profile that
re-fits them too (a quarter narrower in a three-species check; see
docs/methods.md).

The limit is where twice the fall of the log-likelihood from the branch's
maximum reaches the chi-square quantile (3.84 at 95 %), found by the
secant method on the signed root of that fall, starting from the Wald
limit. A side on which the fall stays short of it out to the bound
D_LIMIT is open (-inf or inf), and so is a side of a d held at that bound.

The forty searches of a branch (twenty amino acids, two sides) run side by
side: each is a generator that yields the d at which it needs the branch's
likelihood, and each round takes the d's of all of them in one pass over
the held partials (`together`), which costs little more than the pass for
one. Every search makes the same steps as it would alone. The searches
themselves (`together`, `ascent`, `predicted`, `limit_search`) take any
evaluation of points: the foreground differences use them with an E-step
per point (difference.py).

Usage::

    lower, upper = profile.branch_limits(tree, data, lengths, base, rates, groups, d, root,
                                         node)
"""

from __future__ import annotations

from collections.abc import Callable, Generator, Iterable
from typing import Any

import numpy as np

from asym.alphabet import SIZE
from asym.tree.branch import BranchLikelihood, branch_likelihoods
from asym.tree.likelihood import Data, Spectrum
from asym.tree.newick import Tree
from asym.tree.limits import branch_hessian, covariance_from_hessian, gradient, sum_zero_basis, wald
from asym.tree.nonstationary import D_LIMIT, Groups, held_basis, m_step, placed, process_of

CHI_SQUARE_95 = 3.841458820694124
# The branch's maximisation stops when a step gains, or the next Newton step
# is predicted to gain, less log-likelihood than this: Newton's steps
# converge fast enough that the signed root then errs by less than
# TOLERANCE / 2, well inside ROOT_TOLERANCE.
TOLERANCE = 1e-4
MAX_ITERATIONS = 500
# The largest move of any d in one Newton step.
NEWTON_STEP = 2.0
# The secant search stops when the signed root is this close to its target.
ROOT_TOLERANCE = 1e-3
MAX_SECANT = 30
# ... or when the bracket around the limit is this narrow: where the
# maximisations at its ends are slow to settle, their roots can differ by
# more than ROOT_TOLERANCE however close the ends.
VALUE_TOLERANCE = 1e-3


def branch_likelihood(tree: Tree, data: Data, lengths: np.ndarray, base: Spectrum,
                      rates: np.ndarray, groups: Groups, d: np.ndarray, root: np.ndarray,
                      node: int) -> BranchLikelihood:
    """The branch of `node` with the partials at both of its ends kept."""
    process = process_of(tree, base, rates, groups, d, root)
    return next(branch_likelihoods(tree, data, lengths, base, process, [node]))[1]


# A search yields the point at which it needs the likelihood, is sent the
# answer there (the log-likelihood first), and returns its result.
Search = Generator[np.ndarray, Any, Any]
# A branch's answer: (log-likelihood, counts, times) at the d yielded.
Point = tuple[float, np.ndarray, np.ndarray]


def together(evaluate: Callable[[list[np.ndarray]], Iterable[Any]], searches: list[Search]
             ) -> list[Any]:
    """The results of `searches`, run side by side: each round `evaluate`s
    the points that every unfinished search waits for at once (for a
    branch, one pass over its held partials). A point far out (a d held at
    D_LIMIT, or tried by a search) can overflow the counts' integrals; the
    step then fails to gain and the search moves on."""
    results: list[Any] = [None] * len(searches)
    waiting: dict[int, np.ndarray] = {}

    def advance(number: int, answer: Any) -> None:
        try:
            waiting[number] = searches[number].send(answer)
        except StopIteration as stop:
            results[number] = stop.value
            waiting.pop(number, None)

    with np.errstate(all="ignore"):
        for number in range(len(searches)):
            advance(number, None)
        while waiting:
            numbers = list(waiting)
            for number, answer in zip(numbers, evaluate([waiting[n] for n in numbers])):
                advance(number, answer)
    return results


def maximise(branch: BranchLikelihood, start: np.ndarray, fixed: int | None = None,
             value: float = 0.0, information: np.ndarray | None = None
             ) -> tuple[float, np.ndarray]:
    """(log-likelihood, d) at the maximum over the branch's d, with
    d[fixed] = value when `fixed` is given (the search `maximising`, alone)."""
    return together(branch.at_points,
                    [maximising(branch.base, start, fixed, value, information)])[0]


def maximising(base: Spectrum, start: np.ndarray, fixed: int | None = None, value: float = 0.0,
               information: np.ndarray | None = None
               ) -> Generator[np.ndarray, Point, tuple[float, np.ndarray]]:
    """The search for the maximum of `maximise` (base: the branch's
    reversible model): `ascent` over the branch's d, its slope by Fisher's
    identity (the Poisson gradient at the counts and times mapped at the
    current d), its EM step the Poisson regression with d[fixed] held."""
    held = None if fixed is None else (fixed, value)
    basis = sum_zero_basis() if fixed is None else held_basis(fixed)
    return ascent(start, basis, lambda d: placed(d, held), information,
                  lambda d, found: gradient(base, d, found[1], found[2]),
                  lambda d, found: m_step(found[1], found[2], base.rates, d, held))


def ascent(start: np.ndarray, basis: np.ndarray, place: Callable[[np.ndarray], np.ndarray],
           information: np.ndarray | None, slope_of: Callable[[np.ndarray, Any], np.ndarray],
           em_step: Callable[[np.ndarray, Any], np.ndarray]
           ) -> Generator[np.ndarray, Any, tuple[float, np.ndarray]]:
    """The search for a maximum over the points `place` keeps on the
    constraints (their moves spanned by the orthonormal `basis`).

    With `information` (minus the Hessian of the log-likelihood at its
    maximum), each step is a Newton step on that fixed metric, taken by the
    exact gradient `slope_of`(point, answer) and kept when it gains;
    otherwise, and without it, the `em_step`(point, answer). Either way
    each step costs one answer and the likelihood never falls. With the
    metric, the search stops before a step whose predicted gain (half the
    Newton decrement) is below TOLERANCE: on 100 species the step after
    such a point gained less than 6e-5, and trying it doubled the points of
    the searches."""
    metric = None
    if information is not None:
        reduced = basis.T @ ((information + information.T) / 2.0) @ basis
        if np.all(np.isfinite(reduced)) and np.linalg.eigvalsh(reduced).min() > 0:
            metric = reduced
    point = place(start)
    answer = yield point
    current = answer[0]
    for _ in range(MAX_ITERATIONS):
        trial = None
        if metric is not None:
            slope = basis.T @ slope_of(point, answer)
            reduced_step = np.linalg.solve(metric, slope)
            # What the Newton step would gain on that metric: below the
            # tolerance, the point is taken as the maximum without trying the step.
            if slope @ reduced_step / 2.0 < TOLERANCE:
                break
            step = basis @ reduced_step
            largest = np.abs(step).max()
            if largest > NEWTON_STEP:
                step *= NEWTON_STEP / largest
            moved = place(np.clip(point + step, -D_LIMIT, D_LIMIT))
            found = yield moved
            if found[0] > current:
                trial = moved, found
        if trial is None:
            moved = em_step(point, answer)
            trial = moved, (yield moved)
        moved, found = trial
        if not found[0] - current >= 0.0:
            break
        gained = found[0] - current
        point, current, answer = moved, found[0], found
        if gained < TOLERANCE:
            break
    return current, point


def predicted(point: np.ndarray, moved: np.ndarray, basis: np.ndarray,
              place: Callable[[np.ndarray], np.ndarray], information: np.ndarray) -> np.ndarray:
    """`moved` (`point` moved onto new constraints) with the moves the
    constraints leave free (spanned by `basis`) made as a quadratic
    log-likelihood of that information at `point` has them follow: where
    the maximisation on the new constraints starts."""
    symmetric = (information + information.T) / 2.0
    try:
        follow = np.linalg.solve(basis.T @ symmetric @ basis,
                                 basis.T @ symmetric @ (moved - point))
    except np.linalg.LinAlgError:
        return moved
    if not np.all(np.isfinite(follow)):
        return moved
    return place(np.clip(moved - basis @ follow, -D_LIMIT, D_LIMIT))


def limit_search(best: float, estimate: float, side: float, step: float, bound: float,
                 maximum_at: Callable[[float], Generator[np.ndarray, Any, float]]
                 ) -> Generator[np.ndarray, Any, float]:
    """The limit on one side (+1 upper, -1 lower) of a parameter estimated
    at `estimate` with log-likelihood `best`, where the signed root of the
    profile's fall reaches its target; `maximum_at`(value) is the search
    for the profile's maximum at that value, `bound` (positive) the value
    past which the parameter cannot go. The root is near linear in the
    parameter: from the estimate (root 0) and a first point `step` out,
    each next point is the secant's through the last two, kept inside the
    bracket once the target is bracketed (its midpoint otherwise), and at
    most twice as far out as the last point while it is not."""
    target = side * np.sqrt(CHI_SQUARE_95)
    bound = side * bound
    if side * (bound - estimate) <= 1e-6:
        return side * np.inf

    def signed_root(value: float) -> Generator[np.ndarray, Any, float]:
        found = yield from maximum_at(value)
        if not np.isfinite(found):
            # So far out that the likelihood underflows: far past the limit.
            return side * np.inf
        return side * np.sqrt(max(2.0 * (best - found), 0.0))

    def clipped(value: float) -> float:
        return min(value, bound) if side > 0 else max(value, bound)

    previous = (estimate, 0.0)
    inner, outer = previous, None
    value = clipped(estimate + side * max(step, 1e-3))
    for _ in range(MAX_SECANT):
        root = yield from signed_root(value)
        if abs(root - target) < ROOT_TOLERANCE:
            return value
        if abs(root) < abs(target):
            if value == bound:
                return side * np.inf
            inner = (value, root)
        else:
            outer = (value, root)
        (x_last, r_last), here = previous, (value, root)
        previous = here
        guess = np.nan
        if np.isfinite(root) and root != r_last:
            guess = value + (target - root) * (value - x_last) / (root - r_last)
        if outer is None:
            # Not bracketed yet: outward, at most twice as far out as now.
            far = estimate + 2.0 * (value - estimate)
            if not side * (guess - value) > 0:
                guess = far
            value = clipped(guess if side * (guess - far) < 0 else far)
        else:
            low, high = sorted((inner[0], outer[0]))
            if high - low < VALUE_TOLERANCE:
                return value
            value = guess if low < guess < high else (inner[0] + outer[0]) / 2.0
    return value


def _limit(base: Spectrum, best: float, d: np.ndarray, residue: int, side: float,
           step: float, information: np.ndarray) -> Generator[np.ndarray, Point, float]:
    """The limit of the branch's d[residue] on one side; each profile point
    starts from the last one's d, moved as `predicted`."""
    start = [d]
    basis = held_basis(residue)

    def maximum_at(value: float) -> Generator[np.ndarray, Point, float]:
        def place(moved: np.ndarray) -> np.ndarray:
            return placed(moved, (residue, value))

        begin = predicted(start[0], place(start[0]), basis, place, information)
        found, moved = yield from maximising(base, begin, residue, value, information)
        if np.isfinite(found):
            start[0] = moved
        return found

    return (yield from limit_search(best, d[residue], side, step, D_LIMIT, maximum_at))


def branch_limits(tree: Tree, data: Data, lengths: np.ndarray, base: Spectrum, rates: np.ndarray,
                  groups: Groups, d: np.ndarray, root: np.ndarray, node: int
                  ) -> tuple[np.ndarray, np.ndarray]:
    """(lower, upper) 95 % profile limits of the centred d of `node` (a
    branch with a d of its own), per amino acid."""
    branch = branch_likelihood(tree, data, lengths, base, rates, groups, d, root, node)
    own = d[groups.group[node]]
    return held_limits(branch, own, branch_hessian(branch, own))


def held_limits(branch: BranchLikelihood, d: np.ndarray, hessian: np.ndarray
                ) -> tuple[np.ndarray, np.ndarray]:
    """branch_limits from the branch's held likelihood, its d (the
    maximum) and the Hessian there (limits.branch_hessian); the Wald SE
    sets the first step of each search."""
    information = -hessian
    se, _, _ = wald(d, covariance_from_hessian(hessian, 1))
    best, fitted = maximise(branch, d, information=information)
    steps = [1.959963984540054 * se[residue] if np.isfinite(se[residue]) else 1.0
             for residue in range(SIZE)]
    found = together(branch.at_points,
                     [_limit(branch.base, best, fitted, residue, side, steps[residue], information)
                      for residue in range(SIZE) for side in (-1.0, 1.0)])
    return np.array(found[0::2]), np.array(found[1::2])
