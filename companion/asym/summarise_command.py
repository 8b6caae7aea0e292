"""asym summarise: the tables and the figure across the pairs of a run."""

from __future__ import annotations

import argparse

from asym.errors import AsymError


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "summarise", help="tables and figure across the pairs of a run of several pairs",
        description="Reads the folder of a run of several pairs ('asym run --pairs' or "
        "'--all-pairs', or the workflow's jobs): its pairs_plan.tsv and each pair's folder, "
        "and writes indices_by_pair.tsv, pairs_summary.tsv and the figure indices_by_pair "
        "(PNG and SVG) into it. 'asym run' does this itself when its pairs are done.")
    parser.add_argument("out", metavar="DIR", help="the folder of the run")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    import os

    from asym import pairs_summary

    if not os.path.isdir(args.out):
        raise AsymError(f"{args.out}: no such folder")
    count, failed, drawn = pairs_summary.summarise(args.out)
    print(f"asym summarise: {count} pairs, {failed} failed; wrote {pairs_summary.INDICES}, "
          f"{pairs_summary.SUMMARY}" + (f", {pairs_summary.FIGURE} (PNG and SVG)" if drawn else "")
          + f" to {args.out}")
    return 0
