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
                                         node, se)
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from asym.alphabet import SIZE
from asym.tree.likelihood import Data, Spectrum, branch_sums, evaluate
from asym.tree.mapping import branch_counts
from asym.tree.newick import Tree
from asym.tree.nonstationary import D_LIMIT, Groups, branch_spectrum, m_step, placed, process_of

CHI_SQUARE_95 = 3.841458820694124
# The branch's EM stops when an iteration gains less log-likelihood than this.
TOLERANCE = 1e-7
MAX_ITERATIONS = 500
# The secant search stops when the signed root is this close to its target.
ROOT_TOLERANCE = 1e-3
MAX_SECANT = 30


@dataclass
class BranchLikelihood:
    """The tree's likelihood as a function of one branch's d, the rest held."""

    base: Spectrum
    length: float
    rates: np.ndarray
    outside: np.ndarray        # categories x patterns x 20, above the branch
    down: np.ndarray           # categories x patterns x 20, below it
    weights: np.ndarray        # per pattern, its count of columns

    def at(self, d: np.ndarray) -> tuple[float, np.ndarray, np.ndarray]:
        """(log-likelihood up to a constant, counts, times) at the branch's d."""
        spectrum_ = branch_spectrum(self.base, d)
        matrices = spectrum_.transitions(self.length * self.rates)
        logs, sums = branch_sums(self.outside, self.down, self.weights, matrices[None])
        counts, times = branch_counts(spectrum_, self.length, self.rates, sums[0], matrices)
        return float(logs[0]), counts, times


def branch_likelihood(tree: Tree, data: Data, lengths: np.ndarray, base: Spectrum,
                      rates: np.ndarray, groups: Groups, d: np.ndarray, root: np.ndarray,
                      node: int) -> BranchLikelihood:
    """One pass over the patterns, keeping the partials at both ends of `node`."""
    process = process_of(tree, base, rates, groups, d, root)
    current = process.spectra[node].transitions(lengths[node] * rates)
    weight = 1.0 / len(rates)
    blocks: list[tuple[np.ndarray, np.ndarray, np.ndarray]] = []

    def visit(at: int, outside: np.ndarray, down: np.ndarray, coefficient: np.ndarray) -> None:
        if at == node:
            here = weight * np.einsum("kpa,kpa->p", outside,
                                      down @ np.transpose(current, (0, 2, 1)))
            # Partials rescaled per pattern: the likelihood's ratios are what count.
            blocks.append((outside / here[None, :, None], down, coefficient * here))

    evaluate(tree, data, lengths, process, visit=visit)
    return BranchLikelihood(base, float(lengths[node]), rates,
                            np.concatenate([block[0] for block in blocks], axis=1),
                            np.concatenate([block[1] for block in blocks], axis=1),
                            np.concatenate([block[2] for block in blocks]))


def maximise(branch: BranchLikelihood, start: np.ndarray, fixed: int | None = None,
             value: float = 0.0) -> tuple[float, np.ndarray]:
    """(log-likelihood, d) at the maximum over the branch's d, with
    d[fixed] = value when `fixed` is given, by EM on the branch."""
    held = None if fixed is None else (fixed, value)
    d = placed(start, held)
    previous = -np.inf
    # A d far out (held at D_LIMIT, or tried by the search) can overflow the
    # counts' integrals; the M-step then keeps its d and the loop ends.
    with np.errstate(all="ignore"):
        for _ in range(MAX_ITERATIONS):
            current, counts, times = branch.at(d)
            if not current - previous >= TOLERANCE:
                break
            previous = current
            d = m_step(counts, times, branch.base.rates, d, held)
    return current, d


def _limit(branch: BranchLikelihood, best: float, d: np.ndarray, residue: int, side: float,
           step: float) -> float:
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
        found, moved = maximise(branch, start[0], residue, value)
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
                  groups: Groups, d: np.ndarray, root: np.ndarray, node: int,
                  se: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """(lower, upper) 95 % profile limits of the centred d of `node` (a
    branch with a d of its own), per amino acid; `se` (Wald) sets the
    first step of each search."""
    branch = branch_likelihood(tree, data, lengths, base, rates, groups, d, root, node)
    best, fitted = maximise(branch, d[groups.group[node]])
    lower, upper = np.full(SIZE, -np.inf), np.full(SIZE, np.inf)
    for residue in range(SIZE):
        step = 1.959963984540054 * se[residue] if np.isfinite(se[residue]) else 1.0
        lower[residue] = _limit(branch, best, fitted, residue, -1.0, step)
        upper[residue] = _limit(branch, best, fitted, residue, 1.0, step)
    return lower, upper
