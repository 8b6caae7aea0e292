"""The companion's own steps of a run, `asym pairs`, `asym fit`, `asym tables`
and `asym plot` for a pair and `asym tree` for a tree, called in this process
with the argument lists a user would type, so that a step does exactly what
its command does."""

from __future__ import annotations

import argparse
import contextlib
import io

from asym.commands import fit, pairs, plot, tables, tree
from asym.errors import AsymError

COMMANDS = {"pairs": pairs, "fit": fit, "tables": tables, "plot": plot, "tree": tree}
# The steps whose options `asym run` offers and hands on, with the flags it
# offers under another name: both steps have --null-samples. asym tree takes
# the alignment options, --model and --null-samples from those of asym pairs
# and asym fit (tree_run.py).
HANDING_ON: dict[str, dict[str, str]] = {"pairs": {"--null-samples": "--lineage-null-samples"},
                                         "fit": {}, "tree": {}}


def parser() -> argparse.ArgumentParser:
    """A parser of the steps alone, each under its command's name."""
    holder = argparse.ArgumentParser(prog="asym", add_help=False)
    subparsers = holder.add_subparsers(dest="command", required=True)
    for command in COMMANDS.values():
        command.add_parser(subparsers)
    return holder


def call(argv: list[str]) -> str:
    """Runs `asym ARGV` in this process; returns what it printed. A refusal
    of the command line becomes an AsymError like any other failure."""
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed), contextlib.redirect_stderr(printed):
        try:
            args = parser().parse_args(argv)
            args.argv = argv
            args.run(args)
        except SystemExit as refusal:
            said = [line for line in printed.getvalue().splitlines() if line.strip()]
            raise AsymError(said[-1] if said else f"asym {argv[0]}: refused its arguments "
                            f"(status {refusal.code})") from None
    return printed.getvalue()
