"""asym run --tree: `asym tree` into the run's folder as one step, under the
run's lock, with the run's table (command, versions, seed, time, status),
log.txt and report.html, as a pair's run has them.

The alignment options, --model and --null-samples are typed as for a pair's
run (where asym pairs and asym fit take them) and handed on to asym tree
under the same flags; the other options of those steps mean nothing to a
tree and are refused."""

from __future__ import annotations

import argparse
import os
import sys
import time

from asym import __version__
from asym.errors import AsymError
from asym.formats import tsv
from asym.formats.input_file import read_bytes
from asym.formats.output import write_texts
from asym.formats.run_folder import LOG, RUN_TABLE, read_run_table
from asym.pipeline import programs, steps
from asym.pipeline.claim import claimed
from asym.pipeline.pair_run import library_versions, one_line

# The options of the pair's steps that asym tree takes under the same flag.
FROM_PAIR_STEPS = {"pairs": ("--format", "--translate", "--lowercase", "--mask-near-gaps",
                             "--model"),
                   "fit": ("--null-samples",)}
# The options of asym run itself that a tree run has no use for, with the value
# each has when not given.
PAIR_ONLY = (("--sp1", None), ("--sp2", None), ("--pairs", None), ("--all-pairs", False),
             ("--molbrint", None), ("--only", None), ("--list-pairs", False),
             ("--no-plots", False))
MARK = ("mode", "tree")


def tree_arguments(args: argparse.Namespace, options: dict[str, list[str]], seed: int
                   ) -> list[str]:
    """The command line of the asym tree step; refuses the options of the
    pair's steps that it does not take."""
    given = [flag for flag, default in PAIR_ONLY
             if getattr(args, flag.lstrip("-").replace("-", "_")) != default]
    taken: list[str] = []
    for step, action, flag in args.passed_on:
        value = getattr(args, action.dest)
        if step in FROM_PAIR_STEPS and value is not None and value != action.default:
            if flag in FROM_PAIR_STEPS[step]:
                taken += [flag] + ([] if action.nargs == 0 else [str(value)])
            else:
                given.append(action.option_strings[0])
    if given:
        raise AsymError(f"{', '.join(given)}: not an option of a tree run (--tree or "
                        "--infer-tree); see asym run --help")
    if args.seed is not None and args.seed < 0:
        raise AsymError("--seed must be a whole number of 0 or more")
    if bool(args.tree) == bool(args.infer_tree):
        raise AsymError("give --tree TREE.nwk, or --infer-tree to let IQ-TREE infer it, not both")
    words = ["tree", *args.inputs, "--out", args.out, *taken, *options.get("tree", [])]
    words += ["--tree", args.tree] if args.tree else []
    for flag, value in (("--outgroup", args.outgroup), ("--species", args.species)):
        words += [flag, *value] if value else []
    words += ["--species-pattern", args.species_pattern] if args.species_pattern else []
    return words + ["--seed", str(seed)]


def run_tree(args: argparse.Namespace, seed: int, options: dict[str, list[str]],
             command: str) -> int:
    from asym.pipeline import report_command

    words = tree_arguments(args, options, seed)
    stage = args.tree__stage
    if stage == "genes":
        sys.stdout.write(steps.call(words))
        return 0
    inputs = [*args.inputs, *([args.tree] if args.tree else [])]
    with claimed(args.out, args.force or stage == "gather", inputs):
        # Scratch folders (IQ-TREE's) left by a run that was killed.
        programs.remove_scratch(args.out)
        started = time.perf_counter()
        failure = ""
        try:
            printed = steps.call(words)
        except AsymError as error:
            if stage == "gather":
                # The folder stays as the fit and the blocks left it.
                raise
            failure = one_line(error)
            printed = f"{error}\n"
        spent = time.perf_counter() - started
        heading = f"== tree{f' --stage {stage}' if stage else ''}\n"
        if stage == "fit" and not failure:
            # The run's table and report wait for the gather.
            write_texts({os.path.join(args.out, LOG): heading + printed})
        else:
            log = heading + printed
            if stage == "gather" and os.path.isfile(os.path.join(args.out, LOG)):
                log = read_bytes(os.path.join(args.out, LOG)).decode("utf-8", "replace") + log
            write_run(args.out, command, seed, spent, failure, log)
            report = report_command.write(args.out)
    sys.stdout.write(printed)
    if failure:
        raise AsymError(f"step tree failed: {failure}")
    if stage == "fit":
        print(f"asym run: fit done in {spent:.1f} s; map the genes with --stage genes")
    else:
        print(f"asym run: done in {spent:.1f} s; results in {args.out}, read first {report}")
    return 0


def write_run(folder: str, command: str, seed: int, spent: float, failure: str,
              log: str) -> None:
    """run.tsv, with asym tree's own table (its command, where the tree came
    from) when it ran, and log.txt."""
    rows: list[tuple[str, object]] = [("command", command), MARK]
    tree_rows = {} if failure else read_run_table(folder)
    rows += [(f"tree_{name}" if name == "command" else name, value)
             for name, value in tree_rows.items()]
    rows += [("asym", __version__), *library_versions(), ("seed", seed),
             ("time_tree", f"{spent:.3f}"), ("status", f"tree: {failure}" if failure
                                             else "ok")]
    write_texts({os.path.join(folder, RUN_TABLE):
                 tsv.table(["name", "value"], [(name, one_line(value)) for name, value in rows]),
                 os.path.join(folder, LOG): log})
