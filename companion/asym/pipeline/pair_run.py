"""Species pairs from alignments to every result, each in its folder: one
pair's run, and many shared out over the cores.

The steps run in order: `asym pairs`, Tessivar, Molbrint (when asked for),
`asym fit`, `asym tables`, `asym plot`. The companion's own steps are called
in this process with the argument lists a user would type, so a step does
exactly what its command does; the two programs run as programs, answered
through their console questions. What each step printed goes to log.txt,
and run.tsv records the command, the versions, the seed and each step's time.
"""

from __future__ import annotations

import contextlib
import os
import platform
import shlex
import time
import traceback
from collections.abc import Callable, Sequence
from concurrent.futures import as_completed
from dataclasses import dataclass, field
from datetime import datetime, timezone

from asym import __version__
from asym.errors import AsymError
from asym.formats import tsv
from asym.formats.output import write_texts
from asym.pipeline import programs, steps
from asym.formats.run_folder import (FIGURES, FIT, LINEAGES, LOG, MATRIX, MOLBRINT, PAIRS,
                                       PROGRAM_OUTPUTS, RUN_TABLE, STEPS, TABLES, TALLY)
from asym.runtime import parallel
from asym.runtime.progress import Progress
from asym.runtime.workers import WorkerPool

PROGRAM_ECHO = {
    "tessivar": f"Tessivar: wrote {TALLY}.txt and {MATRIX}.txt (its dialogue is in {LOG})\n",
    "molbrint": f"Molbrint: wrote {MOLBRINT}.txt (its dialogue is in {LOG})\n",
}

@dataclass
class PairJob:
    """Everything one pair's run needs; plain data, so it can go to a worker."""

    folder: str
    inputs: list[str]
    sp1: str
    sp2: str
    seed: int
    pair_options: list[str] = field(default_factory=list)   # selection: --species-pattern, --outgroup
    step_options: dict[str, list[str]] = field(default_factory=dict)   # step -> options handed on unchanged
    molbrint: tuple[int, int] | None = None                              # (replicates, places), or None
    command: str = ""
    extra_rows: list[tuple[str, object]] = field(default_factory=list)  # (name, value) for run.tsv
    plots: bool = True


@dataclass
class PairOutcome:
    status: str                 # "ok", or the failed step and its message
    failed_step: str | None = None
    times: dict[str, float] = field(default_factory=dict)


def library_versions() -> list[tuple[str, str]]:
    """(name, version) of the interpreter and the libraries every result depends on."""
    import Bio
    import matplotlib
    import numpy
    import scipy

    return [("python", platform.python_version()), ("numpy", numpy.__version__),
            ("scipy", scipy.__version__), ("matplotlib", matplotlib.__version__),
            ("biopython", Bio.__version__)]


def program_rows(names: Sequence[str]) -> list[tuple[str, str]]:
    rows = []
    for name in names:
        path = os.path.join(programs.program_folder(name), name)
        rows += [(name.lower(), os.path.realpath(path)),
                 (f"{name.lower()}_sha256", programs.fingerprint(path))]
    return rows


def pairs_step(job: PairJob) -> Callable[[], str]:
    def pairs() -> str:
        # The run's seed seeds every step that draws at random; asym pairs
        # draws only for the lineages of an outgroup.
        polarised = "--outgroup" in job.pair_options
        seed = ["--seed", str(job.seed)] if polarised else []
        return steps.call(["pairs", *job.inputs, "--sp1", job.sp1, "--sp2", job.sp2,
                           "--out", os.path.join(job.folder, PAIRS + ".txt"),
                           *job.pair_options, *seed, *job.step_options.get("pairs", [])])

    return pairs


def unit_steps(job: PairJob, suffix: str) -> list[tuple[str, Callable[[], str]]]:
    """The steps after asym pairs for one set of counts: the pair's ("") or,
    with an outgroup, a lineage's (".lineage1", ".lineage2"), whose files
    carry that suffix. Tessivar (and Molbrint, and the tables of their
    reports) run only where asym pairs wrote Tessivar's input: expected
    counts of a lineage are fitted from the counts alone."""
    folder = job.folder
    pairs_name, tally, matrix, molbrint_report = (PAIRS + suffix, TALLY + suffix, MATRIX + suffix,
                                                  MOLBRINT + suffix)
    tallied = os.path.exists(os.path.join(folder, pairs_name + ".txt"))

    def inside(name: str) -> str:
        return os.path.join(folder, name)

    def tessivar() -> str:
        return programs.drive("Tessivar", programs.tessivar_answers(pairs_name, tally, matrix),
                              folder, [pairs_name + ".txt"],
                              [tally + ".txt", matrix + ".txt"]).console

    def molbrint() -> str:
        assert job.molbrint is not None
        replicates, places = job.molbrint
        return programs.drive("Molbrint", programs.molbrint_answers(matrix, molbrint_report,
                                                                    replicates, places),
                              folder, [matrix + ".txt"], [molbrint_report + ".txt"]).console

    def fit() -> str:
        matrix_file = [inside(matrix + ".txt")] if tallied else []
        return steps.call(["fit", *matrix_file, "--counts", inside(pairs_name + ".counts.tsv"),
                           "--seed", str(job.seed), "--out", inside(FIT + suffix),
                           *job.step_options.get("fit", [])])

    def tables() -> str:
        reports = [inside(tally + ".txt")] + ([inside(molbrint_report + ".txt")]
                                              if job.molbrint else [])
        return steps.call(["tables", *reports, "--out", inside(TABLES + suffix),
                           *job.step_options.get("tables", [])])

    def plot() -> str:
        tables_folder = ["--tables", inside(TABLES + suffix)] if tallied else []
        return steps.call(["plot", "--fit", inside(FIT + suffix), *tables_folder,
                           "--out", inside(FIGURES + suffix),
                           *job.step_options.get("plot", [])])

    chosen = dict(tessivar=tessivar, molbrint=molbrint, fit=fit, tables=tables, plot=plot)
    wanted = {"tessivar": tallied, "molbrint": tallied and bool(job.molbrint),
              "tables": tallied, "plot": job.plots}
    return [(name + suffix, chosen[name]) for name in STEPS[1:] if wanted.get(name, True)]


def later_steps(job: PairJob) -> list[tuple[str, Callable[[], str]]]:
    """The steps after asym pairs, for what it wrote."""
    if os.path.exists(os.path.join(job.folder, PAIRS + ".counts.tsv")):
        return unit_steps(job, "")
    steps = []
    for suffix in LINEAGES:
        if os.path.exists(os.path.join(job.folder, PAIRS + suffix + ".counts.tsv")):
            steps += unit_steps(job, suffix)
    return steps


def one_line(text: object) -> str:
    return " ".join(str(text).split())


def run_pair(job: PairJob, echo: Callable[[str], object] | None = None) -> PairOutcome:
    """Runs every step of one pair into job.folder (which exists); stops at
    the first that fails. run.tsv and log.txt are written either way.
    `echo(text)` hears what each step printed, as it finishes."""
    for name in PROGRAM_OUTPUTS:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(os.path.join(job.folder, name))
    programs.remove_scratch(job.folder)
    outcome = PairOutcome("ok")
    rows: list[tuple[str, object]] = [("command", job.command), ("asym", __version__)]
    log: list[str] = []
    try:
        rows += program_rows(["Tessivar"] + (["Molbrint"] if job.molbrint else []))
    except AsymError as error:
        outcome = PairOutcome(f"tessivar: {one_line(error)}", "tessivar")
    rows += library_versions()
    rows += [("seed", job.seed), ("sp1", job.sp1), ("sp2", job.sp2), *job.extra_rows]
    steps = [("pairs", pairs_step(job))]
    while outcome.failed_step is None and steps:
        name, work = steps.pop(0)
        if name.startswith("molbrint"):
            # Molbrint seeds its generator from the clock, in whole
            # seconds: this second, fixed with faketime, repeats the run.
            rows.append(("molbrint_started_utc",
                         datetime.now(timezone.utc).strftime("%Y-%m-%d %H:%M:%S")))
        started = time.perf_counter()
        try:
            printed = work()
        except AsymError as error:
            outcome.status, outcome.failed_step = f"{name}: {one_line(error)}", name
            log.append(f"== {name}: failed\n{error}\n")
            break
        except Exception as error:  # a fault of the step: reported, with its trace in the log
            outcome.status = f"{name}: {type(error).__name__}: {one_line(error)}"
            outcome.failed_step = name
            log.append(f"== {name}: failed\n{traceback.format_exc()}")
            break
        finally:
            outcome.times[name] = time.perf_counter() - started
        log.append(f"== {name}\n{printed}")
        if echo:
            # The programs' dialogue is kept in log.txt; the user sees what they wrote.
            echo(PROGRAM_ECHO[name] if name in PROGRAM_ECHO else printed)
        if name == "pairs":
            steps = later_steps(job)
    rows += [(f"time_{name}", f"{seconds:.3f}") for name, seconds in outcome.times.items()]
    rows.append(("status", outcome.status))
    try:
        write_texts({
            os.path.join(job.folder, RUN_TABLE):
                tsv.table(["name", "value"], [(name, one_line(value)) for name, value in rows]),
            os.path.join(job.folder, LOG): "".join(log),
        })
    except AsymError as error:
        # A full disk fails the step first: that is the news, and the record
        # that could not follow it is said after it.
        if outcome.failed_step is None:
            raise
        outcome.status += f"; then {one_line(error)}"
    return outcome


def command_line(argv: Sequence[str]) -> str:
    return shlex.join(["asym", *argv])


def _run_one(job: PairJob) -> PairOutcome:
    try:
        return run_pair(job)
    except Exception as error:  # a pair that breaks is reported; the others go on
        return PairOutcome(f"failed: {type(error).__name__}: {' '.join(str(error).split())}")


def run_jobs(jobs: Sequence[PairJob], workers: int, progress: Progress) -> list[PairOutcome]:
    """Runs every PairJob; returns their outcomes in the jobs' order.

    Workers are forked, so they share the alignments the parent has read;
    Ctrl-C or SIGTERM stops them and waits for them, and each ends with this
    process if it is killed (see asym.runtime.workers)."""
    outcomes: list[PairOutcome] = [PairOutcome("not run")] * len(jobs)
    if workers <= 1 or len(jobs) <= 1:
        for number, job in enumerate(jobs):
            outcomes[number] = _run_one(job)
            progress.advance()
        return outcomes
    with WorkerPool(workers, parallel.limit_workers, (1,)) as pool:
        running = {pool.submit(_run_one, job): number for number, job in enumerate(jobs)}
        for finished in as_completed(running):
            outcomes[running[finished]] = finished.result()
            progress.advance()
    return outcomes
