"""Columns simulated on a tree: a gamma category and a root state drawn per
column, then every branch's transition drawn from its P(r t), in preorder."""

from __future__ import annotations

import numpy as np

from asym.tree.likelihood import Process, transitions
from asym.tree.newick import Tree


def columns(tree: Tree, lengths: np.ndarray, process: Process, count: int,
            rng: np.random.Generator) -> np.ndarray:
    """States (0 to 19) of `count` columns: one row per leaf in the order of
    tree.leaves."""
    matrices = transitions(tree, lengths, process)
    cumulative = np.cumsum(matrices, axis=3)
    cumulative[..., -1] = 1.0
    category = rng.integers(len(process.rates), size=count)
    states = np.empty((tree.size, count), dtype=np.int64)
    root = np.cumsum(process.root)
    root[-1] = 1.0
    states[0] = np.searchsorted(root, rng.random(count), side="right")
    for node in tree.branches:
        rows = cumulative[node][category, states[tree.parent[node]]]
        draws = rng.random(count)
        states[node] = (rows < draws[:, None]).sum(axis=1)
    return states[tree.leaves]
