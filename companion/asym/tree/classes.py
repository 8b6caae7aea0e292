"""Classes of site patterns at every node of the tree.

The partial likelihood below a node depends only on the residues of the
leaves below it, and the partial outside it only on the other leaves:
patterns that agree on those leaves form one class at the node, and share
that partial (up to a scale factor). Near the leaves a node has far fewer
classes than the data have patterns; a leaf has one per state code. The
sweeps over classes (likelihood.py, in C++) and one branch's held
likelihood (branch.py) take one product per class instead of one per
pattern.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np

from asym.tree.newick import Tree


def joined(parts: Sequence[np.ndarray]) -> np.ndarray:
    """Class numbers (0, 1, ...) of the rows of several columns of class
    numbers taken together: a node's classes from its children's, or the
    classes outside a node from its parent's and its siblings'."""
    found = np.unique(parts[0], return_inverse=True)[1]
    for part in parts[1:]:
        found = np.unique(found * (int(part.max()) + 1) + part, return_inverse=True)[1]
    return found.astype(np.int64)


def below(tree: Tree, codes: np.ndarray) -> list[np.ndarray]:
    """Per node, the class of every pattern by the leaves below the node,
    leaves up."""
    found: list[np.ndarray] = [np.zeros(len(codes), dtype=np.int64)] * tree.size
    column = {node: place for place, node in enumerate(tree.leaves)}
    for node in tree.postorder:
        if tree.children[node]:
            found[node] = joined([found[child] for child in tree.children[node]])
        else:
            found[node] = joined([codes[:, column[node]].astype(np.int64)])
    return found


def first_of_each(classes: np.ndarray) -> np.ndarray:
    """The first pattern of each class."""
    first = np.zeros(int(classes.max()) + 1, dtype=np.int64)
    backwards = np.arange(len(classes) - 1, -1, -1)
    first[classes[backwards]] = backwards
    return first


@dataclass
class ClassTree:
    """The tree's classes laid out for the sweeps over classes (the arrays
    of asym_native.evaluate_classes; classes numbered over all nodes)."""

    class_offsets: np.ndarray     # nodes + 1: node n's classes
    class_code: np.ndarray        # per class: a leaf's state code, -1 elsewhere
    link_offsets: np.ndarray      # nodes + 1, into child_class
    child_class: np.ndarray       # per class of an internal node, each child's class
    parent_offsets: np.ndarray    # classes + 1, into parent_list
    parent_list: np.ndarray       # the parent's classes holding each class
    below: list[np.ndarray]       # per node, the class of every pattern (below())

    @property
    def root_class(self) -> np.ndarray:
        """Per pattern, its class at the root."""
        return self.below[0]

    @property
    def root_classes(self) -> int:
        return int(self.class_offsets[1] - self.class_offsets[0])


def class_tree(tree: Tree, codes: np.ndarray) -> ClassTree:
    found = below(tree, codes)
    counts = np.array([int(classes.max()) + 1 if len(classes) else 0 for classes in found])
    offsets = np.concatenate((np.zeros(1, dtype=np.int64), np.cumsum(counts)))
    column = {node: place for place, node in enumerate(tree.leaves)}
    code = np.full(int(offsets[-1]), -1, dtype=np.int64)
    links: list[np.ndarray] = []
    link_offsets = np.zeros(tree.size + 1, dtype=np.int64)
    parents: list[np.ndarray] = [np.zeros(0, dtype=np.int64)] * tree.size
    parent_counts = np.zeros(int(offsets[-1]), dtype=np.int64)
    for node in range(tree.size):
        first = first_of_each(found[node]) if counts[node] else np.zeros(0, dtype=np.int64)
        children = tree.children[node]
        if not children:
            code[offsets[node]:offsets[node + 1]] = codes[first, column[node]]
        else:
            # Per class of the node, the class of each of its children.
            held = np.stack([found[child][first] for child in children], axis=1)
            links.append((held + offsets[children][None, :]).ravel())
            for place, child in enumerate(children):
                order = np.argsort(held[:, place], kind="stable")
                parents[child] = order + offsets[node]
                parent_counts[offsets[child]:offsets[child + 1]] = np.bincount(
                    held[:, place], minlength=int(counts[child]))
        link_offsets[node + 1] = link_offsets[node] + (len(first) * len(children))
    parent_offsets = np.concatenate((np.zeros(1, dtype=np.int64), np.cumsum(parent_counts)))
    return ClassTree(offsets, code,
                     link_offsets,
                     np.concatenate(links) if links else np.zeros(0, dtype=np.int64),
                     parent_offsets,
                     np.concatenate(parents).astype(np.int64),
                     found)
