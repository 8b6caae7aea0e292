"""The tree's likelihood as a function of one branch's d, everything else
held: what the Wald and profile limits of a branch's d take (limits.py,
profile.py).

Moving a branch's d changes only that branch's transition matrices, so the
partials above and below it are kept from one pass over the patterns and
the likelihood at any d of the branch is one product with them:
    L_p = sum_k outside_kp' P_k(d) down_kp / K.
The partial below a branch depends only on the leaves below it, the one
outside only on the other leaves. Patterns whose leaves agree on one side
form a class sharing that side's partial (up to a factor, which changes
every L_p of the pattern alike and so no ratio of likelihoods), and on most
branches one side has few classes: a leaf's branch has one per state code.
That side is kept per class and lifted through the matrices once per class;
the other is kept per pattern.
"""

from __future__ import annotations

from collections.abc import Iterator, Sequence
from dataclasses import dataclass

import numpy as np

from asym.alphabet import SIZE
from asym.tree import classes
from asym.tree.likelihood import (Data, Process, Spectrum, branch_sums, evaluate,
                                  release_class_storage)
from asym.tree.mapping import branch_counts
from asym.tree.newick import Tree
from asym.tree.nonstationary import branch_spectrum

# The kept partials of one pass take about 2 x branches x categories x
# patterns x 20 x 8 bytes; the branches of a pass are as many as fit here.
KEPT_BYTES = 2 << 30


@dataclass
class BranchLikelihood:
    """One branch's likelihood with its partials held: `per_pattern` the
    partials of one end (categories x patterns x 20, patterns sorted by
    class), `per_class` those of the other (categories x classes x 20),
    `class_of` each pattern's class, `weights` its count of columns. When
    `flipped`, the per-pattern end is the one below the branch: the
    matrices are then taken transposed, and so are the sums."""

    base: Spectrum
    length: float
    rates: np.ndarray
    per_pattern: np.ndarray
    per_class: np.ndarray
    class_of: np.ndarray
    weights: np.ndarray
    flipped: bool

    def sums(self, matrices: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """(log-likelihood up to a constant, sums of outer products outside x
        below weighted by 1 / L) at each set of the branch's matrices
        (sets x categories x 20 x 20)."""
        taken = np.ascontiguousarray(np.swapaxes(matrices, -1, -2)) if self.flipped \
            else np.ascontiguousarray(matrices)
        logs, sums = branch_sums(self.per_pattern, self.per_class, self.weights, taken,
                                 self.class_of)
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


def _held(kept_outside: np.ndarray, kept_down: np.ndarray, weights: np.ndarray,
          below: np.ndarray, outside: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray,
                                                           np.ndarray, bool]:
    """(per pattern, per class, class of each pattern, weights, flipped),
    patterns sorted by class, the end with fewer classes kept per class."""
    flipped = int(outside.max()) < int(below.max())
    grouping, per_pattern = (outside, kept_down) if flipped else (below, kept_outside)
    held = kept_outside if flipped else kept_down
    order = np.argsort(grouping, kind="stable")
    per_class = held[:, classes.first_of_each(grouping)]
    largest = per_class.max(axis=(0, 2))
    per_class = per_class / np.where(largest > 0, largest, 1.0)[None, :, None]
    # np.take gathers along the axis ten times faster than indexing with `order` does.
    return (np.take(per_pattern, order, axis=1), np.ascontiguousarray(per_class),
            np.ascontiguousarray(grouping[order]), np.ascontiguousarray(weights[order]),
            flipped)


def branch_likelihoods(tree: Tree, data: Data, lengths: np.ndarray, base: Spectrum,
                       process: Process, nodes: Sequence[int]
                       ) -> Iterator[tuple[int, BranchLikelihood]]:
    """(node, its BranchLikelihood under `process`) for each of `nodes`, from
    as few passes over the patterns as KEPT_BYTES allows; `base` is the
    reversible model the branch's d moves from."""
    below = data.class_tree(tree).below
    outside = classes.outside(tree, below)
    # The passes below sweep over patterns, not classes: the kept partials
    # take the memory the sweeps over classes would keep.
    release_class_storage()
    each = 2 * len(process.rates) * max(len(data.weights), 1) * SIZE * 8
    per_pass = max(1, KEPT_BYTES // each)
    for start in range(0, len(nodes), per_pass):
        chosen = list(nodes[start:start + per_pass])
        found = evaluate(tree, data, lengths, process, keep=chosen)
        assert found.kept_outside is not None and found.kept_down is not None
        for slot, node in enumerate(chosen):
            per_pattern, per_class, class_of, weights, flipped = _held(
                found.kept_outside[slot], found.kept_down[slot], data.weights,
                below[node], outside[node])
            yield node, BranchLikelihood(base, float(lengths[node]), process.rates, per_pattern,
                                         per_class, class_of, weights, flipped)
