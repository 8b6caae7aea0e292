"""The page of a tree run (`asym run --tree`, or `asym tree` alone): which
branches gained and lost which amino acids, gathered from the files of
asym tree by name, as the rest of the report is.

gather.kind_of tells a tree run's folder by its tree_summary.tsv, or by its
run.tsv (a run whose tree step failed writes nothing else)."""

from __future__ import annotations

import os
from dataclasses import dataclass

from asym.formats.run_folder import read_run_table
from asym.report import doc_links
from asym.report.gather import (Caution, FileLink, Figure, Test, figure, folder_files,
                                make_test, name_values, significant, table)
from asym.report.gather import TREE_SUMMARY as SUMMARY

BRANCHES = "branches.tsv"
INDICES = "indices_by_branch.tsv"
SHARED = "indices_shared.tsv"
FOREGROUND = "foreground.tsv"
GENE_COUNTS = "gene_branch_counts.npz"
CHI_SQUARE = "chi-square"
FIGURES = (
    ("tree_indices", "The tree once per amino acid",
     "Twenty small trees, one per amino acid, each branch coloured by its realised index: "
     "one colour for a branch whose descendant gained the amino acid (substitutions towards "
     "it outnumber those away from it, beyond what the other amino acids do), the other "
     "for one that lost it, white for none. An unbounded index is marked ▲ or ▼, an "
     "unidentified one ?, a branch with no data grey, so the figure reads without colour."),
    ("indices_by_branch", "Indices by branch",
     "The same indices as a heatmap, branches (rows, in the tree's order, the tree drawn "
     "at the left) by amino acids. Read a column down to see which lineages gained or lost "
     "an amino acid; read a row across for what one branch did. The intervals are in the "
     "table below."),
)
# The tests of tree_summary.tsv: (name, what it asks, reading when P < 0.05, reading otherwise).
TESTS = (
    ("trend", "Is there any directional trend? The stationary model (every d = 0) against a "
     "d per branch.",
     "some branches pull the composition towards some amino acids",
     "no evidence of a directional trend on any branch"),
    ("shared", "Do the branches share one trend? One d for every non-root branch against a "
     "d per branch.",
     "the branches differ in which amino acids they gained and lost",
     "no evidence that the branches differ (one shared trend explains them)"),
    ("foreground", "Do the foreground branches differ from the rest? One d for the "
     "foreground and one for the background against one shared d.",
     "the foreground branches pull towards other amino acids than the background",
     "no evidence that the foreground differs from the background"),
)


@dataclass
class TreePage:
    folder: str
    status: str
    result: str
    reading: list[tuple[str, str]]
    species: list[str]
    summary: dict[str, str]
    figures: list[Figure]
    tests: list[Test]
    indices: list[dict[str, str]]
    branches: list[dict[str, str]]
    shared: list[dict[str, str]]
    foreground: list[dict[str, str]]
    cautions: list[Caution]
    run: list[tuple[str, str]]
    files: list[FileLink]


def gene_count(folder: str) -> int | None:
    """The genes of gene_branch_counts.npz (its names alone are read)."""
    import numpy as np

    try:
        with np.load(os.path.join(folder, GENE_COUNTS)) as held:
            return int(held["genes"].shape[0])
    except (OSError, KeyError, ValueError):
        return None


def tree_tests(summary: dict[str, str]) -> list[Test]:
    tests = []
    for name, question, yes, no in TESTS:
        if f"lr_{name}" not in summary:
            continue
        tests.append(make_test(
            name, question, f"{summary[f'lr_{name}']} on {summary.get(f'df_{name}', '')} df",
            summary.get(f"p_{name}", ""), summary.get(f"p_{name}_method", ""),
            summary.get(f"p_{name}_chisq", ""), yes, no))
    return tests


def tree_cautions(status: str, summary: dict[str, str], branches: list[dict[str, str]],
                  indices: list[dict[str, str]], tests: list[Test]) -> list[Caution]:
    cautions = []
    if status != "ok":
        cautions.append(Caution("failed", "", f"the run failed at step {status}"))
    unfitted = [f"{row['branch']} ({row.get('status', '')})" for row in branches
                if row.get("status") not in ("ok", "root")]
    if unfitted:
        cautions.append(Caution(
            "tree_no_fit", "", f"{branch_count(len(unfitted))} without a fit: "
            f"{'; '.join(unfitted)}."))
    roots = [row["branch"] for row in branches if row.get("status") == "root"]
    if roots:
        cautions.append(Caution(
            "tree_root", "", f"The two branches at the root ({', '.join(roots)}) are one edge to "
            "a reversible model: they share one d, which gets no limits, and cannot be "
            "foreground; read their indices as those of the whole edge."))
    open_ones: dict[str, int] = {}
    open_branches: set[str] = set()
    for row in indices:
        if row.get("status") not in ("estimated", "", None):
            open_ones[row["status"]] = open_ones.get(row["status"], 0) + 1
            open_branches.add(row.get("branch", ""))
    if open_ones:
        said = ", ".join(f"{count} {status}" for status, count in sorted(open_ones.items()))
        cautions.append(Caution(
            "tree_unbounded", "", f"{branch_count(len(open_branches))} of "
            f"{len({row.get('branch') for row in indices})} with indices the counts do not "
            f"identify or bound ({said}; the status column of the table below says which): "
            "such a limit is open (-inf or inf), and an amino acid with no data or not "
            "identified has no index."))
    chi_square = [test.name for test in tests
                  if CHI_SQUARE in test.method and not test.p_chisq]
    if chi_square:
        cautions.append(Caution(
            "tree_chisq", "", f"The P of {', '.join(chi_square)} "
            f"{'is' if len(chi_square) == 1 else 'are'} from the chi-square distribution, "
            "which is conservative on small data (it rejects a true null less often than it "
            "says); --null-samples draws them from the model fitted under each null instead."))
    unsettled = summary.get("foreground_warning")
    if unsettled:
        cautions.append(Caution("tree_unsettled", "", f"{unsettled}."))
    return cautions


def branch_count(count: int) -> str:
    return f"{count} branch{'' if count == 1 else 'es'}"


def rounded(text: str, digits: int) -> str:
    """A number of the tables shown to `digits` significant digits in a sentence."""
    try:
        return f"{float(text):.{digits}g}"
    except ValueError:
        return text or "?"


def tree_result(status: str, summary: dict[str, str], tests: list[Test]) -> str:
    if status != "ok":
        return f"Failed at step {status}."
    said = (f"{summary.get('branches', '?')} branches, "
            f"{rounded(summary.get('substitutions', ''), 6)} "
            f"expected substitutions, model {summary.get('model', '?')}, indices "
            f"{summary.get('indices', '?')}")
    for test in tests:
        verdict = significant(test.p or test.p_chisq)
        said += (f"; {test.name}: P = {rounded(test.p or test.p_chisq, 2)}"
                 + ("" if verdict is None else f", {test.reading}"))
    if not tests:
        said += "; no tests (--indices mapped)"
    return said + "."


def tree_page(folder: str) -> TreePage:
    run = read_run_table(folder)
    summary = name_values(os.path.join(folder, SUMMARY))
    status = run.get("status", "ok" if summary else "")
    if not status:
        status = "tree: no tree_summary.tsv in the folder"
    branches = table(os.path.join(folder, BRANCHES))
    indices = table(os.path.join(folder, INDICES))
    tests = tree_tests(summary)
    species = [row["branch"] for row in branches if row.get("leaves") == row.get("branch")]
    genes = gene_count(folder)
    reading = [(what, value) for what, value in (
        ("species", str(len(species)) if species else ""),
        ("genes", "" if genes is None else str(genes)),
        ("used columns (at least two species hold an amino acid)", summary.get("columns", "")),
        ("distinct site patterns", summary.get("patterns", "")),
        ("branches", summary.get("branches", "")),
        ("expected substitutions", summary.get("substitutions", "")),
        ("model", summary.get("model", "")),
        ("gamma shape", summary.get("gamma_shape", "")),
        ("log-likelihood, reversible model", summary.get("log_likelihood", "")),
        ("log-likelihood, a d per branch", summary.get("log_likelihood_nonstationary", "")),
        ("EM iterations", summary.get("em_iterations", "")),
        ("limits of d", summary.get("d_limits_method", "")),
        ("limits of the realised indices", summary.get("index_limits_method", "")),
        ("tree", run.get("tree", "")),
    ) if value]
    cautions = tree_cautions(status, summary, branches, indices, tests)
    for caution in cautions:
        caution.link = doc_links.link(caution.kind, folder)
    figures = [drawn for name, title, how in FIGURES
               if (drawn := figure(folder, folder, name, title, how))]
    return TreePage(folder, status, tree_result(status, summary, tests), reading, species,
                    summary, figures, tests, indices, branches,
                    table(os.path.join(folder, SHARED)), table(os.path.join(folder, FOREGROUND)),
                    cautions, list(run.items()), folder_files(folder))
