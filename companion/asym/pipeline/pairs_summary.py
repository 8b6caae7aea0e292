"""Across pairs: the indices of every pair in one table, one row per pair
in another, and the heatmap of indices, read from the pairs' folders.

Everything is read from the files by name (a column a step does not write
yet is left empty), so a run on one machine and the workflow's jobs give the
same bytes.
"""

from __future__ import annotations

import math
import os
from collections.abc import Sequence

import numpy as np

from asym.alphabet import AMINO_ACIDS, SIZE
from asym.errors import AsymError
from asym.formats import tsv
from asym.formats.output import write_texts
from asym.pipeline import pairs_comparison
from asym.formats.run_folder import (FIGURE, FIT, INDICES, LINEAGES, PAIRS, SUMMARY,
                                     read_run_table)
from asym.pipeline.plan import PlannedPair, read_plan

INDEX_COLUMNS = ["pair", "amino_acid", "index", "se", "lower", "upper", "status"]
SUMMARY_COLUMNS = ["pair", "sp1", "sp2", "genes", "sites", "substitutions", "deviance", "df",
                   "p_equal", "identified", "status"]
# Taken as written from the pair's fit_summary.tsv, when it holds them.
FIT_SUMMARY_NAMES = ("deviance", "df", "p_equal", "identified")


def _table(path: str) -> list[dict[str, str]] | None:
    try:
        return tsv.read(path)[1]
    except AsymError:
        return None


def gene_figures(folder: str, suffix: str = "") -> tuple[int | str, int | str, int | str]:
    """(genes, sites, substitutions) of the used genes in pairs.genes.tsv (or
    a lineage's), or blanks; expected substitutions are real numbers."""
    rows = _table(os.path.join(folder, PAIRS + suffix + ".genes.tsv"))
    if rows is None:
        return "", "", ""
    used = [row for row in rows if row.get("status") == "used"]
    try:
        substitutions = math.fsum(float(row["substitutions"]) for row in used)
        return (len(used), sum(int(row["sites"]) for row in used),
                int(substitutions) if substitutions.is_integer() else tsv.number(substitutions))
    except (KeyError, ValueError):
        return "", "", ""


def pair_rows(folder: str, pair: PlannedPair) -> tuple[list[list[object]], list[list[str]]]:
    """(summary rows, index rows) of one pair: one set of rows for the pair,
    or with an outgroup one for each lineage, named PAIR.lineage1 and
    PAIR.lineage2."""
    status = read_run_table(folder).get("status") or "not run: no run.tsv in its folder"
    summaries: list[list[object]] = []
    indices: list[list[str]] = []
    for suffix in LINEAGES if pair.outgroup else ("",):
        name = pair.name + suffix
        summary_rows = _table(os.path.join(folder, FIT + suffix, "fit_summary.tsv")) or []
        fitted = {row.get("name"): row.get("value", "") for row in summary_rows}
        summaries.append([name, pair.sp1, pair.sp2, *gene_figures(folder, suffix),
                          *(fitted.get(column, "") for column in FIT_SUMMARY_NAMES), status])
        if status == "ok":
            for row in _table(os.path.join(folder, FIT + suffix, "fit.tsv")) or []:
                indices.append([name, *(row.get(column, "") for column in INDEX_COLUMNS[1:])])
    return summaries, indices


def similarity_order(values: np.ndarray) -> list[int]:
    """The rows of `values` (pairs × amino acids, NaN where not estimated)
    in the leaf order of an average-linkage clustering on the root mean
    square difference over the amino acids both estimate."""
    from scipy.cluster import hierarchy

    count = len(values)
    if count < 3:
        return list(range(count))
    # Over the amino acids both rows estimate, as matrix products: thousands
    # of pairs make millions of pairs of rows.
    known = (~np.isnan(values)).astype(np.float64)
    filled = np.nan_to_num(values)
    squares = filled ** 2
    shared = known @ known.T
    summed = squares @ known.T + known @ squares.T - 2.0 * filled @ filled.T
    with np.errstate(divide="ignore", invalid="ignore"):
        distances = np.sqrt(np.maximum(summed, 0.0) / shared)
    distances[shared == 0] = math.inf
    np.fill_diagonal(distances, 0.0)
    finite = distances[np.isfinite(distances)]
    distances[~np.isfinite(distances)] = 2.0 * (finite.max() if finite.size else 1.0) + 1.0
    condensed = distances[np.triu_indices(count, 1)]
    return [int(leaf) for leaf in
            hierarchy.leaves_list(hierarchy.linkage(condensed, "average", optimal_ordering=True))]


def heatmap_data(index_rows: Sequence[Sequence[str]]
                 ) -> tuple[list[str], np.ndarray, list[list[str]]]:
    """(pair names, values pairs × 20 with NaN, statuses pairs × 20) in the
    order of the similarity of their indices."""

    names = list(dict.fromkeys(row[0] for row in index_rows))
    place = {name: number for number, name in enumerate(names)}
    column = {letter: number for number, letter in enumerate(AMINO_ACIDS)}
    values = np.full((len(names), SIZE), np.nan)
    statuses = [["no data"] * SIZE for _ in names]
    for name, letter, index, _, _, _, status in index_rows:
        if letter not in column:
            continue
        statuses[place[name]][column[letter]] = status
        if status == "estimated" and index:
            values[place[name], column[letter]] = float(index)
    order = similarity_order(values)
    return [names[row] for row in order], values[order], [statuses[row] for row in order]


def written(drawn: bool) -> str:
    """What `summarise` wrote, for the terminal."""
    return (f"wrote {INDICES}, {SUMMARY}" + (f", {FIGURE} (PNG and SVG)" if drawn else "")
            + f" and {pairs_comparison.FOLDER}/")


def summarise(out: str, compare_samples: int = pairs_comparison.DEFAULT_SAMPLES
              ) -> tuple[int, int, bool, str]:
    """Writes the tables and the figure across the pairs of the plan in `out`,
    and the comparison of the pairs in out/compare; returns (rows, failed
    rows, whether the figure was drawn, the comparison's line)."""
    from asym.figures import figures

    planned = read_plan(out)
    summaries: list[list[object]] = []
    indices: list[list[str]] = []
    for pair in planned:
        rows, index_rows = pair_rows(os.path.join(out, pair.name), pair)
        summaries.extend(rows)
        indices.extend(index_rows)
    write_texts({os.path.join(out, INDICES): tsv.table(INDEX_COLUMNS, indices),
                 os.path.join(out, SUMMARY): tsv.table(SUMMARY_COLUMNS, summaries)})
    if indices:
        names, values, statuses = heatmap_data(indices)
        drawn = figures.rendered_repeatable(figures.indices_by_pair_figure(names, values, statuses))
        write_texts({os.path.join(out, f"{FIGURE}.{extension}"): content
                     for extension, content in drawn.items()})
    fitted = {str(summary[0]) for summary in summaries if summary[-1] == "ok"}
    compared = pairs_comparison.compare_pairs(out, planned, fitted, compare_samples)
    return len(summaries), len(summaries) - len(fitted), bool(indices), compared
