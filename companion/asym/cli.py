"""The command line: one subcommand per module, each registering its parser.

A subcommand module has `add_parser(subparsers)`, which sets the function
that runs it as `run`; that function returns the exit status.
"""

from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence

from asym import __version__
from asym.commands import check, compare, fit, pairs, plot, simulate, tables
from asym.errors import AsymError, bounded
from asym.pipeline import run, summarise

# Subcommand modules in the order `asym --help` lists them: the way from
# alignments to the programs' input, then from their reports to results,
# then all of it at once.
COMMANDS = (pairs, check, tables, fit, compare, plot, simulate, run, summarise)


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="asym",
        description="Companion of Tessivar and Molbrint: prepares correct input from "
        "alignments and turns the reports into tables, uncertainty and figures.",
    )
    parser.add_argument("--version", action="version", version=f"asym {__version__}")
    subparsers = parser.add_subparsers(dest="command", metavar="SUBCOMMAND", required=True)
    for command in COMMANDS:
        command.add_parser(subparsers)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    args = build_parser().parse_args(argv)
    args.argv = argv
    try:
        return args.run(args)
    except AsymError as error:
        print(bounded(f"asym {args.command}: error: {error}"), file=sys.stderr)
        return error.status
    except KeyboardInterrupt:
        print(f"asym {args.command}: interrupted; nothing was written", file=sys.stderr)
        return 130
