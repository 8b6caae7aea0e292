"""The report's pages rendered from the gathered data with the Jinja2
templates beside this module; the style sheet and the sorting script are
read from there too and put inside each page, so a page needs nothing else.

In a run of many pairs the overview is DIR/report.html and each pair's page
is DIR/PAIR/report.html, so the overview stays quick to open however many
pairs there are.
"""

from __future__ import annotations

import math
import os
from collections.abc import Sequence

import jinja2

from asym import __version__
from asym.formats.run_folder import LINEAGES, REPORT
from asym.report import gather, tree_page

TEMPLATES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "templates")
# The headings the warnings go under, by kind.
KINDS = {"failed": "Failed", "failed_pairs": "Failed", "unidentified": "Not identified", "unbounded": "Unbounded",
         "shared_species": "Pairs share species", "sparse_pair": "A sparse pair narrows the "
         "comparison", "tree_no_fit": "Branches without a fit", "tree_root": "Root branches",
         "tree_unbounded": "Not identified or unbounded",
         "tree_chisq": "Chi-square P on small data",
         "tree_unsettled": "Foreground searches that did not settle"}
PAIR_SECTIONS = [("warnings", "Warnings"), ("question", "Question and result"),
                 ("read", "What was read"), ("figures", "Figures"), ("tests", "Tests"),
                 ("indices", "Indices"), ("run", "The run"), ("files", "Files")]
PAIRS_SECTIONS = [("warnings", "Warnings"), ("question", "Question and result"),
                  ("pairs", "Pairs"), ("figures", "Figures"),
                  ("tests", "Comparison across pairs"), ("run", "The run"), ("files", "Files")]
TREE_SECTIONS = [("warnings", "Warnings"), ("question", "Question and result"),
                 ("read", "What was read"), ("figures", "Figures"), ("tests", "Tests"),
                 ("indices", "Indices by branch"), ("run", "The run"), ("files", "Files")]
INTERVAL_WIDTH = 220
MARGIN = 8


def environment() -> jinja2.Environment:
    env = jinja2.Environment(loader=jinja2.FileSystemLoader(TEMPLATES),
                             autoescape=True, trim_blocks=True, lstrip_blocks=True,
                             undefined=jinja2.StrictUndefined)
    env.tests["number_like"] = number_like
    env.filters["size"] = size_text
    env.globals.update(kinds=KINDS, version=__version__, report_name=REPORT,
                       intervals=interval_marks,
                       css=markup(read_beside("report.css")),
                       script=markup(read_beside("sort.js")))
    return env


def markup(text: str) -> object:
    """Text put in the page as it is (the style sheet and the script)."""
    import markupsafe

    return markupsafe.Markup(text)


def read_beside(name: str) -> str:
    with open(os.path.join(TEMPLATES, name), encoding="utf-8") as stream:
        return stream.read()


def number_like(value: object) -> bool:
    try:
        float(str(value))
    except ValueError:
        return False
    return True


def size_text(size: int) -> str:
    if size < 1000:
        return f"{size} bytes"
    return f"{size / 1e3:.1f} kB" if size < 1e6 else f"{size / 1e6:.1f} MB"


def interval_marks(rows: Sequence[dict[str, str]]) -> list[dict[str, object] | None]:
    """Where each row's index and interval fall on one scale across the
    rows, in pixels: an open side runs to the edge, and a row without an
    estimate gets no mark."""
    values = [value for row in rows if row.get("status") == "estimated"
              for value in (gather.finite(row.get(column, ""))
                            for column in ("index", "lower", "upper"))
              if value is not None and math.isfinite(value)]
    if not values:
        return [None] * len(rows)
    low, high = min(values + [0.0]), max(values + [0.0])
    span = (high - low) or 1.0

    def place(value: float) -> float:
        return round(MARGIN + (value - low) / span * (INTERVAL_WIDTH - 2 * MARGIN), 1)

    marks: list[dict[str, object] | None] = []
    for row in rows:
        index = gather.finite(row.get("index", ""))
        lower, upper = gather.finite(row.get("lower", "")), gather.finite(row.get("upper", ""))
        if row.get("status") != "estimated" or index is None:
            marks.append(None)
            continue
        marks.append({
            "width": INTERVAL_WIDTH, "zero": place(0.0), "index": place(index),
            "low": place(lower) if lower is not None and math.isfinite(lower) else 0,
            "high": (place(upper) if upper is not None and math.isfinite(upper)
                     else INTERVAL_WIDTH),
            "open_low": lower is None or lower == -math.inf,
            "open_high": upper is None or upper == math.inf,
            "label": f"index {row.get('index')}, 95% interval {row.get('lower') or '-inf'} "
                     f"to {row.get('upper') or 'inf'}"})
    return marks


def render_pair(env: jinja2.Environment, page: gather.PairPage) -> str:
    title = f"{page.sp1 or '?'} against {page.sp2 or '?'}: asym run"
    return env.get_template("pair.html.j2").render(
        page=page, title=title, sections=PAIR_SECTIONS, many_units=len(page.units) > 1, many=False,
        folder_name=os.path.basename(os.path.abspath(page.folder)))


def render_pairs(env: jinja2.Environment, page: gather.PairsPage) -> str:
    names = {pair.name for pair in page.pairs} | {row.get("pair", "") for row in page.plan}

    def pair_folder(name: str) -> str:
        for suffix in LINEAGES:
            if name.endswith(suffix) and name[:-len(suffix)] in names:
                return name[:-len(suffix)]
        return name

    env.filters["pair_folder"] = pair_folder
    return env.get_template("pairs.html.j2").render(
        page=page, title=f"{len(page.plan)} species pairs: asym run", sections=PAIRS_SECTIONS,
        folder_name=os.path.basename(os.path.abspath(page.folder)), many=True)


def render_tree(env: jinja2.Environment, page: tree_page.TreePage) -> str:
    return env.get_template("tree.html.j2").render(
        page=page, title="Every branch of the tree: asym run --tree", sections=TREE_SECTIONS,
        folder_name=os.path.basename(os.path.abspath(page.folder)), many=False)


def pages(folder: str) -> dict[str, str]:
    """{path: page} of the report of a run's folder: its report.html, and in
    a run of many pairs each pair's too."""
    env = environment()
    kind = gather.kind_of(folder)
    if kind == "tree":
        return {os.path.join(folder, REPORT): render_tree(env, tree_page.tree_page(folder))}
    if kind == "pairs":
        overview = gather.pairs_page(folder)
        texts = {os.path.join(folder, REPORT): render_pairs(env, overview)}
        for pair in overview.pairs:
            texts[os.path.join(pair.folder, REPORT)] = render_pair(env, pair)
        return texts
    return {os.path.join(folder, REPORT): render_pair(env, gather.pair_page(folder))}
