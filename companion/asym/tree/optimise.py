"""Branch lengths and gamma shape of maximum likelihood under the
reversible model.

The lengths are fitted on a log scale by L-BFGS-B with their analytic
derivatives (likelihood.evaluate); the shape with them, its derivative
taken by a central difference. The two branches at the root cannot be
told apart under a reversible model: their sum is one parameter and the
split keeps its share (tree.root_share).
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from scipy import optimize

from asym.tree.likelihood import Data, Spectrum, evaluate, gamma_rates, reversible
from asym.tree.newick import LONGEST, Tree

# The shortest branch in substitutions per site (IQ-TREE's) and the bounds of
# the gamma shape (IQ-TREE's).
SHORTEST = 1e-6
SHAPE_LOW, SHAPE_HIGH = 0.02, 1000.0
# Start of a branch whose length the tree does not give.
START_LENGTH = 0.1
SHAPE_STEP = 1e-5


@dataclass
class Fit:
    lengths: np.ndarray       # per node, the root's 0
    shape: float | None       # None without gamma categories
    log_likelihood: float
    converged: bool
    evaluations: int


class _Parameters:
    """Free parameters on a log scale: each branch, the root's two as one
    sum, then the shape when it is fitted."""

    def __init__(self, tree: Tree) -> None:
        self.tree = tree
        first, second = tree.children[0]
        self.first, self.second = first, second
        self.share = tree.root_share
        self.branches = [node for node in tree.branches if node != second]

    def lengths(self, logs: np.ndarray) -> np.ndarray:
        lengths = np.zeros(self.tree.size)
        lengths[self.branches] = np.exp(logs[:len(self.branches)])
        total = lengths[self.first]
        lengths[self.first], lengths[self.second] = self.share * total, (1 - self.share) * total
        return lengths

    def logs(self, lengths: np.ndarray) -> np.ndarray:
        values = np.array(lengths, dtype=np.float64)
        values[self.first] = lengths[self.first] + lengths[self.second]
        return np.log(np.clip(values[self.branches], SHORTEST, LONGEST))

    def gradient(self, lengths: np.ndarray, by_length: np.ndarray) -> np.ndarray:
        """d lnL / d log parameter from d lnL / d length."""
        slopes = by_length.copy()
        slopes[self.first] = self.share * by_length[self.first] + \
            (1 - self.share) * by_length[self.second]
        values = lengths.copy()
        values[self.first] = lengths[self.first] + lengths[self.second]
        return slopes[self.branches] * values[self.branches]


def starting_lengths(tree: Tree) -> np.ndarray:
    if tree.has_lengths:
        return np.clip(tree.lengths, 1e-4, 10.0)
    return np.full(tree.size, START_LENGTH)


def fit(tree: Tree, data: Data, spectrum_: Spectrum, categories: int,
        lengths: np.ndarray | None = None, shape: float = 1.0,
        fit_lengths: bool = True, fit_shape: bool = True) -> Fit:
    """Lengths and shape of maximum likelihood; `lengths` and `shape` are
    the start, or the values kept when not fitted."""
    start = starting_lengths(tree) if lengths is None else np.asarray(lengths, dtype=np.float64)
    with_shape = fit_shape and categories > 1
    parameters = _Parameters(tree)
    # The mean log-likelihood per column: tolerances mean the same for any
    # number of columns.
    total = float(data.weights.sum())
    calls = [0]

    def value(node_lengths: np.ndarray, alpha: float) -> float:
        calls[0] += 1
        process = reversible(spectrum_, tree.size, gamma_rates(alpha, categories))
        return evaluate(tree, data, node_lengths, process).log_likelihood

    if not fit_lengths:
        if not with_shape:
            return Fit(start, shape if categories > 1 else None,
                       value(start, shape), True, calls[0])
        found = optimize.minimize_scalar(
            lambda log_shape: -value(start, float(np.exp(log_shape))) / total,
            bounds=(np.log(SHAPE_LOW), np.log(SHAPE_HIGH)), method="bounded",
            options={"xatol": 1e-7})
        alpha = float(np.exp(found.x))
        return Fit(start, alpha, value(start, alpha), bool(found.success), calls[0])

    count = len(parameters.branches)
    # The last point evaluated, its log-likelihood and slope: the search
    # mostly ends on it.
    last: list[tuple[np.ndarray, float, np.ndarray]] = []

    def negative(point: np.ndarray) -> tuple[float, np.ndarray]:
        if last and np.array_equal(point, last[0][0]):
            return -last[0][1] / total, -last[0][2] / total
        calls[0] += 1
        node_lengths = parameters.lengths(point)
        alpha = float(np.exp(point[count])) if with_shape else shape
        process = reversible(spectrum_, tree.size, gamma_rates(alpha, categories))
        result = evaluate(tree, data, node_lengths, process, gradient=True)
        assert result.gradient is not None
        slope = parameters.gradient(node_lengths, result.gradient)
        if with_shape:
            # d lnL / d log shape through the category rates; the rates'
            # own slope by a central difference (no likelihood needed).
            assert result.rate_slopes is not None
            step = SHAPE_STEP
            moved = (gamma_rates(alpha * np.exp(step), categories)
                     - gamma_rates(alpha * np.exp(-step), categories)) / (2 * step)
            slope = np.append(slope, float(np.dot(result.rate_slopes, moved)))
        last[:] = [(point.copy(), result.log_likelihood, slope)]
        return -result.log_likelihood / total, -slope / total

    point = parameters.logs(start)
    bounds = [(np.log(SHORTEST), np.log(LONGEST))] * count
    if with_shape:
        point = np.append(point, np.log(np.clip(shape, SHAPE_LOW, SHAPE_HIGH)))
        bounds.append((np.log(SHAPE_LOW), np.log(SHAPE_HIGH)))
    # The root's two branches are one parameter: their sum may reach twice
    # the longest branch.
    bounds[parameters.branches.index(parameters.first)] = (np.log(2 * SHORTEST),
                                                           np.log(2 * LONGEST))
    found = optimize.minimize(negative, point, jac=True, method="L-BFGS-B", bounds=bounds,
                              options={"ftol": 1e-13, "gtol": 1e-9, "maxiter": 2000})
    node_lengths = parameters.lengths(found.x)
    alpha = float(np.exp(found.x[count])) if with_shape else shape
    _, slope = negative(found.x)
    low = np.array([bound[0] for bound in bounds])
    high = np.array([bound[1] for bound in bounds])
    inside = (found.x > low + 1e-9) & (found.x < high - 1e-9)
    converged = bool(found.success) or bool(np.all(np.abs(slope[inside]) < 1e-6))
    return Fit(node_lengths, alpha if categories > 1 else None, last[0][1], converged, calls[0])
