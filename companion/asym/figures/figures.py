"""Figures for a paper: the indices with their intervals, the asymmetry of
every pair, and observed against expected proportions.

Each is sized for one journal column (3.5 inches) with 7-point text, and
written as PNG (300 dpi) and SVG.
"""

from __future__ import annotations

import io
import textwrap
from collections.abc import Sequence

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.colors import TwoSlopeNorm  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402

from asym.alphabet import AMINO_ACIDS, SIZE  # noqa: E402

COLUMN = 3.5
STYLE = {"font.size": 7, "axes.titlesize": 7, "axes.labelsize": 7, "xtick.labelsize": 7,
         "ytick.labelsize": 7, "legend.fontsize": 6.5, "svg.fonttype": "none",
         "axes.spines.top": False, "axes.spines.right": False}


def rendered(figure: Figure) -> dict[str, bytes]:
    """The figure as PNG and SVG, by extension; closes it."""
    files = {}
    for extension, options in (("png", {"dpi": 300}), ("svg", {})):
        buffer = io.BytesIO()
        figure.savefig(buffer, format=extension, bbox_inches="tight", **options)
        files[extension] = buffer.getvalue()
    plt.close(figure)
    return files


def indices_figure(rows: Sequence[tuple[str, float, float, float, str]],
                   interval_name: str) -> Figure:
    """rows: (letter, index, lower, upper, status) per amino acid; index NaN
    unless estimated."""
    estimated = sorted((row for row in rows if row[4] == "estimated"), key=lambda row: row[1])
    above = [row[0] for row in rows if row[4] == "unbounded above"]
    below = [row[0] for row in rows if row[4] == "unbounded below"]
    others = {status: " ".join(row[0] for row in rows if row[4] == status)
              for status in ("not identified", "no data")}
    note = "; ".join(f"{status}: {letters}" for status, letters in others.items() if letters)
    values = np.array([row[1] for row in estimated])
    lower = np.array([row[2] for row in estimated])
    upper = np.array([row[3] for row in estimated])
    # The axis holds every interval and every estimate, also one without an interval.
    ends = np.concatenate([lower, upper, values])
    finite = np.isfinite(ends)
    low, high = (ends[finite].min(), ends[finite].max()) if finite.any() else (-1.0, 1.0)
    margin = 0.06 * (high - low or 1.0)
    left, right = low - 2.5 * margin, high + 2.5 * margin
    # An open side of an interval runs to the edge of the axes.
    lower = np.where(np.isfinite(lower), lower, left)
    upper = np.where(np.isfinite(upper), upper, right)
    # Unbounded groups get a row at the end of their side, their letters
    # together, drawn as an arrow at the edge: their index is infinite.
    labels = ([" ".join(below)] if below else []) + [row[0] for row in estimated] \
        + ([" ".join(above)] if above else [])
    first = 1 if below else 0
    with plt.rc_context(STYLE):
        figure, axes = plt.subplots(figsize=(COLUMN, 0.16 * len(labels) + 1.1))
        positions = first + np.arange(len(estimated))
        # A percentile interval of few resamples need not hold the estimate:
        # each bar is drawn from its own ends, not as distances from the point.
        axes.errorbar((lower + upper) / 2, positions, xerr=(upper - lower) / 2, fmt="none",
                      ecolor="0.45", elinewidth=1.0, capsize=1.5)
        axes.errorbar(values, positions, fmt="o", color="black", markersize=3,
                      label=f"index, {interval_name} 95% interval")
        axes.axvline(0.0, color="0.75", linewidth=0.6, zorder=0)
        if below:
            axes.plot([left + margin], [0], marker="<", color="tab:red", markersize=5,
                      linestyle="none", label="unbounded below (no finite index)")
        if above:
            axes.plot([right - margin], [len(labels) - 1], marker=">", color="tab:red",
                      markersize=5, linestyle="none", label="unbounded above (no finite index)")
        axes.set_yticks(np.arange(len(labels)), labels)
        axes.set_ylim(-0.7, len(labels) - 0.3)
        axes.set_xlim(left, right)
        label = "asymmetry index (log-odds units, centred on 0)"
        if note:
            label += "\n" + "\n".join(textwrap.wrap("not shown, " + note, 60))
        axes.set_xlabel(label)
        axes.set_ylabel("amino acid, ranked by index")
        axes.legend(loc="lower left", bbox_to_anchor=(0.0, 1.0), frameon=False,
                    handletextpad=0.3, borderaxespad=0.2)
        return figure


def asymmetry_figure(forward: np.ndarray, backward: np.ndarray,
                     significant: np.ndarray | None) -> Figure:
    """forward[a, b] = n_ab (a in sp. 1, b in sp. 2); significant[a, b] marks q < 0.05
    (None when no q is at hand)."""
    forward = np.asarray(forward, dtype=np.float64)
    backward = np.asarray(backward, dtype=np.float64)
    observed = (forward + backward) > 0
    np.fill_diagonal(observed, False)
    with np.errstate(divide="ignore", invalid="ignore"):
        ratio = np.log2(forward / backward)
    both = observed & (forward > 0) & (backward > 0)
    limit = max(1.0, float(np.abs(ratio[both]).max())) if both.any() else 1.0
    one_way = observed & ~both
    shown = np.where(observed, np.clip(ratio, -limit, limit), np.nan)
    with plt.rc_context(STYLE):
        figure, axes = plt.subplots(figsize=(COLUMN, COLUMN * 0.93))
        # Pairs without substitutions stay blank on a light grey, so that a
        # balanced pair (white) stands apart from them.
        colours = matplotlib.colormaps["RdBu_r"].copy()
        colours.set_bad("0.9")
        edges = np.arange(SIZE + 1) - 0.5
        image = axes.pcolormesh(edges, edges, np.ma.masked_invalid(shown), cmap=colours,
                                norm=TwoSlopeNorm(0.0, -limit, limit))
        axes.set_xlim(-0.5, SIZE - 0.5)
        axes.set_ylim(SIZE - 0.5, -0.5)
        axes.set_aspect("equal")
        rows, columns = np.nonzero(one_way)
        axes.plot(columns, rows, "o", markersize=1.3, color="0.15", linestyle="none")
        handles = [Line2D([], [], marker="o", markersize=2, color="0.15", linestyle="none",
                          label="one direction only (drawn at the end of the scale)")]
        if significant is not None:
            rows, columns = np.nonzero(significant & observed)
            axes.plot(columns, rows, marker="s", markersize=5.2, markerfacecolor="none",
                      markeredgecolor="black", markeredgewidth=0.7, linestyle="none")
            handles.append(Line2D([], [], marker="s", markersize=5, markerfacecolor="none",
                                  markeredgecolor="black", linestyle="none",
                                  label="q < 0.05 (Benjamini-Hochberg)"))
        ticks = np.arange(SIZE)
        axes.set_xticks(ticks, list(AMINO_ACIDS))
        axes.set_yticks(ticks, list(AMINO_ACIDS))
        axes.tick_params(length=0, labelsize=6)
        axes.set_xlabel("b, amino acid in sp. 2")
        axes.set_ylabel("a, amino acid in sp. 1")
        for spine in axes.spines.values():
            spine.set_visible(False)
        bar = figure.colorbar(image, ax=axes, fraction=0.046, pad=0.03)
        bar.set_label("log2(n(a→b) / n(b→a));  grey: no substitution")
        bar.ax.tick_params(labelsize=6)
        axes.legend(handles=handles, loc="upper left", bbox_to_anchor=(-0.08, -0.1),
                    frameon=False, ncol=1, borderaxespad=0)
        return figure


def observed_expected_figure(totals: np.ndarray, observed: np.ndarray,
                             expected: np.ndarray) -> Figure:
    """One point per pair, oriented towards the higher index (E >= 0.5)."""
    totals = np.asarray(totals, dtype=np.float64)
    with plt.rc_context(STYLE):
        figure, axes = plt.subplots(figsize=(COLUMN, COLUMN))
        # Marker area in proportion to N, as the weight of the pair in the fit.
        scale = 90.0 / totals.max() if len(totals) else 1.0
        axes.scatter(expected, observed, s=3.0 + scale * totals, facecolors="none",
                     edgecolors="tab:blue", linewidths=0.6)
        axes.plot([0, 1], [0, 1], color="0.4", linewidth=0.8, linestyle="--", label="1:1")
        low = min(0.5, float(np.min(expected))) if len(expected) else 0.5
        axes.set_xlim(low - 0.02, 1.0)
        axes.set_ylim(-0.02, 1.02)
        axes.set_xlabel("expected proportion E(p) towards the higher index")
        axes.set_ylabel("observed proportion p")
        sizes = sorted({int(v) for v in np.quantile(totals, [0.5, 0.9, 1.0])}) \
            if len(totals) else []
        handles = [Line2D([], [], color="0.4", linestyle="--", label="1:1")]
        handles += [axes.scatter([], [], s=3.0 + scale * size, facecolors="none",
                                 edgecolors="tab:blue", linewidths=0.6, label=f"N = {size}")
                    for size in sizes]
        axes.legend(handles=handles, loc="lower right", frameon=False, labelspacing=1.0)
        return figure


def compare_figure(baseline: tuple[str, np.ndarray, np.ndarray, np.ndarray],
                   others: Sequence[tuple[str, np.ndarray, np.ndarray, np.ndarray]]) -> Figure:
    """baseline and each of others: (name, index, lower, upper) over the
    amino acids, NaN where not compared. One panel per other set: its indices
    against the baseline's, profile 95% intervals both ways, the 1:1 line."""
    name0, index0, lower0, upper0 = baseline
    shown = np.isfinite(index0)
    finite = []
    for values in [index0, lower0, upper0] + [part for other in others for part in other[1:]]:
        kept = np.asarray(values)[shown]
        finite.extend(kept[np.isfinite(kept)])
    low, high = (min(finite), max(finite)) if finite else (-1.0, 1.0)
    margin = 0.05 * (high - low or 1.0)
    low, high = low - margin, high + margin
    with plt.rc_context(STYLE):
        figure, axes_row = plt.subplots(1, len(others), squeeze=False,
                                        figsize=(COLUMN * len(others), COLUMN))
        for axes, (name, index, lower, upper) in zip(axes_row[0], others):
            x, y = index0[shown], index[shown]
            # An open limit is drawn to the edge of the panel: the data do not bound it.
            xerr = [x - np.clip(lower0[shown], low, high), np.clip(upper0[shown], low, high) - x]
            yerr = [y - np.clip(lower[shown], low, high), np.clip(upper[shown], low, high) - y]
            axes.plot([low, high], [low, high], color="0.4", linewidth=0.8, linestyle="--",
                      label="1:1 (equal indices)")
            axes.errorbar(x, y, xerr=xerr, yerr=yerr, fmt="o", color="black", ecolor="0.65",
                          elinewidth=0.7, capsize=0, markersize=2.5,
                          label="index, profile 95% intervals")
            for letter, px, py in zip(np.array(list(AMINO_ACIDS))[shown], x, y):
                axes.annotate(letter, (px, py), xytext=(2.5, 2.5), textcoords="offset points",
                              fontsize=6, color="tab:blue")
            axes.set_xlim(low, high)
            axes.set_ylim(low, high)
            axes.set_aspect("equal")
            axes.set_xlabel(f"index in {name0} (baseline)")
            axes.set_ylabel(f"index in {name}")
            axes.legend(loc="upper left", frameon=False, handletextpad=0.3)
        return figure


def property_figure(name: str, beta: float,
                    rows: Sequence[tuple[str, float, float, float, float]]) -> Figure:
    """rows: (letter, x, index, lower, upper) of the estimated amino acids, x
    centred; the indices against the property with the fitted line beta * x."""
    letters = [row[0] for row in rows]
    x, index, lower, upper = (np.array([row[k] for row in rows]) for k in range(1, 5))
    finite = np.concatenate([index, lower[np.isfinite(lower)], upper[np.isfinite(upper)]])
    low, high = finite.min(), finite.max()
    margin = 0.05 * (high - low or 1.0)
    low, high = low - margin, high + margin
    with plt.rc_context(STYLE):
        figure, axes = plt.subplots(figsize=(COLUMN, COLUMN * 0.85))
        axes.axhline(0.0, color="0.8", linewidth=0.6, zorder=0)
        axes.errorbar(x, index, yerr=[index - np.clip(lower, low, high),
                                      np.clip(upper, low, high) - index],
                      fmt="o", color="black", ecolor="0.65", elinewidth=0.7, capsize=0,
                      markersize=2.5, label="free index, profile 95% interval")
        span = np.array([x.min(), x.max()])
        axes.plot(span, beta * span, color="tab:red", linewidth=1.0,
                  label=f"index = β·x, β = {beta:.4g}")
        for letter, px, py in zip(letters, x, index):
            axes.annotate(letter, (px, py), xytext=(2.5, 2.5), textcoords="offset points",
                          fontsize=6, color="tab:blue")
        axes.set_ylim(low, high)
        axes.set_xlabel(f"{name} (centred over the estimated amino acids)")
        axes.set_ylabel("asymmetry index")
        axes.legend(loc="upper left", bbox_to_anchor=(0.0, 1.12), frameon=False, ncol=1,
                    handletextpad=0.3)
        return figure


# Markers of the cells whose index the counts do not bound, or do not tie to the rest.
UNBOUNDED_MARKS = {"unbounded above": "▲", "unbounded below": "▼", "not identified": "?"}


def indices_by_pair_figure(names: Sequence[str], values: np.ndarray,
                           statuses: Sequence[Sequence[str]]) -> Figure:
    """A heatmap of asymmetry indices, one row per species pair (in the order
    given) and one column per amino acid; values NaN where not estimated,
    statuses the fit's status of each cell."""
    values = np.asarray(values, dtype=np.float64)
    finite = values[np.isfinite(values)]
    limit = max(0.5, float(np.abs(finite).max())) if finite.size else 1.0
    rows = len(names)
    row_height = 0.16 if rows <= 40 else 0.11
    with plt.rc_context(STYLE):
        figure, axes = plt.subplots(figsize=(COLUMN, 1.2 + row_height * rows))
        colours = matplotlib.colormaps["RdBu_r"].copy()
        colours.set_bad("0.9")
        image = axes.pcolormesh(np.arange(SIZE + 1) - 0.5, np.arange(rows + 1) - 0.5,
                                np.ma.masked_invalid(values), cmap=colours,
                                norm=TwoSlopeNorm(0.0, -limit, limit))
        label_size = 6 if rows <= 40 else 4
        for row, cells in enumerate(statuses):
            for column, status in enumerate(cells):
                mark = UNBOUNDED_MARKS.get(status)
                if mark:
                    axes.text(column, row, mark, ha="center", va="center",
                              fontsize=label_size - 1, color="0.1")
        axes.set_xlim(-0.5, SIZE - 0.5)
        axes.set_ylim(rows - 0.5, -0.5)
        axes.set_xticks(np.arange(SIZE), list(AMINO_ACIDS))
        axes.set_yticks(np.arange(rows), names)
        axes.tick_params(length=0, labelsize=label_size)
        axes.xaxis.tick_top()
        for spine in axes.spines.values():
            spine.set_visible(False)
        bar = figure.colorbar(image, ax=axes, fraction=0.05, pad=0.03,
                              shrink=min(1.0, 12.0 / max(rows, 1)) if rows > 12 else 1.0)
        bar.set_label("asymmetry index")
        bar.ax.tick_params(labelsize=6)
        axes.set_xlabel("▲ unbounded above (never lost)   ▼ unbounded below (never gained)\n"
                        "? not identified   grey, unmarked: no data   pairs ordered by similarity",
                        fontsize=6)
        return figure


def rendered_repeatable(figure: Figure) -> dict[str, bytes]:
    """rendered(), with the SVG free of its date and of random identifiers,
    so that the same figure gives the same bytes on every run."""
    files = {}
    with plt.rc_context({"svg.hashsalt": "asym"}):
        for extension, options in (("png", {"dpi": 300}), ("svg", {"metadata": {"Date": None}})):
            buffer = io.BytesIO()
            figure.savefig(buffer, format=extension, bbox_inches="tight", **options)
            files[extension] = buffer.getvalue()
    plt.close(figure)
    return files
