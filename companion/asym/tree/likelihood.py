"""The likelihood of the tree by pruning, over site patterns and discrete
gamma rate categories at once.

Each branch has its own reversible rate matrix (the same one everywhere
under the reversible model; one per branch under the directional model),
kept as the eigen-decomposition of its symmetrised form, and the root its
own composition. One sweep down the tree gives the partial likelihoods
below every node; a sweep up gives, for every branch, the likelihood of
everything outside the subtree below it as a function of the state at the
branch's upper end. From the two come the log-likelihood, its derivative
by every branch length, the node marginals, and the sums over patterns of
the outer products that the expected counts need (mapping.py).

Partials are rescaled per pattern at every node (the same factor for all
rate categories), so a ratio per pattern needs no scale and a tree of
hundreds of species does not underflow. Patterns are taken in blocks to
keep memory bounded.

The sweeps run in C++ (the asym_native extension, companion/native/) when
it is built, else in NumPy here; marginals, visitors and kept partials
always run here.
In C++ they go over the classes of patterns that share a partial
(classes.py), the sums coming from the adjoint of the pruning, unless the
sums per gene of several genes at once are asked: those go pattern by
pattern.
"""

from __future__ import annotations

from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from asym.alphabet import SIZE
from asym.runtime.parallel import default_workers
from asym.tree.classes import ClassTree, class_tree
from asym.tree.newick import Tree
from asym.tree.sites import STATES, TIPS

try:
    import asym_native
    NATIVE: Any = asym_native
except ImportError:
    NATIVE = None

# Patterns per block of the sweeps: the partials of a block take about
# nodes x categories x BLOCK x 20 x 8 bytes.
BLOCK = 2048
# Patterns per block of the C++ sweeps, which take one pattern at a time;
# for the sums per gene each thread keeps a block's partials at every node.
NATIVE_BLOCK = 256
# Classes per block of the C++ sweeps over classes of patterns.
CLASS_BLOCK = 512


@dataclass
class Spectrum:
    """A reversible rate matrix Q = left diag(values) right, with its
    stationary distribution."""

    stationary: np.ndarray
    left: np.ndarray
    values: np.ndarray
    right: np.ndarray

    def transitions(self, times: np.ndarray) -> np.ndarray:
        """exp(Q t) for every t of `times`: (times, 20, 20)."""
        return (self.left[None, :, :] * np.exp(np.outer(times, self.values))[:, None, :]) \
            @ self.right

    def slopes(self, times: np.ndarray) -> np.ndarray:
        """Q exp(Q t) for every t of `times`."""
        grown = np.exp(np.outer(times, self.values)) * self.values[None, :]
        return (self.left[None, :, :] * grown[:, None, :]) @ self.right

    @property
    def rates(self) -> np.ndarray:
        return (self.left * self.values[None, :]) @ self.right


def spectrum(rates: np.ndarray, stationary: np.ndarray) -> Spectrum:
    """The decomposition of a rate matrix reversible with `stationary`
    (stationary_a Q_ab symmetric)."""
    from scipy import linalg

    root = np.sqrt(stationary)
    symmetric = rates * root[:, None] / root[None, :]
    values, vectors = linalg.eigh((symmetric + symmetric.T) / 2.0)
    return Spectrum(np.asarray(stationary, dtype=np.float64), vectors / root[:, None], values,
                    vectors.T * root[None, :])


def gamma_rates(shape: float, categories: int) -> np.ndarray:
    """The mean rate of each of `categories` equally likely categories of a
    gamma distribution of mean 1 (Yang 1994's means, as IQ-TREE's +G)."""
    if categories <= 1:
        return np.ones(1)
    from scipy import special

    cuts = special.gammaincinv(shape, np.arange(1, categories) / categories)
    below = np.concatenate(([0.0], special.gammainc(shape + 1.0, cuts), [1.0]))
    return categories * np.diff(below)


@dataclass
class Process:
    """What the likelihood needs besides the tree and its lengths."""

    spectra: Sequence[Spectrum]   # one per node (the root's is not used)
    root: np.ndarray              # composition at the root
    rates: np.ndarray             # rate of each gamma category

    @property
    def shared(self) -> bool:
        return all(one is self.spectra[0] for one in self.spectra)


def reversible(spectrum_: Spectrum, nodes: int, rates: np.ndarray) -> Process:
    return Process([spectrum_] * nodes, spectrum_.stationary, rates)


@dataclass
class Data:
    """Site patterns, one column per leaf in the order of tree.leaves."""

    codes: np.ndarray
    weights: np.ndarray
    # The patterns' classes on each tree they are taken on, made when first needed.
    layouts: dict[bytes, ClassTree] = field(default_factory=dict, repr=False, compare=False)

    def class_tree(self, tree: Tree) -> ClassTree:
        key = np.asarray(tree.parent, dtype=np.int64).tobytes() + \
            np.asarray(tree.leaves, dtype=np.int64).tobytes()
        if key not in self.layouts:
            self.layouts[key] = class_tree(tree, self.codes)
        return self.layouts[key]


Visitor = Callable[[int, np.ndarray, np.ndarray, np.ndarray], None]


@dataclass
class Evaluation:
    log_likelihood: float
    site_log_likelihoods: np.ndarray            # per pattern
    gradient: np.ndarray | None = None          # d lnL / d length, per node
    sums: np.ndarray | None = None              # nodes x categories x 20 x 20
    marginals: np.ndarray | None = None         # nodes x patterns x 20
    gene_sums: np.ndarray | None = None         # genes x nodes x categories x 20 x 20
    root_states: np.ndarray | None = None       # expected count of each state at the root
    rate_slopes: np.ndarray | None = None       # d lnL / d rate of each gamma category
    kept_outside: np.ndarray | None = None      # kept branches x categories x patterns x 20
    kept_down: np.ndarray | None = None         # the same, below the branch


def transitions(tree: Tree, lengths: np.ndarray, process: Process, slopes: bool = False
                ) -> np.ndarray:
    """P (or dP/dt) of every branch and category: nodes x categories x 20 x 20;
    the root's entry is the identity."""
    categories = len(process.rates)
    result = np.empty((tree.size, categories, SIZE, SIZE))
    result[0] = np.eye(SIZE)
    times = np.outer(lengths[1:], process.rates).ravel()
    if process.shared:
        matrices = (process.spectra[0].slopes(times) if slopes
                    else process.spectra[0].transitions(times))
        result[1:] = matrices.reshape(tree.size - 1, categories, SIZE, SIZE)
    else:
        for node in range(1, tree.size):
            spectrum_ = process.spectra[node]
            branch_times = lengths[node] * process.rates
            result[node] = (spectrum_.slopes(branch_times) if slopes
                            else spectrum_.transitions(branch_times))
    if slopes:
        # d/dt exp(Q r t) = r Q exp(Q r t)
        result[1:] *= process.rates[None, :, None, None]
    return result


def evaluate(tree: Tree, data: Data, lengths: np.ndarray, process: Process,
             gradient: bool = False, sums: bool = False, marginals: bool = False,
             gene_matrix: Any = None, visit: Visitor | None = None,
             keep: Sequence[int] = (), threads: int | None = None,
             matrices: np.ndarray | None = None) -> Evaluation:
    """The log-likelihood and, as asked, its gradient by branch length, the
    per-branch sums of outer products, the node marginals, the sums per
    gene for the genes whose pattern counts are the rows of `gene_matrix`
    (sparse, genes x patterns), and the partials at both ends of the
    branches above the nodes `keep` (the one outside divided by the
    pattern's likelihood in its scale). `visit(node, outside, down, weights)` is
    called on every branch of every block of patterns, with the partials at
    both ends of the branch and the patterns' weights divided by their
    likelihood in the partials' scale (what a sum of posteriors takes).
    `threads` share the C++ sweeps (default: the worker count); the numbers
    do not depend on it. `matrices` are transitions(tree, lengths, process)
    when already at hand."""
    if matrices is None:
        matrices = transitions(tree, lengths, process)
    derivatives = transitions(tree, lengths, process, slopes=True) if gradient else None
    categories = len(process.rates)
    count = len(data.weights)
    up = (gradient or sums or marginals or gene_matrix is not None or visit is not None
          or len(keep) > 0)
    kept_shape = (len(keep), categories, count, SIZE)
    found = _Sweeps(
        np.empty(count),
        np.zeros((tree.size, categories)) if gradient else None,
        np.zeros((tree.size, categories, SIZE, SIZE)) if sums else None,
        np.zeros((tree.size, count, SIZE)) if marginals else None,
        (np.zeros((gene_matrix.shape[0], tree.size, categories, SIZE, SIZE))
         if gene_matrix is not None else None),
        np.zeros(SIZE) if up else None,
        np.full(tree.size, -1, dtype=np.int64), np.zeros(kept_shape) if keep else None,
        np.zeros(kept_shape) if keep else None)
    found.kept_slot[list(keep)] = np.arange(len(keep))
    if NATIVE is not None and not marginals and visit is None and not keep:
        if gene_matrix is None and count:
            _class_sweeps(tree, data, matrices, derivatives, process.root, found,
                          threads or default_workers())
        else:
            _native_sweeps(tree, data, matrices, derivatives, process.root, gene_matrix, found,
                           threads or default_workers())
    else:
        _numpy_sweeps(tree, data, matrices, derivatives, process.root, gene_matrix, visit,
                      found)
    rate_slopes = None
    if found.gradient is not None:
        # exp(Q r t): d/dr = (t / r) d/dt, category by category.
        rate_slopes = (lengths[:, None] * found.gradient).sum(axis=0) / process.rates
    return Evaluation(float(np.dot(data.weights, found.site)), found.site,
                      None if found.gradient is None else found.gradient.sum(axis=1),
                      found.sums, found.marginals, found.gene_sums, found.root_states,
                      rate_slopes, found.kept_outside, found.kept_down)


@dataclass
class _Sweeps:
    """What the sweeps fill: the log-likelihood per pattern and, those not
    None, the sums over patterns."""

    site: np.ndarray
    gradient: np.ndarray | None          # d lnL / d length, per node and category
    sums: np.ndarray | None
    marginals: np.ndarray | None
    gene_sums: np.ndarray | None
    root_states: np.ndarray | None
    kept_slot: np.ndarray                # per node, its place among the kept, or -1
    kept_outside: np.ndarray | None
    kept_down: np.ndarray | None


def _child_arrays(tree: Tree) -> tuple[np.ndarray, np.ndarray]:
    child_offsets = np.zeros(tree.size + 1, dtype=np.int64)
    child_offsets[1:] = np.cumsum([len(below) for below in tree.children])
    child_list = np.array([child for below in tree.children for child in below], dtype=np.int64)
    return child_offsets, child_list


def _checked_codes(data: Data) -> np.ndarray:
    codes = np.ascontiguousarray(data.codes, dtype=np.uint8)
    if codes.size and int(codes.max()) >= STATES:
        raise ValueError(f"state code {int(codes.max())} out of range")
    return codes


def _class_sweeps(tree: Tree, data: Data, matrices: np.ndarray, derivatives: np.ndarray | None,
                  root: np.ndarray, found: _Sweeps, threads: int) -> None:
    _checked_codes(data)
    layout = data.class_tree(tree)
    child_offsets, child_list = _child_arrays(tree)
    site = np.zeros(layout.root_classes)
    root_weights = np.bincount(layout.root_class, weights=data.weights,
                               minlength=layout.root_classes)
    NATIVE.evaluate_classes(child_offsets, child_list, layout.class_offsets, layout.class_code,
                            layout.link_offsets, layout.child_class, layout.parent_offsets,
                            layout.parent_list, root_weights, TIPS, matrices, derivatives,
                            np.ascontiguousarray(root, dtype=np.float64), site, found.gradient,
                            found.sums, found.root_states, threads, CLASS_BLOCK)
    found.site[:] = site[layout.root_class]


def _native_sweeps(tree: Tree, data: Data, matrices: np.ndarray, derivatives: np.ndarray | None,
                   root: np.ndarray, gene_matrix: Any, found: _Sweeps, threads: int) -> None:
    codes = _checked_codes(data)
    leaf_column = np.full(tree.size, -1, dtype=np.int64)
    leaf_column[tree.leaves] = np.arange(len(tree.leaves))
    child_offsets, child_list = _child_arrays(tree)
    by_pattern = None
    if gene_matrix is not None:
        from scipy import sparse

        by_pattern = sparse.csc_matrix(gene_matrix, dtype=np.float64)
        by_pattern.sort_indices()
    NATIVE.evaluate(child_offsets, child_list, leaf_column, codes,
                    np.ascontiguousarray(data.weights, dtype=np.float64), TIPS, matrices,
                    derivatives, np.ascontiguousarray(root, dtype=np.float64),
                    None if by_pattern is None else by_pattern.indptr.astype(np.int64),
                    None if by_pattern is None else by_pattern.indices.astype(np.int64),
                    None if by_pattern is None else by_pattern.data,
                    found.site, found.gradient, found.sums, found.root_states, found.gene_sums,
                    threads, NATIVE_BLOCK)


def _numpy_sweeps(tree: Tree, data: Data, matrices: np.ndarray, derivatives: np.ndarray | None,
                  root: np.ndarray, gene_matrix: Any, visit: Visitor | None, found: _Sweeps
                  ) -> None:
    categories = matrices.shape[1]
    weights_k = np.full(categories, 1.0 / categories)
    leaf_column = {node: column for column, node in enumerate(tree.leaves)}
    count = len(data.weights)
    for start in range(0, count, BLOCK):
        block = slice(start, min(start + BLOCK, count))
        codes = data.codes[block]
        pattern_weights = data.weights[block]
        down, lifted, scale = _down(tree, codes, leaf_column, matrices)
        at_root = down[0] @ root                              # categories x patterns
        found.site[block] = np.log(weights_k @ at_root) + scale
        if found.root_states is None:
            continue
        root_joint = np.einsum("k,a,kpa->pa", weights_k, root, down[0])
        root_posterior = root_joint / root_joint.sum(axis=1, keepdims=True)
        found.root_states += pattern_weights @ root_posterior
        for node, outside in _up(tree, down, lifted, matrices, root):
            # outside: categories x patterns x 20, the states at the upper end
            # of the branch above `node`; down[node] the states at its lower end.
            here = np.einsum("k,kpa,kpa->p", weights_k, outside, lifted[node])
            coefficient = pattern_weights / here
            if found.gradient is not None and derivatives is not None:
                slope = down[node] @ np.transpose(derivatives[node], (0, 2, 1))
                found.gradient[node] += np.einsum("k,kpa,kpa,p->k", weights_k, outside, slope,
                                                  coefficient)
            if found.sums is not None:
                scaled = outside * coefficient[None, :, None]
                found.sums[node] += np.transpose(scaled, (0, 2, 1)) @ down[node]
            if visit is not None:
                visit(node, outside, down[node], coefficient)
            if found.kept_outside is not None and found.kept_down is not None \
                    and found.kept_slot[node] >= 0:
                found.kept_outside[found.kept_slot[node], :, block] = \
                    outside / here[None, :, None]
                found.kept_down[found.kept_slot[node], :, block] = down[node]
            if found.gene_sums is not None:
                scaled = outside / here[None, :, None]
                outer = np.einsum("kpa,kpb->pkab", scaled, down[node]).reshape(len(here), -1)
                found.gene_sums[:, node] += np.asarray(gene_matrix[:, block] @ outer).reshape(
                    found.gene_sums.shape[0], categories, SIZE, SIZE)
            if found.marginals is not None and tree.children[node]:
                above = outside @ matrices[node]
                joint = np.einsum("k,kpa,kpa->pa", weights_k, above, down[node])
                found.marginals[node, block] = joint / joint.sum(axis=1, keepdims=True)
        if found.marginals is not None:
            found.marginals[0, block] = root_posterior


def release_class_storage() -> None:
    """Gives back the storage the C++ sweeps over classes keep from call to
    call (as much as a few hundred bytes per class of every node): for work
    that makes no such sweep for a while and needs the memory."""
    if NATIVE is not None:
        NATIVE.release_class_storage()


def branch_sums(outside: np.ndarray, down: np.ndarray, class_of: np.ndarray | None,
                weights: np.ndarray, matrices: np.ndarray, threads: int | None = None
                ) -> tuple[np.ndarray, np.ndarray]:
    """One branch, with its partials outside held per pattern (patterns x
    categories x 20) and below per class (classes x categories x 20), at
    each of several sets of its transition matrices (sets x categories x
    20 x 20): the log-likelihood up to a constant (sum of weights x log L
    per pattern) and the sums of outer products (sets x categories x 20 x
    20), the patterns weighted by weights / L. `class_of` is each pattern's
    class below, ascending (None: class p is pattern p)."""
    if NATIVE is not None:
        found: tuple[np.ndarray, np.ndarray] = NATIVE.branch_sums(
            outside, down,
            None if class_of is None else np.ascontiguousarray(class_of, dtype=np.int64),
            weights, matrices, threads or default_workers(), NATIVE_BLOCK)
        return found
    weight = 1.0 / outside.shape[1]
    logs = np.empty(len(matrices))
    sums = np.empty(matrices.shape)
    index = np.arange(len(weights)) if class_of is None else class_of
    for number, matrix in enumerate(matrices):
        lifted = np.einsum("kab,ckb->cka", matrix, down)[index]
        there = weight * np.einsum("pka,pka->p", outside, lifted)
        buckets = np.zeros(down.shape)
        np.add.at(buckets, index, outside * (weights / there)[:, None, None])
        sums[number] = np.einsum("cka,ckb->kab", buckets, down)
        logs[number] = weights @ np.log(there)
    return logs, sums


def _down(tree: Tree, codes: np.ndarray, leaf_column: dict[int, int], matrices: np.ndarray
          ) -> tuple[list[np.ndarray], list[np.ndarray], np.ndarray]:
    """Partials below every node (scaled), each lifted to the upper end of
    its branch, and the log of the scale factors taken out."""
    categories = matrices.shape[1]
    patterns = len(codes)
    down: list[np.ndarray] = [np.empty(0)] * tree.size
    lifted: list[np.ndarray] = [np.empty(0)] * tree.size
    scale = np.zeros(patterns)
    for node in tree.postorder:
        if not tree.children[node]:
            tips = TIPS[codes[:, leaf_column[node]]]
            down[node] = np.broadcast_to(tips, (categories, patterns, SIZE))
            # One product per category on the contiguous tips, not on the broadcast.
            lifted[node] = tips @ np.transpose(matrices[node], (0, 2, 1))
            continue
        else:
            partial = lifted[tree.children[node][0]].copy()
            for child in tree.children[node][1:]:
                partial *= lifted[child]
            largest = partial.max(axis=(0, 2))
            partial /= largest[None, :, None]
            scale += np.log(largest)
        down[node] = partial
        if node:
            lifted[node] = partial @ np.transpose(matrices[node], (0, 2, 1))
    return down, lifted, scale


def _up(tree: Tree, down: list[np.ndarray], lifted: list[np.ndarray], matrices: np.ndarray,
        root: np.ndarray) -> list[tuple[int, np.ndarray]]:
    """For every branch (named by its lower node, in preorder), the partial
    of everything outside the subtree below it at the branch's upper end."""
    categories, patterns = down[0].shape[:2]
    above: dict[int, np.ndarray] = {0: np.broadcast_to(root, (categories, patterns, SIZE))}
    found = []
    for node in range(tree.size):
        if not tree.children[node]:
            continue
        for child in tree.children[node]:
            outside = np.array(above[node])
            for sibling in tree.children[node]:
                if sibling != child:
                    outside *= lifted[sibling]
            outside /= outside.max(axis=(0, 2))[None, :, None]
            found.append((child, outside))
            if tree.children[child]:
                above[child] = outside @ matrices[child]
    return found
