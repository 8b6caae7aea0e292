"""asym summarise: the tables and the figure across the pairs of a run."""

from __future__ import annotations

import argparse

from asym.commands.arguments import non_negative
from asym.pipeline import pairs_comparison


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "summarise", help="tables and figure across the pairs of a run of several pairs",
        description="Reads the folder of a run of several pairs ('asym run --pairs' or "
        "'--all-pairs', or the workflow's jobs): its pairs_plan.tsv and each pair's folder, "
        "and writes indices_by_pair.tsv, pairs_summary.tsv, the figure indices_by_pair "
        "(PNG and SVG), the comparison across pairs (compare/) and the report "
        "(report.html, with a page for each pair) into it. 'asym run' does "
        "this itself when its pairs are done.")
    parser.add_argument("out", metavar="DIR", help="the folder of the run")
    parser.add_argument("--compare-samples", type=non_negative("a number of samples"),
                        default=pairs_comparison.DEFAULT_SAMPLES, metavar="B",
                        help="samples of the conditional chain that gives the P value of the "
                        "comparison across pairs, as for asym run (default %(default)s)")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    from asym.pipeline import pairs_summary, report_command
    from asym.pipeline.claim import locked

    with locked(args.out, "summarise"):
        count, failed, drawn, compared = pairs_summary.summarise(args.out, args.compare_samples)
        report = report_command.write(args.out)
    print(f"asym summarise: {count} pairs, {failed} failed; {pairs_summary.written(drawn)} to "
          f"{args.out}\nasym summarise: across pairs: {compared}\nasym summarise: read first "
          f"{report}")
    return 0
