"""Profile-likelihood limits of each branch's d on the tree's likelihood.

For a branch with a d of its own, moving its d changes only that branch's
transition matrices: the partials above and below it are kept from one
pass over the patterns, and the likelihood at any d of the branch is one
product with them. The profile of d_a (centred) at a value c maximises
that likelihood over the branch's other d's with d_a = c, by EM on the
branch alone: the E-step maps the branch's counts and times at the
current d from the kept partials, the M-step is the Poisson regression of
nonstationary.py with d_a held at c. The other branches' d's, the root's
composition, the lengths and the shape stay at their estimates: the
profile is conditional on them, and narrower than the full profile that
re-fits them too (a quarter narrower in a three-species check; see
docs/methods.md).

The limit is where twice the fall of the log-likelihood from the branch's
maximum reaches the chi-square quantile (3.84 at 95 %), found by the
secant method on the signed root of that fall, starting from the Wald
limit. A side on which the fall stays short of it out to the bound
D_LIMIT is open (-inf or inf), and so is a side of a d held at that bound.

Usage::

    lower, upper = profile.branch_limits(tree, data, lengths, base, rates, groups, d, root,
                                         node)
"""

from __future__ import annotations

import numpy as np

from asym.alphabet import SIZE
from asym.tree.branch import BranchLikelihood, branch_likelihoods
from asym.tree.likelihood import Data, Spectrum
from asym.tree.newick import Tree
from asym.tree.limits import branch_hessian, covariance_from_hessian, gradient, sum_zero_basis, wald
from asym.tree.nonstationary import D_LIMIT, Groups, held_basis, m_step, placed, process_of

CHI_SQUARE_95 = 3.841458820694124
# The branch's EM stops when an iteration gains less log-likelihood than this.
TOLERANCE = 1e-7
MAX_ITERATIONS = 500
# The largest move of any d in one Newton step.
NEWTON_STEP = 2.0
# The secant search stops when the signed root is this close to its target.
ROOT_TOLERANCE = 1e-3
MAX_SECANT = 30


def branch_likelihood(tree: Tree, data: Data, lengths: np.ndarray, base: Spectrum,
                      rates: np.ndarray, groups: Groups, d: np.ndarray, root: np.ndarray,
                      node: int) -> BranchLikelihood:
    """One pass over the patterns, keeping the partials at both ends of `node`."""
    process = process_of(tree, base, rates, groups, d, root)
    return next(branch_likelihoods(tree, data, lengths, base, process, [node]))[1]


def maximise(branch: BranchLikelihood, start: np.ndarray, fixed: int | None = None,
             value: float = 0.0, information: np.ndarray | None = None
             ) -> tuple[float, np.ndarray]:
    """(log-likelihood, d) at the maximum over the branch's d, with
    d[fixed] = value when `fixed` is given.

    With `information` (minus the Hessian of the branch's log-likelihood in
    d at its maximum), each step is a Newton step on that fixed metric,
    taken by the exact gradient (Fisher's identity: the Poisson gradient at
    the counts and times mapped at the current d) and kept when it gains;
    otherwise, and without it, an EM step on the branch. Either way each
    step costs one product with the held partials and the likelihood never
    falls."""
    held = None if fixed is None else (fixed, value)
    basis = sum_zero_basis() if fixed is None else held_basis(fixed)
    metric = None
    if information is not None:
        reduced = basis.T @ ((information + information.T) / 2.0) @ basis
        if np.all(np.isfinite(reduced)) and np.linalg.eigvalsh(reduced).min() > 0:
            metric = reduced
    d = placed(start, held)
    # A d far out (held at D_LIMIT, or tried by the search) can overflow the
    # counts' integrals; the step then fails to gain and the loop ends.
    with np.errstate(all="ignore"):
        current, counts, times = branch.at(d)
        for _ in range(MAX_ITERATIONS):
            trial = None
            if metric is not None:
                step = basis @ np.linalg.solve(metric, basis.T @ gradient(branch.base, d, counts,
                                                                         times))
                largest = np.abs(step).max()
                if largest > NEWTON_STEP:
                    step *= NEWTON_STEP / largest
                moved = placed(np.clip(d + step, -D_LIMIT, D_LIMIT), held)
                found = branch.at(moved)
                if found[0] > current:
                    trial = moved, found
            if trial is None:
                moved = m_step(counts, times, branch.base.rates, d, held)
                trial = moved, branch.at(moved)
            moved, (value_, moved_counts, moved_times) = trial
            if not value_ - current >= 0.0:
                break
            gained = value_ - current
            d, current, counts, times = moved, value_, moved_counts, moved_times
            if gained < TOLERANCE:
                break
    return current, d


def _limit(branch: BranchLikelihood, best: float, d: np.ndarray, residue: int, side: float,
           step: float, information: np.ndarray) -> float:
    """The limit of d[residue] on one side (+1 upper, -1 lower): steps out
    from the estimate, doubling, until the signed root passes its target,
    then closes in by false position (the root is near linear in d)."""
    target = side * np.sqrt(CHI_SQUARE_95)
    estimate = d[residue]
    bound = side * D_LIMIT
    if side * (bound - estimate) <= 1e-6:
        return side * np.inf
    start = [d]

    def signed_root(value: float) -> float:
        found, moved = maximise(branch, start[0], residue, value, information)
        if not np.isfinite(found):
            # So far out that the likelihood underflows: far past the limit.
            return side * np.inf
        start[0] = moved
        return side * np.sqrt(max(2.0 * (best - found), 0.0))

    inner = (estimate, 0.0)
    value = estimate + side * max(step, 1e-3)
    while True:
        value = min(value, bound) if side > 0 else max(value, bound)
        root = signed_root(value)
        if abs(root) >= abs(target):
            outer = (value, root)
            break
        if value == bound:
            return side * np.inf
        inner = (value, root)
        value = estimate + 2.0 * (value - estimate)
    for _ in range(MAX_SECANT):
        (x_in, r_in), (x_out, r_out) = inner, outer
        guess = x_in + (target - r_in) * (x_out - x_in) / (r_out - r_in) \
            if np.isfinite(r_out) else np.nan
        if not (min(x_in, x_out) < guess < max(x_in, x_out)):
            guess = (x_in + x_out) / 2.0
        root = signed_root(guess)
        if abs(root - target) < ROOT_TOLERANCE:
            return guess
        if abs(root) < abs(target):
            inner = (guess, root)
        else:
            outer = (guess, root)
    return guess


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
    lower, upper = np.full(SIZE, -np.inf), np.full(SIZE, np.inf)
    for residue in range(SIZE):
        step = 1.959963984540054 * se[residue] if np.isfinite(se[residue]) else 1.0
        lower[residue] = _limit(branch, best, fitted, residue, -1.0, step, information)
        upper[residue] = _limit(branch, best, fitted, residue, 1.0, step, information)
    return lower, upper
