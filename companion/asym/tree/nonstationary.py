"""The directional model: on every branch the rate a -> b is
R_ab pi_b exp((d_b - d_a) / 2), with R the exchangeabilities and pi the +F
frequencies of the reversible model, and the root has a composition of its
own.

Each branch's rate matrix is reversible with pi exp(d) (normalised), the
composition the branch pulls toward, so the likelihood's eigen machinery
serves it unchanged; the model as a whole is not stationary. Its d's are
fitted by EM: the E-step maps the expected counts N_ab and the expected
(rate-weighted) times T_a in each residue on every branch under the
current model (mapping.py); the M-step is, per group of branches sharing a
d, the Poisson regression of the counts on d,
    N_ab ~ Poisson(T_a R_ab pi_b exp((d_b - d_a) / 2)),
and the root composition is the expected count of the root's states. At
convergence the d's are maximum-likelihood estimates and the counts are
mapped under a model that keeps the direction.

A d is fixed only up to a constant: every d here sums to zero over the
twenty amino acids. The two branches at the root are one edge of the
unrooted tree: they share one d. Branch lengths and the gamma shape stay
those of the reversible fit.
"""

from __future__ import annotations

from collections.abc import Callable, Sequence
from dataclasses import dataclass

import numpy as np

from asym.alphabet import SIZE
from asym.tree.likelihood import Data, Process, Spectrum, evaluate, spectrum
from asym.tree.mapping import map_tree
from asym.tree.newick import Tree

# A d further than this from zero is a residue the data say (next to)
# nothing about; it is held there.
D_LIMIT = 15.0
MAX_NEWTON = 100
MAX_ITERATIONS = 2000
# EM stops when an iteration gains less log-likelihood than this.
TOLERANCE = 1e-7


@dataclass
class Groups:
    """Which d each branch takes: group[node] (the root's entry is -1)."""

    group: np.ndarray
    count: int

    @classmethod
    def per_branch(cls, tree: Tree) -> "Groups":
        """A d per branch, the two at the root sharing one."""
        group = np.full(tree.size, -1)
        first, second = tree.children[0]
        group[first] = group[second] = 0
        number = 1
        for node in tree.branches:
            if node not in (first, second):
                group[node] = number
                number += 1
        return cls(group, number)

    @classmethod
    def labelled(cls, tree: Tree, labels: Sequence[int]) -> "Groups":
        """Groups from one label per node (the root's ignored): equal labels
        share a d; the root's two branches keep a d of their own."""
        first, second = tree.children[0]
        group = np.full(tree.size, -1)
        group[first] = group[second] = 0
        names: dict[int, int] = {}
        for node in tree.branches:
            if node not in (first, second):
                group[node] = names.setdefault(labels[node], len(names) + 1)
        return cls(group, len(names) + 1)


@dataclass
class Fit:
    d: np.ndarray               # groups x 20, each row summing to 0
    root: np.ndarray            # composition at the root
    log_likelihood: float
    iterations: int
    converged: bool
    counts: np.ndarray          # nodes x 20 x 20 under the fitted model
    times: np.ndarray           # nodes x 20


def branch_spectrum(base: Spectrum, d: np.ndarray) -> Spectrum:
    """The rate matrix R_ab pi_b exp((d_b - d_a) / 2) of a branch, from the
    reversible model's R pi."""
    rates = base.rates * np.exp((d[None, :] - d[:, None]) / 2.0)
    np.fill_diagonal(rates, 0.0)
    np.fill_diagonal(rates, -rates.sum(axis=1))
    pull = base.stationary * np.exp(d - d.max())
    return spectrum(rates, pull / pull.sum())


def process_of(tree: Tree, base: Spectrum, rates: np.ndarray, groups: Groups, d: np.ndarray,
               root: np.ndarray) -> Process:
    spectra = [branch_spectrum(base, d[number]) for number in range(groups.count)]
    per_node = [spectra[max(groups.group[node], 0)] for node in range(tree.size)]
    return Process(per_node, root, rates)


def e_step(tree: Tree, data: Data, lengths: np.ndarray, process: Process
           ) -> tuple[float, np.ndarray, np.ndarray, np.ndarray]:
    """(log-likelihood, counts per node, times per node, expected root states)."""
    found = map_tree(tree, data, lengths, process)
    return found.log_likelihood, found.counts, found.times, found.root_states


def poisson_terms(d: np.ndarray, counts: np.ndarray, exposure: np.ndarray
               ) -> tuple[float, np.ndarray, np.ndarray]:
    """The Poisson log-likelihood in d (constants left out), its gradient and
    Hessian; `exposure` is T_a R_ab pi_b, both off the diagonal."""
    means = exposure * np.exp((d[None, :] - d[:, None]) / 2.0)
    value = float(np.sum(counts * (d[None, :] - d[:, None]) / 2.0) - means.sum())
    residual = counts - means
    gradient = (residual.sum(axis=0) - residual.sum(axis=1)) / 2.0
    joined = means + means.T
    hessian = -(np.diag(joined.sum(axis=1)) - joined) / 4.0
    return value, gradient, hessian


def m_step(counts: np.ndarray, times: np.ndarray, base_rates: np.ndarray,
           start: np.ndarray, fixed: tuple[int, float] | None = None) -> np.ndarray:
    """The d of maximum Poisson likelihood for summed counts and times; with
    `fixed` = (a, value), the maximum with d[a] held at value (a profile)."""
    off = 1.0 - np.eye(SIZE)
    observed = counts * off
    exposure = times[:, None] * base_rates * off
    basis = None if fixed is None else held_basis(fixed[0])

    def solve(gradient: np.ndarray, hessian: np.ndarray) -> np.ndarray:
        if basis is None:
            # The Hessian is singular along d + constant: fixed by adding that direction.
            step = np.linalg.solve(-hessian + np.ones((SIZE, SIZE)) / SIZE, gradient)
            return step - step.mean()
        return basis @ np.linalg.solve(basis.T @ -hessian @ basis, basis.T @ gradient)

    return newton_maximum(lambda d: poisson_terms(d, observed, exposure), solve,
                          lambda d: placed(d, fixed), start)


def newton_maximum(terms: Callable[[np.ndarray], tuple[float, np.ndarray, np.ndarray]],
                   solve: Callable[[np.ndarray, np.ndarray], np.ndarray],
                   place: Callable[[np.ndarray], np.ndarray], start: np.ndarray) -> np.ndarray:
    """The maximum of a concave `terms` (value, gradient, Hessian) by Newton
    steps `solve`(gradient, Hessian), each at most 5 in any d and halved
    until it does not lose, every point moved by `place` onto the
    constraints (and first clipped to +-D_LIMIT)."""
    d = place(start)
    value, gradient, hessian = terms(d)
    for _ in range(MAX_NEWTON):
        step = solve(gradient, hessian)
        largest = np.abs(step).max()
        if largest > 5.0:
            step *= 5.0 / largest
        for _ in range(50):
            trial = place(np.clip(d + step, -D_LIMIT, D_LIMIT))
            trial_value, trial_gradient, trial_hessian = terms(trial)
            if trial_value >= value - 1e-12:
                break
            step /= 2.0
        else:
            break
        gained = trial_value - value
        d, value, gradient, hessian = trial, trial_value, trial_gradient, trial_hessian
        if gained < 1e-12 and np.abs(step).max() < 1e-10:
            break
    return d


def placed(d: np.ndarray, fixed: tuple[int, float] | None) -> np.ndarray:
    """d moved to sum to zero; with `fixed` = (a, value) also to d[a] =
    value, the other d's shifted alike."""
    moved = d - d.mean()
    if fixed is not None:
        held, value = fixed
        moved[np.arange(SIZE) != held] += (moved[held] - value) / (SIZE - 1)
        moved[held] = value
    return moved


def held_basis(held: int) -> np.ndarray:
    """An orthonormal basis (20 x 18) of the moves of d that keep its sum
    and d[held]."""
    basis = np.zeros((SIZE, SIZE - 2))
    centred = np.eye(SIZE - 1) - 1.0 / (SIZE - 1)
    basis[np.arange(SIZE) != held] = np.linalg.svd(centred)[0][:, :SIZE - 2]
    return basis


def _m_steps(groups: Groups, base: Spectrum, d: np.ndarray, root: np.ndarray, counts: np.ndarray,
             times: np.ndarray, root_states: np.ndarray, free_root: bool
             ) -> tuple[np.ndarray, np.ndarray]:
    updated = d.copy()
    for number in range(groups.count):
        members = groups.group == number
        updated[number] = m_step(counts[members].sum(axis=0), times[members].sum(axis=0),
                                 base.rates, d[number])
    if free_root:
        root = np.maximum(root_states / root_states.sum(), 1e-12)
        root = root / root.sum()
    return updated, root


def start_from(fitted: Fit, groups: Groups, base: Spectrum) -> np.ndarray:
    """A start for the d's of `groups` from a fit of finer groups: per
    group, the M-step at the counts and times mapped under that fit, summed
    over the group's branches. Where the finer fit's d's agree this is
    their maximum; where they differ it is the EM step from them."""
    return np.array([m_step(fitted.counts[groups.group == number].sum(axis=0),
                            fitted.times[groups.group == number].sum(axis=0), base.rates,
                            np.zeros(SIZE)) for number in range(groups.count)])


def fit(tree: Tree, data: Data, lengths: np.ndarray, base: Spectrum, rates: np.ndarray,
        groups: Groups, free_root: bool = True, start: np.ndarray | None = None,
        tolerance: float = TOLERANCE, max_iterations: int = MAX_ITERATIONS,
        accelerate: bool = True, start_root: np.ndarray | None = None) -> Fit:
    """The d of every group (and the root composition when `free_root`) by EM,
    from `start` and `start_root` (default: every d 0, the root at pi).

    With `accelerate`, two EM steps at a time are extrapolated (SQUAREM,
    Varadhan & Roland 2008, step length -|r|/|v|, at most -1), the root's
    composition on a log scale; the extrapolated point is kept only when
    its likelihood is at least that after the first of the two steps, so
    the likelihood never falls, as in plain EM."""
    d = np.zeros((groups.count, SIZE)) if start is None else np.array(start, dtype=np.float64)
    root = base.stationary.copy() if start_root is None or not free_root else start_root.copy()
    previous = -np.inf
    converged = False
    iterations = 0

    def step(d: np.ndarray, root: np.ndarray
             ) -> tuple[float, np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
        process = process_of(tree, base, rates, groups, d, root)
        value, counts, times, root_states = e_step(tree, data, lengths, process)
        moved, moved_root = _m_steps(groups, base, d, root, counts, times, root_states,
                                     free_root)
        return value, counts, times, moved, moved_root

    while True:
        value, counts, times, moved, moved_root = step(d, root)
        if value - previous < tolerance or iterations >= max_iterations:
            converged = value - previous < tolerance
            break
        previous = value
        iterations += 1
        if not accelerate:
            d, root = moved, moved_root
            continue
        second_value, _, _, twice, twice_root = step(moved, moved_root)
        iterations += 1
        first = np.concatenate([d.ravel(), np.log(root)])
        one = np.concatenate([moved.ravel(), np.log(moved_root)])
        two = np.concatenate([twice.ravel(), np.log(twice_root)])
        r, v = one - first, two - 2 * one + first
        d, root = twice, twice_root
        if not np.linalg.norm(v) > 0:
            continue
        alpha = min(-float(np.linalg.norm(r) / np.linalg.norm(v)), -1.0)
        point = first - 2 * alpha * r + alpha ** 2 * v
        trial = np.clip(point[:-SIZE].reshape(d.shape), -D_LIMIT, D_LIMIT)
        trial -= trial.mean(axis=1, keepdims=True)
        trial_root = root
        if free_root:
            logs = point[-SIZE:]
            trial_root = np.maximum(np.exp(logs - logs.max()), 1e-12)
            trial_root /= trial_root.sum()
        if log_likelihood(tree, data, lengths, base, rates, groups, trial,
                          trial_root) >= second_value:
            d, root = trial, trial_root
    return Fit(d, root, value, iterations, converged, counts, times)


def log_likelihood(tree: Tree, data: Data, lengths: np.ndarray, base: Spectrum,
                   rates: np.ndarray, groups: Groups, d: np.ndarray, root: np.ndarray) -> float:
    process = process_of(tree, base, rates, groups, d, root)
    return evaluate(tree, data, lengths, process).log_likelihood
