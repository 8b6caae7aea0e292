"""How much wider the limits of a branch's d are with its neighbours' d's free.

The limits of a branch's d (profile.py) hold every other branch's d at its
estimate. Where a branch's d trades against the d's of the branches that
meet it at either end, its neighbours, that makes them too narrow: near the
root of the 20 mammals they covered 91 to 94 % of 95 %. With the
neighbours' d's free the variance of the branch's d is that of the Schur
complement of the observed information H,
    V = (-H_ii + H_iN (-H_NN)^-1 H_Ni)^-1    (i the branch, N its neighbours),
against V_held = (-H_ii)^-1 with them held; each limit's distance from the
estimate is widened by sqrt(V_aa / V_held,aa), amino acid by amino acid
(the profile's shape kept, its scale that of V).

The blocks of H between neighbours come from E-steps. The groups of
branches (each a d) are coloured so that no two of one colour are
neighbours or share one; an E-step per colour and direction of d (19 per
colour, the moves that keep its sum) moves the d of every group of that
colour at once, and the change in each group's gradient (Fisher's identity,
as in limits.py) is its own block or that with the one moved neighbour it
has. Blocks between branches further apart are left out: with every block
(and the root's composition) the coverage near the root of the 20 mammals
rose by 0.2 points more (98 data sets, docs/calibration.md). The root's
composition is held: it changed none of those coverages, and beside the
d of the root's edge, which nearly trades against it, its information
taken on a part of the columns was too noisy to use. On three species,
where every lineage hangs from the root's edge, the root's composition
is half of what the full profile widens.

The widening is a property of the tree and the model more than of the
sample, so its E-steps take at most SUBSAMPLE columns, drawn without
replacement (seeded, the same on any number of workers) from the data.
On 20 species x 800,000 columns the factors from 50,000 columns were
within 0.17 % of those from all (median; 0.9 % at the 90th percentile);
the largest, of an amino acid the branch barely bounds, err most.

Usage::

    widened = neighbours.widening(tree, data, lengths, base, rates, groups, d, root, wanted)
    lower, upper = neighbours.widened_limits(d[group], lower, upper, widened[group])
"""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np

from asym.alphabet import SIZE
from asym.tree.likelihood import Data, Spectrum
from asym.tree.limits import FORWARD_STEP, gradient, group_hessian, sum_zero_basis
from asym.tree.newick import Tree
from asym.tree.nonstationary import Groups, e_step, process_of

SUBSAMPLE = 50_000
SEED = 20270104
FREE = SIZE - 1


def adjacent_groups(tree: Tree, groups: Groups) -> list[set[int]]:
    """The neighbours of each group: the groups whose branches meet one of
    its branches at either end."""
    adjacent: list[set[int]] = [set() for _ in range(groups.count)]
    for node in tree.branches:
        parent = int(tree.parent[node])
        around = [int(child) for child in tree.children[node]]
        around += [int(other) for other in tree.children[parent] if other != node]
        if parent:
            around.append(parent)
        own = int(groups.group[node])
        for other in around:
            group = int(groups.group[other])
            if group != own:
                adjacent[own].add(group)
                adjacent[group].add(own)
    return adjacent


def colouring(adjacent: list[set[int]]) -> list[int]:
    """A colour per group, no two groups of one colour neighbours or
    sharing a neighbour: by DSATUR (Brelaz 1979), each time the group
    whose reach (neighbours and theirs) already holds the most colours
    takes the first colour free there. A branch and its four neighbours
    need five; DSATUR found five on every tree tried (the mammals, random
    trees of 20 to 100 species), one fewer than taking the groups in order
    of their neighbours."""
    count = len(adjacent)
    reach = [set().union(adjacent[group], *(adjacent[other] for other in adjacent[group]))
             - {group} for group in range(count)]
    colour = [-1] * count
    for _ in range(count):
        group = max((g for g in range(count) if colour[g] < 0),
                    key=lambda g: (len({colour[h] for h in reach[g]} - {-1}), len(reach[g]), -g))
        taken = {colour[other] for other in reach[group]}
        colour[group] = next(c for c in range(count) if c not in taken)
    return colour


def subsample(data: Data, columns: int = SUBSAMPLE, seed: int = SEED) -> Data:
    """`columns` of the data's columns drawn without replacement, as
    patterns and weights; all of them when there are no more."""
    weights = np.rint(data.weights).astype(np.int64)
    if weights.sum() <= columns:
        return data
    drawn = np.random.default_rng(seed).multivariate_hypergeometric(weights, columns)
    kept = drawn > 0
    return Data(data.codes[kept], drawn[kept].astype(np.float64))


def adjacent_hessian(tree: Tree, data: Data, lengths: np.ndarray, base: Spectrum,
                     rates: np.ndarray, groups: Groups, d: np.ndarray, root: np.ndarray,
                     adjacent: list[set[int]], step: float = FORWARD_STEP
                     ) -> dict[tuple[int, int], np.ndarray]:
    """The blocks (19 x 19, in the coordinates of sum_zero_basis) of the
    log-likelihood's Hessian in the d's, (g, g) and (g, h) for neighbours
    g, h: d gradient of g / d coordinates of h, by forward differences of
    the exact gradient."""
    free = sum_zero_basis()

    def slopes(point: np.ndarray) -> np.ndarray:
        process = process_of(tree, base, rates, groups, point, root)
        _, counts, times, _ = e_step(tree, data, lengths, process)
        return np.array([gradient(base, point[group], counts[groups.group == group].sum(axis=0),
                                  times[groups.group == group].sum(axis=0))
                         for group in range(groups.count)]) @ free

    colour = colouring(adjacent)
    at_estimate = slopes(d)
    measured: dict[tuple[int, int], np.ndarray] = {}
    for shade in range(max(colour) + 1):
        moved_groups = [group for group in range(groups.count) if colour[group] == shade]
        for column in range(FREE):
            shifted = d.copy()
            shifted[moved_groups] += step * free[:, column]
            change = (slopes(shifted) - at_estimate) / step
            for moved in moved_groups:
                for group in [moved, *adjacent[moved]]:
                    measured.setdefault((group, moved), np.zeros((FREE, FREE)))[:, column] = \
                        change[group]
    # Each block between neighbours is measured from both sides: the mean
    # of the two is the symmetric Hessian's.
    return {(g, h): (block + measured[(h, g)].T) / 2.0 for (g, h), block in measured.items()}


def widening(tree: Tree, data: Data, lengths: np.ndarray, base: Spectrum, rates: np.ndarray,
             groups: Groups, d: np.ndarray, root: np.ndarray, wanted: Sequence[int],
             columns: int = SUBSAMPLE) -> np.ndarray:
    """Per group and amino acid (groups x 20) the factor sqrt(V_aa / V_held,aa)
    by which its neighbours (adjacent_groups) widen the limits of the
    d of each `wanted` group (1 for the others): at least 1, inf where the
    information with them free does not bound the d.

    Where the information from the coloured E-steps leaves a group's d
    unbounded with its neighbours free, their blocks are taken again with
    each of them moved alone (limits.group_hessian, 19 E-steps a group):
    what groups further away add to a coloured E-step can outweigh the
    least information of a short branch (in 5 of 400 data sets of the
    null on the mammals, 3,000 and 12,000 columns; each bounded when taken
    again)."""
    adjacent = adjacent_groups(tree, groups)
    drawn = subsample(data, columns)
    blocks = adjacent_hessian(tree, drawn, lengths, base, rates, groups, d, root, adjacent)
    free = sum_zero_basis()
    factors = np.ones((groups.count, SIZE))
    for group in sorted(set(wanted)):
        around = sorted(adjacent[group])
        if not around:
            continue
        joint = -np.block([[blocks.get((g, h), np.zeros((FREE, FREE))) for h in [group, *around]]
                           for g in [group, *around]])
        free_information = _schur(joint)
        if not np.linalg.eigvalsh(free_information)[0] > 0:
            hessian, _ = group_hessian(tree, drawn, lengths, base, rates, groups, d, root,
                                       [group, *around])
            joint = -(hessian + hessian.T) / 2.0
            free_information = _schur(joint)
        factors[group] = _factor(free @ _inverse(joint[:FREE, :FREE]) @ free.T,
                                 free @ _inverse(free_information) @ free.T)
    return factors


def _schur(joint: np.ndarray) -> np.ndarray:
    """The information of the first group's d with the others free, from
    the information of all (the first 19 rows and columns the group's)."""
    own, coupling, among = joint[:FREE, :FREE], joint[:FREE, FREE:], joint[FREE:, FREE:]
    return own - coupling @ _concave_inverse(among) @ coupling.T


def _concave_inverse(information: np.ndarray) -> np.ndarray:
    """The inverse of the neighbours' information on the directions where
    the log-likelihood curves down; those where it does not (the d of the
    root's edge, which nearly trades against the root's composition, can
    lie on a ridge where the EM stopped) are held."""
    values, vectors = np.linalg.eigh((information + information.T) / 2.0)
    kept = values > 1e-8 * values.max()
    return (vectors[:, kept] / values[kept]) @ vectors[:, kept].T


def _inverse(information: np.ndarray) -> np.ndarray:
    try:
        return np.linalg.inv((information + information.T) / 2.0)
    except np.linalg.LinAlgError:
        return np.full(information.shape, np.nan)


def _factor(held: np.ndarray, free: np.ndarray) -> np.ndarray:
    """sqrt(free / held variance): 1 where the held variance is not a
    positive number (the d at its bound, whose limits are open), inf where
    the free one is not (the neighbours leave the d unbounded)."""
    held_variance, free_variance = np.diag(held), np.diag(free)
    factor = np.ones(len(held_variance))
    positive = held_variance > 0
    with np.errstate(invalid="ignore"):
        factor[positive] = np.sqrt(free_variance[positive] / held_variance[positive])
    factor[positive & ~(free_variance > 0)] = np.inf
    return np.maximum(factor, 1.0)


def widened_limits(estimate: np.ndarray, lower: np.ndarray, upper: np.ndarray,
                   factor: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Limits with their distances from the estimate multiplied by `factor`
    (an open limit stays open)."""
    with np.errstate(invalid="ignore"):
        widened_lower = np.where(np.isfinite(lower), estimate - (estimate - lower) * factor,
                                 lower)
        widened_upper = np.where(np.isfinite(upper), estimate + (upper - estimate) * factor,
                                 upper)
    widened_lower[np.isnan(widened_lower) | (factor == np.inf)] = -np.inf
    widened_upper[np.isnan(widened_upper) | (factor == np.inf)] = np.inf
    return widened_lower, widened_upper
