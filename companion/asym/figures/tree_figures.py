"""Figures of indices on a tree: the tree drawn once per amino acid with its
branches coloured by their index, and the heatmap of branches x amino acids
with the tree beside it.

A tree comes as plain arrays (parent of each node, -1 for the root, and the
branch lengths; nodes in preorder) so that this module needs nothing of the
tree's own package. Rows of the heatmap run in order (first child, node,
other children), so that every internal node sits among its descendants.
"""

from __future__ import annotations

from collections.abc import Sequence

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.collections import LineCollection  # noqa: E402
from matplotlib.colors import TwoSlopeNorm  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

from asym.alphabet import AMINO_ACIDS, SIZE  # noqa: E402
from asym.figures.figures import STYLE, UNBOUNDED_MARKS  # noqa: E402

PAGE = 7.0


def children_of(parent: np.ndarray) -> list[list[int]]:
    children: list[list[int]] = [[] for _ in parent]
    for node, above in enumerate(parent):
        if above >= 0:
            children[int(above)].append(node)
    return children


def in_order(parent: np.ndarray) -> list[int]:
    """Nodes with each internal node after its first child's subtree."""
    children = children_of(parent)
    order: list[int] = []

    def visit(node: int) -> None:
        kids = children[node]
        if kids:
            visit(kids[0])
        order.append(node)
        for kid in kids[1:]:
            visit(kid)

    visit(0)
    return order


def layout(parent: np.ndarray, lengths: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """(x, y) of every node: x the distance from the root, y its place in
    `in_order` among the non-root nodes (the root at its first child's
    place, halfway to its last)."""
    x = np.zeros(len(parent))
    for node in range(1, len(parent)):
        x[node] = x[parent[node]] + lengths[node]
    y = np.zeros(len(parent))
    rows = [node for node in in_order(parent) if node != 0]
    for row, node in enumerate(rows):
        y[node] = row
    children = children_of(parent)
    y[0] = (y[children[0][0]] + y[children[0][-1]]) / 2.0
    return x, y


def _limit(values: np.ndarray) -> float:
    finite = values[np.isfinite(values)]
    return max(0.5, float(np.abs(finite).max())) if finite.size else 1.0


def _draw_tree(axes: plt.Axes, parent: np.ndarray, x: np.ndarray, y: np.ndarray,
               colours: Sequence[object], width: float) -> None:
    children = children_of(parent)
    branches = [[(x[parent[node]], y[node]), (x[node], y[node])] for node in range(1, len(x))]
    axes.add_collection(LineCollection(branches, colors=colours, linewidths=width,
                                       capstyle="butt"))
    joins = [[(x[node], y[kids[0]]), (x[node], y[kids[-1]])]
             for node, kids in enumerate(children) if kids]
    axes.add_collection(LineCollection(joins, colors="0.6", linewidths=width * 0.4))


def tree_indices_figure(parent: np.ndarray, lengths: np.ndarray, names: Sequence[str],
                        values: np.ndarray, statuses: Sequence[Sequence[str]]) -> Figure:
    """Twenty small trees, one per amino acid, branches coloured by their
    index (`values`: nodes x 20, NaN where not estimated); a branch whose
    index the counts do not bound is marked at its middle."""
    values = np.asarray(values, dtype=np.float64)
    x, y = layout(parent, lengths)
    limit = _limit(values[1:])
    norm = TwoSlopeNorm(0.0, -limit, limit)
    palette = matplotlib.colormaps["RdBu_r"]
    leaves = [node for node in range(len(parent)) if not children_of(parent)[node]]
    with plt.rc_context(STYLE):
        figure, grid = plt.subplots(4, 5, figsize=(PAGE, PAGE * 0.9), sharex=True, sharey=True)
        for position, axes in enumerate(grid.ravel()):
            column = values[:, position]
            colours = [palette(norm(value)) if np.isfinite(value) else "0.8"
                       for value in column[1:]]
            _draw_tree(axes, parent, x, y, colours, 1.6)
            for node in range(1, len(parent)):
                mark = UNBOUNDED_MARKS.get(statuses[node][position])
                if mark:
                    axes.text((x[node] + x[parent[node]]) / 2.0, y[node], mark, ha="center",
                              va="center", fontsize=4, color="0.1")
            axes.set_title(AMINO_ACIDS[position], pad=2)
            axes.set_xlim(-0.02 * x.max(), x.max() * 1.02)
            axes.set_ylim(y.max() + 0.8, -0.8)
            axes.set_xticks([])
            axes.set_yticks([])
            for spine in axes.spines.values():
                spine.set_visible(False)
        first = grid[0, 0]
        # The names run on past the first panel: drawn above the next one,
        # whose background would cut them off.
        first.set_zorder(1)
        for node in leaves:
            first.text(x[node], y[node], " " + names[node], fontsize=3, va="center")
        bar = figure.colorbar(matplotlib.cm.ScalarMappable(norm=norm, cmap=palette),
                              ax=grid, fraction=0.02, pad=0.01)
        bar.set_label("asymmetry index of the branch")
        figure.text(0.01, 0.005, "▲ unbounded above   ▼ unbounded below   ? not identified   "
                    "grey: no data", fontsize=6)
        return figure


def indices_by_branch_figure(parent: np.ndarray, lengths: np.ndarray, names: Sequence[str],
                             values: np.ndarray, statuses: Sequence[Sequence[str]]) -> Figure:
    """The heatmap of branches (rows, in the tree's order) x amino acids,
    with the tree drawn at its left, each branch on its row."""
    values = np.asarray(values, dtype=np.float64)
    x, y = layout(parent, lengths)
    rows = [node for node in in_order(parent) if node != 0]
    limit = _limit(values[1:])
    height = 1.0 + 0.13 * len(rows)
    with plt.rc_context(STYLE):
        figure, (tree_axes, axes) = plt.subplots(
            1, 2, figsize=(PAGE * 0.75, height),
            gridspec_kw={"width_ratios": [1.0, 2.2], "wspace": 0.45}, sharey=True)
        _draw_tree(tree_axes, parent, x, y, ["0.2"] * (len(parent) - 1), 0.8)
        tree_axes.set_xlim(-0.02 * x.max(), x.max() * 1.05)
        for spine in tree_axes.spines.values():
            spine.set_visible(False)
        tree_axes.set_xticks([])
        tree_axes.tick_params(length=0, labelleft=False)
        colours = matplotlib.colormaps["RdBu_r"].copy()
        colours.set_bad("0.9")
        grid = np.ma.masked_invalid(values[rows])
        image = axes.pcolormesh(np.arange(SIZE + 1) - 0.5, np.arange(len(rows) + 1) - 0.5, grid,
                                cmap=colours, norm=TwoSlopeNorm(0.0, -limit, limit))
        for row, node in enumerate(rows):
            for column in range(SIZE):
                mark = UNBOUNDED_MARKS.get(statuses[node][column])
                if mark:
                    axes.text(column, row, mark, ha="center", va="center", fontsize=4,
                              color="0.1")
        axes.set_xlim(-0.5, SIZE - 0.5)
        axes.set_ylim(len(rows) - 0.5, -0.5)
        axes.set_xticks(np.arange(SIZE), list(AMINO_ACIDS))
        axes.xaxis.tick_top()
        axes.set_yticks(np.arange(len(rows)), [names[node] for node in rows])
        axes.tick_params(length=0, labelsize=5, labelleft=True)
        for spine in axes.spines.values():
            spine.set_visible(False)
        # One colour bar under both panels, so that both keep the rows' height.
        bar = figure.colorbar(image, ax=[tree_axes, axes], fraction=0.04, pad=0.08,
                              location="bottom", aspect=40)
        bar.set_label("asymmetry index of the branch")
        bar.ax.tick_params(labelsize=6)
        bar.ax.set_title("▲ unbounded above   ▼ unbounded below   ? not identified   "
                         "grey, unmarked: no data", fontsize=6)
        return figure
