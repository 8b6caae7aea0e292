"""asym run: from alignments to every result in one command, for one species
pair or many."""

from __future__ import annotations

import argparse
import os
import re
import sys
import time

from asym.alignment import alignments
from asym.commands.arguments import StepOptions, non_negative
from asym.errors import AsymError
from asym.formats.output import prepare_folder, write_texts
from asym.formats import run_folder
from asym.pipeline import pairs_comparison, programs, steps
from asym.pipeline.claim import claimed, refuse_non_folder
from asym.pipeline.pair_run import PairJob, PairOutcome
from asym.pipeline.plan import PlannedPair

DESCRIPTION = """\
Runs every step for one species pair (--sp1, --sp2), for many (--pairs,
--all-pairs), or for every branch of a tree (--tree, --infer-tree). A pair:
asym pairs, Tessivar (answered through its questions in the pair's folder),
Molbrint (only with --molbrint), asym fit, asym tables and asym plot. Each
pair's folder holds pairs.txt (with pairs.genes.tsv and pairs.counts.tsv),
tally.txt, matrix.txt, molbrint.txt, fit/, tables/, figures/, log.txt (what
each step printed), run.tsv (the command, the versions of asym, the programs
and the libraries, the seed, each step's time, and the status) and
report.html, the whole run on one page (asym report writes it again)."""

EPILOG = """\
many pairs: every alignment file is read once for all pairs, and the pairs
run on all cores (--jobs). DIR gets one folder per pair (its name, else
SP1_vs_SP2, with characters outside A-Za-z0-9._- made _), pairs_plan.tsv
(the pairs and their seeds), indices_by_pair.tsv, pairs_summary.tsv, the
figure indices_by_pair (PNG and SVG) and, in compare/, the comparison of
asym compare across the fitted pairs (do they share one set of indices?),
and report.html, an overview with a page for each pair. A
pair that fails is reported in pairs_summary.tsv and the others go on.

a tree: asym tree runs into DIR as one step (its files are those of asym
tree, see asym tree --help), with the alignment options, --model and
--null-samples typed as for pairs and the options under "handed on to asym
tree"; DIR also gets run.tsv, log.txt and report.html.

seeds: with --seed S a single pair's fit gets seed S; the pairs of a larger
run get seeds drawn from S by their place in the plan, so the results do not
depend on --jobs. Molbrint seeds itself from the clock: run.tsv records the
second it started (see docs/tutorial.md for a repeatable run with faketime).

stops: one run at a time per DIR (a second is refused with the process id of
the first; --only locks its pair's folder). Tessivar and Molbrint work in a
scratch folder inside the pair's folder, and their files are kept only when
they succeed. Ctrl-C or SIGTERM stops every process of the run and says what
was left; --force runs it again.

exit status: 0 when done (with many pairs, also when some pairs failed:
see pairs_summary.tsv), 2 when a step of a single pair fails (its files and
those of the earlier steps are kept) or the command cannot start, 130 after
Ctrl-C, 143 after SIGTERM."""


def molbrint_setting(text: str) -> tuple[int, int]:
    parts = text.split(",")
    try:
        replicates, places = (int(part) for part in parts)
    except ValueError:
        replicates = places = -1
    if not (1 <= replicates <= 1000 and 1 <= places <= 3):
        raise argparse.ArgumentTypeError(f"{text!r}: give REPLICATES,PLACES, e.g. 100,2 "
                                         "(1 to 1000 replicates, 1 to 3 decimal places)")
    return replicates, places


def positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of processes (1 or more)")
    return value


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "run", help="run every step, alignments to figures, for one species pair or many",
        description=DESCRIPTION, epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("inputs", nargs="+", metavar="ALIGNMENTS",
                        help="alignment files, or folders of them, as for asym pairs")
    which = parser.add_argument_group("which pairs")
    which.add_argument("--sp1", metavar="PATTERN", help="one pair: sp. 1, as in asym pairs")
    which.add_argument("--sp2", metavar="PATTERN", help="one pair: sp. 2, as in asym pairs")
    which.add_argument("--pairs", metavar="PAIRS.tsv",
                       help="many pairs: a table with columns sp1 and sp2 (patterns as in asym "
                       "pairs), optional outgroup and name")
    which.add_argument("--all-pairs", action="store_true",
                       help="many pairs: every pair of the species found in the alignments")
    which.add_argument("--species-pattern", metavar="REGEX",
                       help="with --all-pairs: the species of a record is the first group of "
                       "REGEX found in its ID (default: the whole ID)")
    which.add_argument("--species", nargs="+", metavar="NAME",
                       help="with --all-pairs: only these species, in this order")
    which.add_argument("--outgroup", nargs="+", metavar="PATTERN",
                       help="the outgroup of every pair, handed on to asym pairs; with --tree, "
                       "the species whose clade's stem roots the tree (asym tree --outgroup)")
    which.add_argument("--tree", metavar="TREE.nwk",
                       help="a tree of all the species: run asym tree, every branch of the "
                       "tree (see docs/methods.md), instead of pairs")
    which.add_argument("--infer-tree", action="store_true",
                       help="as --tree, with the tree inferred by IQ-TREE (iqtree2; needs "
                       "--outgroup)")
    parser.add_argument("--out", metavar="DIR",
                        help="folder for everything (refused when it exists and is not empty, "
                        "unless --force)")
    parser.add_argument("--seed", type=int, metavar="S",
                        help="seed of every random draw, for a repeatable run (default: a "
                        "fresh one, written to run.tsv)")
    parser.add_argument("--molbrint", type=molbrint_setting, metavar="REPLICATES,PLACES",
                        help="also run Molbrint's grid search, e.g. 100,2 (its report goes to "
                        "molbrint.txt and into tables/)")
    parser.add_argument("--no-plots", action="store_true",
                        help="leave out asym plot for each pair (many pairs: the figure across "
                        "pairs is still drawn); a pair's figures take longer than its fit")
    parser.add_argument("--compare-samples", type=non_negative("a number of samples"),
                        default=pairs_comparison.DEFAULT_SAMPLES, metavar="B",
                        help="many pairs: samples of the conditional chain that gives the P "
                        "value of the comparison across pairs (default %(default)s; 0 gives "
                        "the chi-square P alone)")
    parser.add_argument("--jobs", type=positive, default=os.cpu_count() or 1, metavar="N",
                        help="pairs run at once (default: one per core)")
    parser.add_argument("--force", action="store_true",
                        help="run into DIR even though it holds files (those of a step are "
                        "replaced when the step runs again)")
    parser.add_argument("--list-pairs", action="store_true",
                        help="print the plan of a run of several pairs (pair, sp1, sp2, "
                        "outgroup, seed; --seed needed) and stop")
    parser.add_argument("--only", metavar="PAIR",
                        help="run just this pair of the plan into DIR/PAIR, writing over it "
                        "(the workflow's per-pair job)")
    passed_on = []
    for step, renamed in steps.HANDING_ON.items():
        options = StepOptions(parser.add_argument_group(f"handed on to asym {step}"),
                              f"{step}__", renamed)
        steps.COMMANDS[step].add_options(options)
        passed_on += [(step, action, flag) for flag, action in options.added]
    parser.set_defaults(run=run, passed_on=passed_on)


def handed_on(args: argparse.Namespace) -> dict[str, list[str]]:
    """{step: [option, value, ...]} of the options given that differ from the
    step's default."""
    options: dict[str, list[str]] = {}
    for step, action, flag in args.passed_on:
        value = getattr(args, action.dest)
        if value is None or value == action.default:
            continue
        if action.nargs == 0:
            words = [flag]
        elif isinstance(value, (list, tuple)):
            words = [flag, *map(str, value)]
        else:
            words = [flag, str(value)]
        options.setdefault(step, []).extend(words)
    return options


def check_options(args: argparse.Namespace, many: bool) -> None:
    if many and (args.sp1 or args.sp2):
        raise AsymError("give --sp1 and --sp2 for one pair, or --pairs or --all-pairs for "
                        "many, not both")
    if args.pairs and args.all_pairs:
        raise AsymError("give --pairs or --all-pairs, not both")
    if not many and not (args.sp1 and args.sp2):
        raise AsymError("name the pair with --sp1 and --sp2, or give --pairs or --all-pairs")
    if (args.species or args.species_pattern) and not args.all_pairs:
        raise AsymError("--species and --species-pattern choose species for --all-pairs")
    if (args.only or args.list_pairs) and not many:
        raise AsymError("--only and --list-pairs need --pairs or --all-pairs")
    if args.list_pairs and args.seed is None:
        raise AsymError("--list-pairs prints the pairs' seeds: give --seed")
    if not args.list_pairs and not args.out:
        raise AsymError("give --out DIR")
    if args.seed is not None and args.seed < 0:
        raise AsymError("--seed must be a whole number of 0 or more")
    if args.outgroup and len(args.outgroup) > 1:
        raise AsymError("--outgroup: a pair takes one outgroup pattern (several species "
                        "root a --tree)")


def fresh_seed() -> int:
    import numpy as np

    return int(np.random.SeedSequence().generate_state(1)[0])


def run(args: argparse.Namespace) -> int:
    from asym.pipeline import pair_run, report_command

    if args.tree or args.infer_tree:
        from asym.pipeline import tree_run

        if not args.out:
            raise AsymError("give --out DIR")
        seed = args.seed if args.seed is not None else fresh_seed()
        return tree_run.run_tree(args, seed, handed_on(args), pair_run.command_line(args.argv))
    many = bool(args.pairs or args.all_pairs)
    check_options(args, many)
    if not args.list_pairs:
        # A program that cannot be found refuses the run before anything is written.
        for name in ["Tessivar"] + (["Molbrint"] if args.molbrint else []):
            programs.program_folder(name)
    seed = args.seed if args.seed is not None else fresh_seed()
    options = handed_on(args)
    command = pair_run.command_line(args.argv)
    if many:
        return run_many(args, seed, options, command)
    job = pair_run.PairJob(args.out, list(args.inputs), args.sp1, args.sp2, seed,
                           outgroup_options(args.outgroup), options,
                           args.molbrint, command, plots=not args.no_plots)
    with claimed(args.out, args.force, args.inputs):
        outcome = pair_run.run_pair(job, echo=sys.stdout.write)
        try:
            report = report_command.write(args.out)
        except AsymError as error:
            # A full disk fails the step first: that stays the news.
            if not outcome.failed_step:
                raise
            outcome.status += f"; then {pair_run.one_line(error)}"
    if outcome.failed_step:
        message = outcome.status.split(": ", 1)[1]
        raise AsymError(f"step {outcome.failed_step} failed: {message} (the files of the "
                        f"earlier steps are kept in {args.out})", whole=True)
    print(f"asym run: done in {sum(outcome.times.values()):.1f} s; results in {args.out}, "
          f"read first {report}")
    return 0


def outgroup_options(outgroup: str | list[str] | None) -> list[str]:
    """asym pairs' --outgroup: the pair's own, else the run's one pattern."""
    if isinstance(outgroup, list):
        outgroup = outgroup[0]
    return ["--outgroup", outgroup] if outgroup else []


def job_for(args: argparse.Namespace, pair: PlannedPair, seed_rows: list[tuple[str, object]],
            options: dict[str, list[str]], command: str) -> PairJob:
    """The PairJob of one planned pair."""
    selection: list[str] = []
    sp1, sp2 = pair.sp1, pair.sp2
    if args.all_pairs:
        # Species found by name: records whose species is that name.
        if args.species_pattern:
            selection = ["--species-pattern", args.species_pattern]
        else:
            sp1, sp2 = f"^{re.escape(sp1)}$", f"^{re.escape(sp2)}$"
    outgroup = pair.outgroup or args.outgroup
    return PairJob(os.path.join(args.out, pair.name), list(args.inputs), sp1, sp2, pair.seed,
                   selection + outgroup_options(outgroup), options, args.molbrint, command,
                   [("pair", pair.name), *seed_rows], plots=not args.no_plots)


def run_many(args: argparse.Namespace, seed: int, options: dict[str, list[str]],
             command: str) -> int:
    from asym.pipeline import pair_run, pairs_summary, plan, report_command
    from asym.runtime.progress import Progress

    timings = {}
    started = time.perf_counter()
    forced_format = getattr(args, "pairs__format", None)
    files = alignments.input_files(args.inputs, forced_format)
    if not files:
        raise AsymError("no alignment files in " + ", ".join(args.inputs))
    if args.pairs:
        chosen = plan.read_pairs_table(args.pairs)
    if not args.list_pairs:
        refuse_non_folder(args.out)
    reading = Progress(len(files) if len(files) > 300 else 0, "asym run: reading")
    read = alignments.remember(files, forced_format, reading)
    reading.close()
    if args.all_pairs:
        record_ids = [record_id for _, held in read if isinstance(held, list)
                      for alignment in held for record_id in alignment.ids]
        species = plan.find_species(record_ids, args.species_pattern, args.species)
        if len(species) < 2:
            raise AsymError(f"fewer than two species found ({', '.join(species) or 'none'}); "
                            "see --species-pattern")
        chosen = plan.all_pairs(species)
    planned = plan.make_plan(chosen, seed)
    timings["read"] = time.perf_counter() - started
    if args.list_pairs:
        sys.stdout.write(plan.plan_text(planned))
        return 0
    seed_rows: list[tuple[str, object]] = [("run_seed", seed)]
    if args.only:
        pair = next((pair for pair in planned if pair.name == args.only), None)
        if pair is None:
            raise AsymError(f"--only {args.only}: no such pair in the plan (see --list-pairs)")
        job = job_for(args, pair, seed_rows, options, command)
        # The workflow's jobs run side by side in DIR: each holds its pair's folder.
        with claimed(job.folder, True, args.inputs, rerun="run the same command again"):
            outcome = pair_run.run_pair(job)
        print(f"asym run: {pair.name}: {outcome.status}")
        return 0
    jobs = [job_for(args, pair, seed_rows, options, command) for pair in planned]
    with claimed(args.out, args.force, args.inputs):
        for job in jobs:
            prepare_folder(job.folder)
        write_texts({os.path.join(args.out, plan.PLAN): plan.plan_text(planned)})
        started = time.perf_counter()
        progress = Progress(len(jobs), "asym run: pairs", time_left=True)
        try:
            outcomes = pair_run.run_jobs(jobs, args.jobs, progress)
        finally:
            progress.close()
        timings["pairs"] = time.perf_counter() - started
        started = time.perf_counter()
        count, failed, drawn, compared = pairs_summary.summarise(args.out, args.compare_samples)
        timings["summary"] = time.perf_counter() - started
        write_run_table(args, command, seed, count, failed, timings, outcomes)
        report = report_command.write(args.out)
    print(f"asym run: {count - failed} of {count} pairs done"
          + (f", {failed} failed (see {pairs_summary.SUMMARY})" if failed else "")
          + f"; {pairs_summary.written(drawn)} to {args.out}\n"
          + f"asym run: across pairs: {compared}\nasym run: read first {report}")
    return 0


def write_run_table(args: argparse.Namespace, command: str, seed: int, count: int, failed: int,
                    timings: dict[str, float], outcomes: list[PairOutcome]) -> None:
    from asym import __version__
    from asym.formats import tsv
    from asym.pipeline import pair_run

    rows: list[tuple[str, object]] = [("command", command), ("asym", __version__)]
    rows += pair_run.program_rows(["Tessivar"] + (["Molbrint"] if args.molbrint else []))
    rows += pair_run.library_versions()
    rows += [("seed", seed), ("pairs", count), ("pairs_failed", failed), ("jobs", args.jobs)]
    rows += [(f"time_{name}", f"{seconds:.3f}") for name, seconds in timings.items()]
    # Summed over the pairs: where the processors' time went.
    for step in run_folder.STEPS:
        spent = [seconds for outcome in outcomes for name, seconds in outcome.times.items()
                 if name.split(".")[0] == step]
        if spent:
            rows.append((f"pairs_time_{step}", f"{sum(spent):.3f}"))
    write_texts({os.path.join(args.out, run_folder.RUN_TABLE):
                 tsv.table(["name", "value"], [(name, pair_run.one_line(value))
                                              for name, value in rows])})
