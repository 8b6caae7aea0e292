"""What a run's folder holds, gathered into plain data for its report: the
question, what was read, the tests, the indices, the figures, the warnings,
the run table and the files. Everything comes from the folder's files by
name, so the report of an older run's folder is made the same way.

A folder is recognised by what it holds (KINDS): the plan of a run of many
pairs, the summary of a tree, or a run table.
"""

from __future__ import annotations

import base64
import math
import os
import shlex
from dataclasses import dataclass, field

from asym.compare import compare_results
from asym.errors import AsymError
from asym.formats import tsv
from asym.formats.output import WORKING_PREFIX
from asym.formats.run_folder import (COMPARE, FIGURE, FIGURES, FIT, INDICES, LINEAGES, PAIRS,
                                     PLAN, REPORT, RUN_TABLE, SUMMARY, read_run_table)
from asym.report import doc_links

# The marker file of each kind of run folder, looked for in this order; a
# tree run whose step failed has only its run table, which says "mode tree".
TREE_SUMMARY = "tree_summary.tsv"
KINDS = ((PLAN, "pairs"), (TREE_SUMMARY, "tree"), (RUN_TABLE, "pair"))
# A pair's figures, each with how to read it.
PAIR_FIGURES = (
    ("indices", "Asymmetry indices",
     "The amino acids ranked by index, each with its 95% profile-likelihood interval; an "
     "open side runs to the edge, and an unbounded amino acid is an arrow at the edge. An "
     "index is on the log-odds scale: a difference of 0.69 between two amino acids means "
     "substitutions between them go twice as often towards the higher one. An interval "
     "that spans 0 says the amino acid is not shown to gain or lose more than the average."),
    ("asymmetry", "Asymmetry of each pair",
     "log2 of n(a→b)/n(b→a) for every pair of amino acids: one colour towards the column's "
     "amino acid, the other towards the row's; pairs with q < 0.05 are outlined, pairs never "
     "substituted grey. Most single pairs carry too few substitutions to be called: read "
     "the indices, which pool them."),
    ("observed_expected", "Observed against expected",
     "The observed share of each pair's substitutions going one way against the share the "
     "fitted indices expect, point area by the pair's N, with the 1:1 line. Points far from "
     "the line with large N are pairs the indices do not explain."),
    ("property", "Indices against a property",
     "The indices against the amino-acid property given to asym fit --property, with the "
     "fitted line: how much of the indices the property explains."),
)
HEATMAP_READING = (
    "The indices as a heatmap, pairs by amino acids, pairs ordered by the similarity of their "
    "indices. A positive index means the second species of the pair more often holds the "
    "amino acid where the two differ, a negative one the first; unbounded cells are marked ▲ "
    "(unbounded above) or ▼ (unbounded below), so the figure reads without colour. Compare rows "
    "whose species stand in the same roles.")
COMPARE_READING = (
    "Each pair's indices against those of the first pair of the plan, with their intervals, "
    "on the amino acids every pair bounds. Points off the diagonal are amino acids whose "
    "index differs between the pairs.")
# The tests of a pair's fit_summary.tsv: (name, what it asks, reading when
# P < 0.05, reading otherwise).
TESTS = (
    ("p_equal", "Is there any directional asymmetry? All indices equal against free indices.",
     "the indices differ: some amino acids are substituted more often one way than back "
     "(for a species pair, which lineage changed needs an outgroup)",
     "no evidence that the indices differ"),
    ("p_fit", "Do the indices explain the pairs? The fit's deviance against tables drawn "
     "under the model.",
     "lack of fit: the indices alone do not explain every pair",
     "no sign of lack of fit (on sparse data, absence of evidence rather than evidence of fit)"),
    ("p_bowker", "Is any pair asymmetric, in any pattern? Bowker's test of symmetry.",
     "some pairs of amino acids are substituted more often one way than back",
     "no pair shown asymmetric"),
    ("p_property", "Does the property explain the indices?",
     "the property explains part of the indices",
     "no evidence that the property explains the indices"),
)
STATISTICS = {"p_equal": ("equal_indices", "equal_indices_df"), "p_fit": ("deviance", "df"),
              "p_bowker": ("bowker", "bowker_df"), "p_property": ("lr_property", "df_property")}
LEVEL = 0.05
# The files of a figure, each with its media type.
FIGURE_TYPES = (("svg", "image/svg+xml"), ("png", "image/png"))


@dataclass
class Caution:
    """A warning of the report: its kind (a key of doc_links.SECTIONS), the
    pair or lineage it concerns (empty for the whole run), and its text."""

    kind: str
    where: str
    text: str
    link: str = ""


@dataclass
class Figure:
    name: str
    title: str
    reading: str
    path: str            # relative to the page's folder
    data_uri: str        # the SVG as it is, as a data URI


@dataclass
class Test:
    name: str
    question: str
    statistic: str
    p: str
    method: str
    p_chisq: str
    reading: str


@dataclass
class Reading:
    """What was read: the genes used and skipped, and the columns dropped."""

    genes: int = 0
    sites: int = 0
    substitutions: str = ""
    columns: int = 0
    skipped: list[tuple[str, str]] = field(default_factory=list)
    dropped: list[tuple[str, int]] = field(default_factory=list)
    found: bool = False


@dataclass
class Unit:
    """One fitted set of counts: the pair's, or a lineage's with an outgroup."""

    name: str
    suffix: str
    reading: Reading
    summary: dict[str, str]
    tests: list[Test]
    indices: list[dict[str, str]]
    figures: list[Figure]


@dataclass
class FileLink:
    path: str
    size: int


@dataclass
class PairPage:
    folder: str
    name: str
    sp1: str
    sp2: str
    outgroup: str
    status: str
    result: str
    units: list[Unit]
    cautions: list[Caution]
    run: list[tuple[str, str]]
    files: list[FileLink]
    overview: str = ""          # link back to the overview of a run of many pairs


@dataclass
class PairsPage:
    folder: str
    result: str
    plan: list[dict[str, str]]
    summary: list[dict[str, str]]
    heatmap: Figure | None
    comparison: dict[str, str]
    comparison_test: Test | None
    comparison_figure: Figure | None
    cautions: list[Caution]
    run: list[tuple[str, str]]
    files: list[FileLink]
    pairs: list[PairPage]


def kind_of(folder: str) -> str:
    for marker, kind in KINDS:
        if os.path.isfile(os.path.join(folder, marker)):
            return "tree" if read_run_table(folder).get("mode") == "tree" else kind
    raise AsymError(f"{folder}: holds neither {PLAN} nor {RUN_TABLE}; not the folder of an "
                    "asym run")


def table(path: str) -> list[dict[str, str]]:
    """The rows of a TSV file; none when it is missing or unreadable (a
    step that did not run)."""
    try:
        return tsv.read(path)[1]
    except AsymError:
        return []


def name_values(path: str) -> dict[str, str]:
    return {row.get("name", ""): row.get("value", "") for row in table(path)}


def figure(folder: str, page_folder: str, name: str, title: str, reading: str
           ) -> Figure | None:
    """Figure `name` of `folder`, when drawn: the smaller of its SVG and its
    PNG (300 dpi, so either prints well), as it is. The SVG of a pair's
    indices is the smaller, the PNG of a heatmap of many pairs."""
    drawn: list[tuple[int, str, bytes]] = []
    for extension, media in FIGURE_TYPES:
        try:
            with open(os.path.join(folder, f"{name}.{extension}"), "rb") as stream:
                content = stream.read()
        except OSError:
            continue
        drawn.append((len(content), media, content))
    if not drawn:
        return None
    _, media, content = min(drawn, key=lambda found: found[0])
    return Figure(name, title, reading, relative(os.path.join(folder, f"{name}.svg"), page_folder),
                  f"data:{media};base64," + base64.b64encode(content).decode("ascii"))


def relative(path: str, folder: str) -> str:
    return os.path.relpath(path, folder).replace(os.sep, "/")


def gene_reading(folder: str, suffix: str) -> Reading:
    rows = table(os.path.join(folder, f"{PAIRS}{suffix}.genes.tsv"))
    reading = Reading(found=bool(rows))
    dropped: dict[str, int] = {}
    substitutions = 0.0
    for row in rows:
        if row.get("status") != "used":
            reading.skipped.append((row.get("gene", ""), row.get("status", "")))
            continue
        reading.genes += 1
        reading.sites += whole(row.get("sites"))
        reading.columns += whole(row.get("columns"))
        substitutions += real(row.get("substitutions"))
        for column, value in row.items():
            if column.startswith("dropped_"):
                dropped[column] = dropped.get(column, 0) + whole(value)
    reading.substitutions = (str(int(substitutions)) if substitutions.is_integer()
                             else tsv.number(substitutions, 1))
    reading.dropped = [(column.removeprefix("dropped_").replace("_", " "), count)
                       for column, count in dropped.items() if count]
    return reading


def counted(count: int, thing: str) -> str:
    return f"{count} {thing}{'' if count == 1 else 's'}"


def whole(text: str | None) -> int:
    try:
        return int(text or 0)
    except ValueError:
        return 0


def real(text: str | None) -> float:
    try:
        return float(text or 0)
    except ValueError:
        return 0.0


def significant(p: str) -> bool | None:
    try:
        return float(p) < LEVEL
    except ValueError:
        return None


def make_test(name: str, question: str, statistic: str, p: str, method: str, p_chisq: str,
              yes: str, no: str) -> Test:
    """A test with its plain reading; the chi-square P is read when the
    Monte-Carlo one was not drawn, and says so."""
    read_p = p or p_chisq
    verdict = significant(read_p)
    reading = "" if verdict is None else (yes if verdict else no)
    if reading and not p:
        reading += " (chi-square P; no Monte-Carlo samples were drawn)"
    return Test(name, question, statistic, p, method, p_chisq, reading)


def unit_tests(summary: dict[str, str]) -> list[Test]:
    tests = []
    for name, question, yes, no in TESTS:
        if name not in summary:
            continue
        value, df = STATISTICS[name]
        statistic = (f"{summary.get(value, '')} on {summary.get(df, '')} df"
                     if summary.get(value) else "")
        tests.append(make_test(name, question, statistic, summary.get(name, ""),
                               summary.get(f"{name}_method", ""),
                               summary.get(f"{name}_chisq", ""), yes, no))
    return tests


def unit_cautions(name: str, summary: dict[str, str], indices: list[dict[str, str]]
                  ) -> list[Caution]:
    cautions = []
    if summary.get("identified") not in (None, "yes"):
        groups = summary.get("groups") or "some amino acids are linked to the rest by no substitution"
        cautions.append(Caution(
            "unidentified", name,
            f"the fit is not identified ({groups}): only the estimated indices can be "
            "compared, among themselves."))
    unbounded = [row.get("amino_acid", "") for row in indices
                 if row.get("status", "").startswith("unbounded")]
    if unbounded:
        cautions.append(Caution(
            "unbounded", name,
            f"{counted(len(unbounded), 'amino acid')} unbounded "
            f"({', '.join(unbounded)}): the counts put no finite number on "
            f"{'their indices' if len(unbounded) > 1 else 'its index'}, only a direction "
            "(unbounded above or below)."))
    return cautions


def pair_page(folder: str, overview: str = "") -> PairPage:
    """The page of one pair's folder."""
    run = read_run_table(folder)
    status = run.get("status", "") or "not run: no run.tsv in its folder"
    sp1, sp2 = run.get("sp1", ""), run.get("sp2", "")
    outgroup = outgroup_of(run.get("command", ""))
    name = run.get("pair", "") or os.path.basename(os.path.abspath(folder))
    suffixes = [suffix for suffix in LINEAGES
                if os.path.isdir(os.path.join(folder, FIT + suffix))
                or os.path.isfile(os.path.join(folder, f"{PAIRS}{suffix}.genes.tsv"))]
    units = []
    cautions = []
    for suffix in suffixes or [""]:
        unit_name = name + suffix
        summary = name_values(os.path.join(folder, FIT + suffix, "fit_summary.tsv"))
        indices = table(os.path.join(folder, FIT + suffix, "fit.tsv"))
        figures = [drawn for figure_name, title, reading in PAIR_FIGURES
                   if (drawn := figure(os.path.join(folder, FIGURES + suffix), folder,
                                       figure_name, title, reading))]
        units.append(Unit(unit_name, suffix, gene_reading(folder, suffix), summary,
                          unit_tests(summary), indices, figures))
        cautions += unit_cautions(unit_name, summary, indices)
    if status != "ok":
        cautions.insert(0, Caution("failed", name, f"the run failed at step {status}"))
    for caution in cautions:
        caution.link = doc_links.link(caution.kind, folder)
    return PairPage(folder, name, sp1, sp2, outgroup, status,
                    pair_result(sp1, sp2, status, units), units, cautions,
                    list(run.items()), folder_files(folder), overview)


def outgroup_of(command: str) -> str:
    """The outgroup named by the command run.tsv records, if any."""
    try:
        words = shlex.split(command)
    except ValueError:
        return ""
    for flag, value in zip(words, words[1:]):
        if flag == "--outgroup":
            return value
    return ""


def pair_result(sp1: str, sp2: str, status: str, units: list[Unit]) -> str:
    """The run's one line: what came out of the pair, or where it failed."""
    if status != "ok":
        return f"{sp1} against {sp2}: failed at step {status}."
    parts = []
    for unit in units:
        summary = unit.summary
        estimated = sum(row.get("status") == "estimated" for row in unit.indices)
        said = f"{unit.reading.substitutions or summary.get('substitutions', '')} substitutions"
        said += f" in {unit.reading.genes} genes" if unit.reading.found else ""
        said += f", {estimated} of 20 indices estimated"
        equal = next((test for test in unit.tests if test.name == "p_equal"), None)
        if equal and equal.reading:
            said += f"; {equal.reading} (p_equal = {equal.p or equal.p_chisq})"
        parts.append((f"{unit.suffix.lstrip('.')}: " if unit.suffix else "") + said)
    return f"{sp1} against {sp2}: " + "; ".join(parts) + "."


def folder_files(folder: str, top_only: bool = False) -> list[FileLink]:
    """Every file of the folder (or only those at its top), relative to it;
    not what a run writes while it works (its lock, scratch folders)."""
    found = []
    for place, folders, names in os.walk(folder):
        folders[:] = [] if top_only else sorted(name for name in folders
                                                if not name.startswith(WORKING_PREFIX))
        for name in sorted(name for name in names if not name.startswith(WORKING_PREFIX)):
            path = os.path.join(place, name)
            if os.path.isfile(path):
                found.append(FileLink(relative(path, folder), os.path.getsize(path)))
    return found


def pairs_page(folder: str) -> PairsPage:
    """The overview of a run of many pairs, with a page for each pair."""
    plan = table(os.path.join(folder, PLAN))
    summary = table(os.path.join(folder, SUMMARY))
    compare_folder = os.path.join(folder, COMPARE)
    comparison = name_values(os.path.join(compare_folder, compare_results.SUMMARY))
    overview = relative(os.path.join(folder, REPORT), os.path.join(folder, "pair"))
    pairs = [pair_page(os.path.join(folder, row["pair"]), overview)
             for row in plan if os.path.isdir(os.path.join(folder, row.get("pair", "")))]
    cautions = []
    failed = [row for row in summary if row.get("status") != "ok"]
    if failed:
        cautions.append(Caution(
            "failed_pairs", "", f"{len(failed)} of {len(summary)} pairs failed: "
            + "; ".join(f"{row['pair']} ({row.get('status', '')})" for row in failed)))
    unidentified = [row["pair"] for row in summary
                    if row.get("status") == "ok" and row.get("identified") not in ("yes", "")]
    if unidentified:
        cautions.append(Caution(
            "unidentified", "", f"{counted(len(unidentified), 'pair')} not identified (some "
            f"amino acids linked to the rest by no substitution): {', '.join(unidentified)}."))
    unbounded = sorted({row["pair"] for row in table(os.path.join(folder, INDICES))
                        if row.get("status", "").startswith("unbounded")})
    if unbounded:
        cautions.append(Caution(
            "unbounded", "", f"{counted(len(unbounded), 'pair')} with unbounded amino acids: "
            f"{', '.join(unbounded)}."))
    shared = comparison.get("shared_species", "none")
    if shared and shared != "none":
        cautions.append(Caution("shared_species", "", f"Pairs share species: {shared}."))
    if comparison.get("left_out"):
        cautions.append(Caution(
            "sparse_pair", "", f"The comparison across pairs leaves out "
            f"{comparison['left_out']}: some pair does not bound those indices, so the test "
            f"is made on {comparison.get('amino_acids', 'the others')} only. Leaving out a "
            "sparse pair (--pairs) may widen it."))
    for caution in cautions:
        caution.link = doc_links.link(caution.kind, folder)
    comparison_test = None
    if comparison.get("status") == "compared":
        comparison_test = make_test(
            "comparison", "Do the pairs share one set of indices? One set for every pair "
            "against a set per pair.", f"{comparison.get('lr', '')} on {comparison.get('df', '')} df",
            comparison.get("p", ""), comparison.get("method", ""), comparison.get("p_chisq", ""),
            "the pairs do not share one set of indices", "no evidence that the pairs differ")
    return PairsPage(
        folder, pairs_result(summary, comparison, comparison_test), plan, summary,
        figure(folder, folder, FIGURE, "Indices by pair", HEATMAP_READING), comparison,
        comparison_test,
        figure(compare_folder, folder, compare_results.FIGURE, "Comparison across pairs",
               COMPARE_READING),
        cautions, list(read_run_table(folder).items()),
        folder_files(folder, top_only=True)
        + [FileLink(f"{COMPARE}/{link.path}", link.size)
           for link in folder_files(compare_folder, top_only=True)], pairs)


def pairs_result(summary: list[dict[str, str]], comparison: dict[str, str],
                 test: Test | None) -> str:
    done = sum(row.get("status") == "ok" for row in summary)
    line = f"{len(summary)} pairs, {done} fitted, {len(summary) - done} failed"
    if test is not None:
        line += (f"; across pairs: LR = {test.statistic}, P = {test.p or test.p_chisq}: "
                 f"{test.reading}")
    elif comparison.get("status"):
        line += f"; across pairs: {comparison['status']}"
    return line + "."


def finite(text: str) -> float | None:
    """A limit or index as a number; None when empty, ±inf kept."""
    try:
        value = float(text)
    except ValueError:
        return None
    return None if math.isnan(value) else value
