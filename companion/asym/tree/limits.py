"""Wald limits of the d's from the observed information.

The gradient of the log-likelihood by a group's d is, by Fisher's identity,
the gradient of the M-step's Poisson log-likelihood at the expected counts
and times mapped under the same parameters. The Hessian is the forward
difference of that exact gradient (a relative error of about 1e-6 in the
variances).

For a branch with a d of its own, moving its d changes only the transition
matrices of that branch: the partials above and below it stay as they are,
so the counts at a moved d come from the branch's held likelihood
(branch.py), not from a new E-step per step. A d shared by several
branches (the foreground test) takes an E-step per step. Either way the
limits hold the other parameters at their estimates (the information of
the d alone, not profiled over the rest).
"""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np

from asym.alphabet import SIZE
from asym.tree.branch import BranchLikelihood, branch_likelihoods
from asym.tree.likelihood import Data, Spectrum
from asym.tree.mapping import branch_counts
from asym.tree.newick import Tree
from asym.tree.nonstationary import (D_LIMIT, Groups, branch_spectrum, e_step, poisson_terms,
                                     process_of)

# The forward difference's step: its error is about the step, relative; its
# rounding error about 1e-13 of the counts over the step.
FORWARD_STEP = 1e-6
OFF = 1.0 - np.eye(SIZE)


def sum_zero_basis() -> np.ndarray:
    """An orthonormal basis (20 x 19) of the d's that sum to zero."""
    centred = np.eye(SIZE) - 1.0 / SIZE
    vectors, _, _ = np.linalg.svd(centred)
    return vectors[:, :SIZE - 1]


def covariance_from_hessian(hessian: np.ndarray, groups: int) -> np.ndarray:
    """Covariance of the centred d's of `groups` groups from the Hessian
    of the log-likelihood in the free (20 per group) d's."""
    basis = np.kron(np.eye(groups), sum_zero_basis())
    return covariance_of(basis.T @ hessian @ basis, basis)


def covariance_of(reduced: np.ndarray, basis: np.ndarray) -> np.ndarray:
    """Covariance of the centred d's from the Hessian in the coordinates of
    `basis` (d = basis x)."""
    reduced = (reduced + reduced.T) / 2.0
    try:
        inverse = np.linalg.inv(-reduced)
    except np.linalg.LinAlgError:
        inverse = np.full(reduced.shape, np.nan)
    return basis @ inverse @ basis.T


def gradient(base: Spectrum, d: np.ndarray, counts: np.ndarray, times: np.ndarray
             ) -> np.ndarray:
    """The log-likelihood's gradient in a branch's d from the counts and
    times mapped at that d (Fisher's identity)."""
    exposure = times[:, None] * base.rates * OFF
    return poisson_terms(d, counts * OFF, exposure)[1]


def branch_hessian(branch: BranchLikelihood, d: np.ndarray, step: float = FORWARD_STEP
                   ) -> np.ndarray:
    """Hessian (20 x 20) of the log-likelihood in a branch's own d, from its
    held likelihood: the forward difference of the gradient, the 21 points
    in one pass over the held partials."""
    points = [d.copy()]
    for residue in range(SIZE):
        points.append(d.copy())
        points[-1][residue] += step
    spectra = [branch_spectrum(branch.base, point) for point in points]
    matrices = [spectrum_.transitions(branch.length * branch.rates) for spectrum_ in spectra]
    _, sums = branch.sums(np.array(matrices))
    slopes = []
    for point, spectrum_, matrix, summed in zip(points, spectra, matrices, sums):
        counts, times = branch_counts(spectrum_, branch.length, branch.rates, summed, matrix)
        slopes.append(gradient(branch.base, point, counts, times))
    return np.array([(slopes[1 + residue] - slopes[0]) / step for residue in range(SIZE)]).T


def branch_covariances(tree: Tree, data: Data, lengths: np.ndarray, base: Spectrum,
                       rates: np.ndarray, groups: Groups, d: np.ndarray, root: np.ndarray,
                       nodes: Sequence[int], step: float = FORWARD_STEP) -> dict[int, np.ndarray]:
    """Covariance (20 x 20) of the d of each of `nodes`, each the only
    branch of its group."""
    process = process_of(tree, base, rates, groups, d, root)
    return {node: covariance_from_hessian(branch_hessian(branch, d[groups.group[node]], step), 1)
            for node, branch in branch_likelihoods(tree, data, lengths, base, process, nodes)}


def group_covariance(tree: Tree, data: Data, lengths: np.ndarray, base: Spectrum,
                     rates: np.ndarray, groups: Groups, d: np.ndarray, root: np.ndarray,
                     wanted: Sequence[int], step: float = FORWARD_STEP,
                     mapped: tuple[np.ndarray, np.ndarray] | None = None) -> np.ndarray:
    """Joint covariance of the centred d's of the groups `wanted` (20 per
    group, in that order), from `group_hessian`."""
    return covariance_of(*group_hessian(tree, data, lengths, base, rates, groups, d, root, wanted,
                                        step, mapped))


def group_hessian(tree: Tree, data: Data, lengths: np.ndarray, base: Spectrum,
                  rates: np.ndarray, groups: Groups, d: np.ndarray, root: np.ndarray,
                  wanted: Sequence[int], step: float = FORWARD_STEP,
                  mapped: tuple[np.ndarray, np.ndarray] | None = None
                  ) -> tuple[np.ndarray, np.ndarray]:
    """(Hessian, basis): the Hessian of the log-likelihood in the centred
    d's of the groups `wanted`, in the coordinates of `basis` (20 rows per
    group, in that order; 19 orthonormal columns per group, the moves that
    keep its sum: moving every d of a group alike changes no rate). It is
    the forward difference of the gradient along each column, an E-step per
    column and one at the estimate (none when `mapped`, the counts and
    times per node mapped there, are given: a fit's last E-step)."""

    def slopes(point: np.ndarray, mapped: tuple[np.ndarray, np.ndarray] | None = None
               ) -> np.ndarray:
        if mapped is None:
            process = process_of(tree, base, rates, groups, point, root)
            _, counts, times, _ = e_step(tree, data, lengths, process)
        else:
            counts, times = mapped
        return np.concatenate([
            gradient(base, point[group], counts[groups.group == group].sum(axis=0),
                     times[groups.group == group].sum(axis=0)) for group in wanted])

    at_estimate = slopes(d, mapped)
    free = sum_zero_basis()
    basis = np.kron(np.eye(len(wanted)), free)
    moved = np.zeros(basis.shape)
    for column in range(basis.shape[1]):
        shifted = d.copy()
        shifted[wanted[column // (SIZE - 1)]] += step * free[:, column % (SIZE - 1)]
        moved[:, column] = (slopes(shifted) - at_estimate) / step
    return basis.T @ moved, basis


def wald(estimate: np.ndarray, covariance: np.ndarray, z: float = 1.959963984540054
         ) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """(se, lower, upper) per amino acid; a d held at the bound the data
    never reach, or without finite information, has open limits."""
    se = np.sqrt(np.clip(np.diag(covariance), 0.0, None))
    lower, upper = estimate - z * se, estimate + z * se
    open_ = (np.abs(estimate) >= D_LIMIT - 1e-6) | ~np.isfinite(se)
    lower[open_], upper[open_] = -np.inf, np.inf
    se[open_] = np.nan
    return se, lower, upper
