"""The tree's likelihood as a function of one branch's d, everything else
held: what the Wald and profile limits of a branch's d take (limits.py,
profile.py).

Moving a branch's d changes only that branch's transition matrices, so the
partials above and below it are kept and the likelihood at any d of the
branch is one product with them:
    L_p = sum_k outside_kp' P_k(d) down_kp / K.
The partial below a branch depends only on the leaves below it, the one
outside only on the other leaves. Patterns whose leaves agree on one side
form a class sharing that side's partial (up to a factor, which changes
every L_p of the pattern alike and so no ratio of likelihoods), so both
ends are kept per class: the partials below from one sweep down over
classes, those outside root down, each node's from its parent's and its
siblings' (asym_native.Held). The end with fewer classes (a leaf's branch
has one per state code) is lifted through the matrices once per class;
the other is spread out per pattern, which is read in order far faster
than through each pattern's class.
"""

from __future__ import annotations

from collections.abc import Iterator, Sequence
from dataclasses import dataclass

import numpy as np

from asym.alphabet import SIZE
from asym.runtime.parallel import default_workers
from asym.tree import classes, likelihood
from asym.tree.likelihood import Data, Process, Spectrum, branch_sums, evaluate, transitions
from asym.tree.mapping import branch_counts
from asym.tree.newick import Tree
from asym.tree.nonstationary import branch_spectrum
from asym.tree.sites import TIPS


@dataclass
class BranchLikelihood:
    """One branch's likelihood with its partials held: `lifted` the end
    taken through the matrices, per class (classes x categories x 20),
    `class_of` each pattern's class there (ascending: the patterns sorted by
    it), `held` the other end per pattern (patterns x categories x 20),
    `weights` each pattern's count of columns. When `flipped`, the lifted
    end is the one outside the branch: the matrices are then taken
    transposed, and so are the sums."""

    base: Spectrum
    length: float
    rates: np.ndarray
    held: np.ndarray
    lifted: np.ndarray
    class_of: np.ndarray
    weights: np.ndarray
    flipped: bool

    def sums(self, matrices: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """(log-likelihood up to a constant, sums of outer products outside x
        below weighted by 1 / L) at each set of the branch's matrices
        (sets x categories x 20 x 20)."""
        taken = np.ascontiguousarray(np.swapaxes(matrices, -1, -2)) if self.flipped \
            else np.ascontiguousarray(matrices)
        logs, sums = branch_sums(self.held, self.lifted, self.class_of, self.weights, taken)
        return logs, (np.swapaxes(sums, -1, -2) if self.flipped else sums)

    def at_points(self, points: Sequence[np.ndarray]
                  ) -> list[tuple[float, np.ndarray, np.ndarray]]:
        """(log-likelihood up to a constant, counts, times) at each of the
        branch's d's in `points`, all in one pass over the held partials."""
        spectra = [branch_spectrum(self.base, d) for d in points]
        matrices = [spectrum_.transitions(self.length * self.rates) for spectrum_ in spectra]
        logs, sums = self.sums(np.array(matrices))
        return [(float(value), *branch_counts(spectrum_, self.length, self.rates, summed, matrix))
                for value, spectrum_, matrix, summed in zip(logs, spectra, matrices, sums)]


def _held(base: Spectrum, length: float, rates: np.ndarray, weights: np.ndarray,
          down: np.ndarray, below: np.ndarray, outside: np.ndarray, beyond: np.ndarray
          ) -> BranchLikelihood:
    """The branch from its partials per class below (`below` each pattern's
    class) and outside (`beyond`), the end with fewer classes lifted."""
    flipped = len(outside) < len(down)
    lifted, class_of, held, held_of = ((outside, beyond, down, below) if flipped
                                       else (down, below, outside, beyond))
    order = np.argsort(class_of, kind="stable")
    # np.take gathers along the axis ten times faster than indexing does.
    return BranchLikelihood(base, length, rates, np.take(held, held_of[order], axis=0),
                            np.ascontiguousarray(lifted),
                            np.ascontiguousarray(class_of[order]),
                            np.ascontiguousarray(weights[order]), flipped)


def branch_likelihoods(tree: Tree, data: Data, lengths: np.ndarray, base: Spectrum,
                       process: Process, nodes: Sequence[int]
                       ) -> Iterator[tuple[int, BranchLikelihood]]:
    """(node, its BranchLikelihood under `process`) for each of `nodes`
    (not the root), in preorder; `base` is the reversible model the
    branch's d moves from."""
    wanted = sorted(set(nodes))
    if likelihood.NATIVE is None:
        yield from _pattern_by_pattern(tree, data, lengths, base, process, wanted)
        return
    layout = data.class_tree(tree)
    below = layout.below
    # The sweeps below keep their own partials: the storage the sweeps over
    # classes keep from call to call is given back first.
    likelihood.release_class_storage()
    child_offsets = np.zeros(tree.size + 1, dtype=np.int64)
    child_offsets[1:] = np.cumsum([len(children) for children in tree.children])
    child_list = np.array([child for children in tree.children for child in children],
                          dtype=np.int64)
    sweep = likelihood.NATIVE.Held(child_offsets, child_list, layout.class_offsets,
                                   layout.class_code, layout.link_offsets, layout.child_class,
                                   TIPS, transitions(tree, lengths, process),
                                   np.ascontiguousarray(process.root, dtype=np.float64),
                                   default_workers(), likelihood.CLASS_BLOCK)
    # Root down, the partial outside each node a wanted branch lies below
    # (per class of the leaves outside it), carried down its branch while
    # its children still need it.
    needed = set()
    for node in wanted:
        while node > 0:
            needed.add(node)
            node = int(tree.parent[node])
    waiting = {node: sum(child in needed for child in tree.children[node])
               for node in range(tree.size)}
    outside_class = {0: np.zeros(len(data.weights), dtype=np.int64)}
    carried: dict[int, np.ndarray] = {}
    for node in sorted(needed):
        parent = int(tree.parent[node])
        siblings = [child for child in tree.children[parent] if child != node]
        parts = ([outside_class[parent]] if parent else []) + [below[s] for s in siblings]
        beyond = classes.joined(parts)
        first = classes.first_of_each(beyond)
        link = np.stack([outside_class[parent][first]] + [below[s][first] for s in siblings],
                        axis=1)
        outside = sweep.outside(node, carried.get(parent), np.ascontiguousarray(link))
        waiting[parent] -= 1
        if parent and not waiting[parent]:
            del carried[parent], outside_class[parent]
        if waiting[node]:
            carried[node] = sweep.carried_down(node, outside)
            outside_class[node] = beyond
        if node in wanted:
            yield node, _held(base, float(lengths[node]), process.rates, data.weights,
                              sweep.below(node), below[node], outside, beyond)


def _pattern_by_pattern(tree: Tree, data: Data, lengths: np.ndarray, base: Spectrum,
                        process: Process, nodes: Sequence[int]
                        ) -> Iterator[tuple[int, BranchLikelihood]]:
    """branch_likelihoods without the C++ sweeps: the partials of every
    pattern from the NumPy sweep, one branch at a time, those below then
    taken per class and those outside per pattern."""
    below = data.class_tree(tree).below
    patterns = np.arange(len(data.weights))
    for node in nodes:
        found = evaluate(tree, data, lengths, process, keep=[node])
        assert found.kept_outside is not None and found.kept_down is not None
        down = np.swapaxes(found.kept_down[0], 0, 1)[classes.first_of_each(below[node])]
        yield node, _held(base, float(lengths[node]), process.rates, data.weights, down,
                          below[node], np.swapaxes(found.kept_outside[0], 0, 1), patterns)
