"""The command line: one subcommand per module, each registering its parser.

A subcommand module has `add_parser(subparsers)`, which sets the function
that runs it as `run`; that function returns the exit status.
"""

from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence

from asym import __version__
from asym.commands import check, compare, fit, pairs, plot, simulate, tables, tree
from asym.errors import AsymError, Interrupted, bounded
from asym.pipeline import report_command, run, summarise
from asym.runtime import stopping

# Subcommand modules in the order `asym --help` lists them: the way from
# alignments to the programs' input, then from their reports to results,
# then all of it at once, and the page that shows it.
COMMANDS = (pairs, check, tables, fit, compare, plot, simulate, tree, run, summarise,
            report_command)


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
    # SIGTERM stops a command as Ctrl-C does: workers stopped, the outputs
    # written whole or not at all, a word on what was left.
    stopping.stop_on_terminate()
    try:
        return args.run(args)
    except Interrupted as stop:
        print(bounded(f"asym {args.command}: {stop}"), file=sys.stderr)
        return stop.status
    except AsymError as error:
        line = f"asym {args.command}: error: {error}"
        print(line if error.whole else bounded(line), file=sys.stderr)
        return error.status
    except KeyboardInterrupt as stop:
        # Every other command writes its outputs whole or not at all.
        print(f"asym {args.command}: interrupted; nothing was written", file=sys.stderr)
        return stopping.exit_status(stop)
