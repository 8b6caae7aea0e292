"""The files of `asym tree`, as texts for write_texts.

- tree.nwk: the rooted tree, fitted lengths to 10 significant digits,
  internal nodes named.
- frequencies.tsv: amino_acid, frequency (+F).
- branches.tsv: branch, parent, leaves, length, substitutions, status.
- branch_counts.tsv (and branch_counts_ml.tsv under the directional
  model): branch, from, to, n for the 400 ordered pairs of every branch.
- branch_counts/BRANCH.counts.tsv (and branch_counts_ml/): the counts of
  one branch per gene in the format of a lineage's counts (gene, a, b, n),
  which `asym fit --counts` reads as it reads a lineage.
- indices_by_branch.tsv, indices_shared.tsv, foreground.tsv,
  tree_summary.tsv.
"""

from __future__ import annotations

import os
import re
from collections.abc import Iterator
from typing import Any

import numpy as np
from scipy import sparse

from asym.alphabet import AMINO_ACIDS, SIZE
from asym.formats import counts as counts_file
from asym.formats import tsv
from asym.formats.npz import Member, npz_pieces
from asym.formats.output import BytePieces, Content, FilePath
from asym.tree.analysis import (PROFILE, WALD, Result, chi_square_warning,
                                root_branches, unsettled_warning)
from asym.tree import realised
from asym.tree.limits import wald
from asym.tree.newick import Tree, newick

BRANCHES_HEADER = ["branch", "parent", "leaves", "length", "substitutions", "status"]
COUNTS_HEADER = ["branch", "from", "to", "n"]
INDICES_HEADER = ["branch", "amino_acid", "index", "se", "lower", "upper", "status", "d",
                  "d_lower", "d_upper", "d_wald_lower", "d_wald_upper"]
SHARED_HEADER = ["amino_acid", "d", "se", "lower", "upper", "method"]
FOREGROUND_HEADER = ["amino_acid", "difference", "se", "lower", "upper", "p", "q", "wald_lower",
                     "wald_upper", "method"]
UNSAFE = re.compile(r"[^A-Za-z0-9._-]")


def length_text(value: float) -> str:
    return f"{value:.10g}"


def limit(value: float) -> str:
    """A limit: `-inf`/`inf` when open, empty when not computed."""
    return tsv.significant(value)


def frequencies_text(result: Result) -> str:
    return tsv.table(["amino_acid", "frequency"],
                     [(letter, f"{value:.10g}") for letter, value in
                      zip(AMINO_ACIDS, result.frequencies)])


def branches_text(result: Result) -> str:
    tree = result.tree
    substitutions = result.mapped.substitutions()
    at_root = root_branches(tree)
    rows = []
    for node in tree.branches:
        status = "root" if node in at_root else "ok"
        rows.append((tree.names[node], tree.names[tree.parent[node]], ",".join(tree.below(node)),
                     length_text(result.reversible.lengths[node]),
                     tsv.number(substitutions[node]), status))
    return tsv.table(BRANCHES_HEADER, rows)


def counts_text(result: Result, counts: np.ndarray) -> str:
    tree = result.tree
    rows = []
    for node in tree.branches:
        for a, first in enumerate(AMINO_ACIDS):
            for b, second in enumerate(AMINO_ACIDS):
                rows.append((tree.names[node], first, second, tsv.number(counts[node, a, b])))
    return tsv.table(COUNTS_HEADER, rows)


def lineage_files(tree: Tree, gene_names: list[str], gene_counts: np.ndarray, folder: str
                  ) -> dict[FilePath, Content]:
    """One lineage-format counts file per branch (gene, a, b, n), each made
    only as it is written: the files of every branch at once take gigabytes
    on a hundred species."""
    texts: dict[FilePath, Content] = {}
    for node in tree.branches:
        name = UNSAFE.sub("_", tree.names[node])
        texts[os.path.join(folder, f"{name}.counts.tsv")] = _lineage_text(
            gene_names, gene_counts[:, node])
    return texts


def _lineage_text(gene_names: list[str], counts: np.ndarray) -> Iterator[str]:
    yield counts_file.HEADER
    cells = sparse.csr_matrix(counts.reshape(len(gene_names), -1))
    yield counts_file.real_counts_bytes(gene_names, cells).decode("utf-8")


# Counts per gene are stored in millionths, the rounding of the per-branch
# tables; a count that rounds to none is left out.
MILLIONTHS = 1e6
NPZ_GENES = 64


def gene_counts_npz(tree: Tree, gene_names: list[str], gene_counts: np.ndarray) -> BytePieces:
    """The counts per gene and branch in NumPy's compressed format: arrays
    `genes` and `branches` (names), and one entry per count of at least half
    a millionth in `gene`, `branch` (positions in those), `cell` (20 a + b,
    amino acids in the programs' order) and `n_millionths` (the count in
    millionths, rounded). Compressed fast: the counts of 20 species x 2,000
    genes take about 70 MB. Made as it is written, a few genes at a time:
    the positions of a whole run's counts at once would take gigabytes on a
    hundred species."""
    cells = gene_counts[:, 1:].reshape(len(gene_names), tree.size - 1, SIZE * SIZE)
    starts = range(0, len(gene_names), NPZ_GENES)

    def rounded(start: int) -> np.ndarray:
        return np.rint(cells[start:start + NPZ_GENES] * MILLIONTHS)

    def kept(start: int) -> tuple[np.ndarray, ...]:
        millionths = rounded(start)
        gene, branch, cell = np.nonzero(millionths > 0)
        return gene + start, branch, cell, millionths[gene, branch, cell]

    count, largest = 0, 0.0
    for start in starts:
        millionths = rounded(start)
        count += int(np.count_nonzero(millionths > 0))
        largest = max(largest, float(millionths.max()))
    names = np.array(gene_names)
    branches = np.array(tree.names[1:])

    # Each member makes the positions of its chunks again: holding them for
    # the next member is what this writing avoids.
    def member(name: str, dtype: type, position: int) -> Member:
        return Member(name, np.dtype(dtype), count,
                      lambda: (kept(start)[position] for start in starts))

    return BytePieces(npz_pieces([
        Member("genes", names.dtype, len(names), lambda: [names]),
        Member("branches", branches.dtype, len(branches), lambda: [branches]),
        member("gene", np.uint32, 0), member("branch", np.uint16, 1),
        member("cell", np.uint16, 2),
        member("n_millionths", np.uint64 if largest >= 2 ** 32 else np.uint32, 3)], level=1))


def indices_text(result: Result, found: realised.Realised) -> str:
    tree = result.tree
    directional = result.per_branch
    rows = []
    for node in tree.branches:
        fitted, intervals = found[node]
        d = np.full(SIZE, np.nan)
        d_lower, d_upper = np.full(SIZE, np.nan), np.full(SIZE, np.nan)
        wald_lower, wald_upper = np.full(SIZE, np.nan), np.full(SIZE, np.nan)
        if directional is not None:
            d = directional.fit.d[directional.groups.group[node]]
            if node in result.d_covariance:
                _, wald_lower, wald_upper = wald(d, result.d_covariance[node])
            if node in result.d_limits:
                d_lower, d_upper = result.d_limits[node]
        for position, letter in enumerate(AMINO_ACIDS):
            rows.append((tree.names[node], letter, tsv.number(fitted.index[position]),
                         tsv.number(fitted.se[position]), limit(intervals.lower[position]),
                         limit(intervals.upper[position]), fitted.groups.status[position],
                         tsv.number(d[position]), limit(d_lower[position]),
                         limit(d_upper[position]), limit(wald_lower[position]),
                         limit(wald_upper[position])))
    return tsv.table(INDICES_HEADER, rows)


def shared_text(result: Result) -> str | None:
    if result.shared is None or result.shared_covariance is None:
        return None

    d = result.shared.fit.d[1]
    se, lower, upper = wald(d, result.shared_covariance)
    return tsv.table(SHARED_HEADER, [(letter, tsv.number(d[i]), tsv.number(se[i]), limit(lower[i]),
                                      limit(upper[i]), WALD)
                                     for i, letter in enumerate(AMINO_ACIDS)])


def foreground_text(result: Result) -> str | None:
    if result.foreground is None:
        return None
    found, q = result.foreground.profiled, result.foreground.q
    return tsv.table(FOREGROUND_HEADER, [
        (letter, tsv.number(found.estimate[i]), tsv.number(found.se[i]), limit(found.lower[i]),
         limit(found.upper[i]), tsv.probability(found.p[i]), tsv.probability(q[i]),
         limit(found.wald_lower[i]), limit(found.wald_upper[i]), found.method)
        for i, letter in enumerate(AMINO_ACIDS)])


def summary_text(result: Result) -> str:
    rows: list[tuple[str, Any]] = [
        ("model", f"{result.settings.model}+F" + (f"+G{len(result.rates)}"
                                                   if len(result.rates) > 1 else "")),
        ("gamma_shape", "" if result.reversible.shape is None
         else f"{result.reversible.shape:.10g}"),
        ("log_likelihood", f"{result.reversible.log_likelihood:.6f}"),
        ("log_likelihood_nonstationary", "" if result.per_branch is None
         else f"{result.per_branch.fit.log_likelihood:.6f}"),
        ("indices", result.settings.indices),
        ("columns", result.columns),
        ("patterns", result.patterns),
        ("branches", len(result.tree.branches)),
        ("substitutions", tsv.number(float(result.mapped.substitutions().sum()))),
        ("em_iterations", "" if result.per_branch is None else result.per_branch.fit.iterations),
        ("d_limits_method", "" if result.per_branch is None else PROFILE),
        ("index_limits_method", realised.method(result)),
    ]
    if result.shared is not None:
        rows.append(("log_likelihood_shared", f"{result.shared.fit.log_likelihood:.6f}"))
    if result.foreground is not None:
        rows.append(("log_likelihood_foreground",
                     f"{result.foreground.fit.fit.log_likelihood:.6f}"))
        rows.append(("foreground", ",".join(result.tree.names[node]
                                            for node in result.settings.foreground)))
    if result.null_samples:
        rows.extend([("null_samples", result.null_samples), ("seed", result.seed)])
    for name, warning in (("chi_square_warning", chi_square_warning(result)),
                          ("foreground_warning", unsettled_warning(result))):
        if warning:
            rows.append((name, warning))
    for test in result.tests:
        rows.extend([(f"lr_{test.name}", f"{test.lr:.6f}"), (f"df_{test.name}", test.df),
                     (f"p_{test.name}", tsv.probability(test.p)),
                     (f"p_{test.name}_method", test.method)])
    return tsv.table(["name", "value"], rows)


def figure_files(result: Result, found: realised.Realised, folder: str) -> dict[FilePath, Content]:
    """tree_indices and indices_by_branch, PNG and SVG."""
    from asym.figures.figures import rendered_repeatable
    from asym.figures.tree_figures import indices_by_branch_figure, tree_indices_figure

    tree = result.tree
    values = np.full((tree.size, SIZE), np.nan)
    statuses = [["no data"] * SIZE for _ in range(tree.size)]
    for node, (fitted, _) in found.items():
        values[node] = fitted.index
        statuses[node] = list(fitted.groups.status)
    files: dict[FilePath, Content] = {}
    for name, draw in (("tree_indices", tree_indices_figure),
                       ("indices_by_branch", indices_by_branch_figure)):
        figure = draw(tree.parent, result.reversible.lengths, tree.names, values, statuses)
        for extension, data in rendered_repeatable(figure).items():
            files[os.path.join(folder, f"{name}.{extension}")] = data
    return files


def all_texts(result: Result, folder: str) -> dict[FilePath, Content]:
    """Every output of a run but those of the counts per gene (gene_texts), by path."""
    found = realised.realised_indices(result)
    texts: dict[FilePath, Content] = {
        os.path.join(folder, "tree.nwk"): newick(result.tree, result.reversible.lengths),
        os.path.join(folder, "frequencies.tsv"): frequencies_text(result),
        os.path.join(folder, "branches.tsv"): branches_text(result),
        os.path.join(folder, "branch_counts.tsv"): counts_text(result, result.mapped.counts),
        os.path.join(folder, "indices_by_branch.tsv"): indices_text(result, found),
        os.path.join(folder, "tree_summary.tsv"): summary_text(result),
    }
    if result.per_branch is not None:
        texts[os.path.join(folder, "branch_counts_ml.tsv")] = counts_text(
            result, result.per_branch.fit.counts)
    texts.update(figure_files(result, found, folder))
    for name, text in (("indices_shared.tsv", shared_text(result)),
                       ("foreground.tsv", foreground_text(result))):
        if text is not None:
            texts[os.path.join(folder, name)] = text
    return texts


# The counts per gene: the folder of the lineage files and the archive, under
# the reversible model, then under the directional one.
GENE_FILES = (("branch_counts", "gene_branch_counts.npz"),
              ("branch_counts_ml", "gene_branch_counts_ml.npz"))


def gene_texts(tree: Tree, gene_names: list[str], counts: list[np.ndarray], folder: str
               ) -> dict[FilePath, Content]:
    """The files of the counts per gene of each model (genes x nodes x 20 x 20)."""
    texts: dict[FilePath, Content] = {}
    for (lineages, archive), per_gene in zip(GENE_FILES, counts):
        texts.update(lineage_files(tree, gene_names, per_gene, os.path.join(folder, lineages)))
        texts[os.path.join(folder, archive)] = gene_counts_npz(tree, gene_names, per_gene)
    return texts


def folders(folder: str, models: int) -> list[str]:
    """The folders of the lineage files of `models` models."""
    return [os.path.join(folder, lineages) for lineages, _ in GENE_FILES[:models]]
