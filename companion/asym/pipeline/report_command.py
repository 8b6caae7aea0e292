"""asym report: the page that shows a whole run, written again from the
files of its folder; `asym run` and `asym summarise` write it at their end
through `write`."""

from __future__ import annotations

import argparse
import os

from asym.errors import AsymError


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "report", help="write the run's report.html again from its folder",
        description="Reads the folder of 'asym run' (one pair, many with their "
        "pairs_plan.tsv, or a tree with its tree_summary.tsv, also as 'asym tree' leaves it) "
        "and writes report.html into it: one page, offline, with the "
        "question and the result, what was read, the figures, the tests, the indices, the "
        "warnings, the run's command and versions, and links to every file; in a run of many "
        "pairs an overview and a page for each pair (PAIR/report.html). 'asym run' and "
        "'asym summarise' write it themselves.")
    parser.add_argument("out", metavar="DIR", help="the folder of the run")
    parser.set_defaults(run=run)


def write(folder: str) -> str:
    """Writes the report of `folder` whole; returns its path."""
    from asym.formats.output import Content, FilePath, write_texts
    from asym.formats.run_folder import REPORT

    try:
        from asym.report import render
    except ImportError as error:
        raise AsymError(f"cannot write {REPORT}: {error.name} is missing (Debian's "
                        "python3-jinja2 renders it); the other results are written") from error

    texts: dict[FilePath, Content] = {path: text for path, text in render.pages(folder).items()}
    write_texts(texts)
    return os.path.join(folder, REPORT)


def run(args: argparse.Namespace) -> int:
    from asym.pipeline.claim import locked

    with locked(args.out, "report"):
        written = write(args.out)
    print(f"asym report: wrote {written}")
    return 0
