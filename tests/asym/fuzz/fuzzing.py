"""What the fuzz tests of the readers share: the readers, each driven by the
command a user runs on its file, the mutations of the repository's own
example files, and the checking of one case.

A case passes when the command, run in-process through asym.cli.main:
  - ends within max(2 s, 1 s per MB of input) of processor time (timers of
    processor time and of the wall clock end a case that loops or blocks);
  - succeeds with nothing on standard error, or refuses with exactly one line
    on standard error, of at most 300 characters, that names the file (and
    the line, for readers whose every refusal of content can name one), and
    exit status 2;
  - raises nothing (a traceback fails the case), and on a refusal leaves the
    output place as it found it; the input is never changed.

Hypothesis profiles: `short` (the default, part of the ordinary test run: a
few examples per reader, the same ones every run) and `long` (tools/fuzz.sh,
ASYM_FUZZ_PROFILE=long: ASYM_FUZZ_EXAMPLES random examples per run). Neither
keeps a database in the tree.

ASYM_FUZZ_LOG names a file to which every case adds its reader's name (the
long run counts them); ASYM_FUZZ_KEEP names a folder where the input of the
last failing case of each reader is kept (Hypothesis replays the shrunk
example last), which tools/fuzz.sh copies into regressions/.
"""

from __future__ import annotations

import contextlib
import io
import os
import pathlib
import re
import signal
import time
import warnings
from collections.abc import Callable
from dataclasses import dataclass

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from asym.cli import main
from asym.errors import shown

ROOT = pathlib.Path(__file__).resolve().parents[3]
HERE = pathlib.Path(__file__).resolve().parent
SEEDS = HERE / "seeds"
REGRESSIONS = HERE / "regressions"
SAMPLE = ROOT / "sample"
GOLDEN = ROOT / "tests" / "e2e" / "golden"
TALLY = GOLDEN / "tessivar_sample.report.txt"
SAMPLE_COUNTS = SAMPLE / "sample.counts.tsv"
MATRIX = GOLDEN / "tessivar_sample.matrix.txt"

UNHEALTHY = [HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much,
             HealthCheck.function_scoped_fixture]
settings.register_profile("short", max_examples=6, deadline=None, database=None,
                          derandomize=True, suppress_health_check=UNHEALTHY)
settings.register_profile("long", max_examples=int(os.environ.get("ASYM_FUZZ_EXAMPLES", "50")),
                          deadline=None, database=None, suppress_health_check=UNHEALTHY)
settings.load_profile(os.environ.get("ASYM_FUZZ_PROFILE", "short"))

LINE_WIDTH = 300
# Refusals that concern the whole file, not one of its lines.
WHOLE_FILE = re.compile(r"not a regular file|cannot read|: empty|holds no gene|no pair listed|"
                        r"no value for the estimated|too few to test|do not add up|"
                        r"every gene is in one group|do not bound two indices in common")


@dataclass(frozen=True)
class Reader:
    """One reader: the files its fuzzing starts from and the command that reads one.

    `command(path, out)` is the argument list; `out` is a folder that exists
    and is empty, inside which the command may write."""

    name: str
    seeds: tuple[pathlib.Path, ...]
    command: Callable[[str, pathlib.Path], list[str]]
    success: tuple[int, ...] = (0,)
    names_lines: bool = True
    file_name: str | None = None   # the name the command looks for, if it takes a folder


def _pairs(path: str, out: pathlib.Path) -> list[str]:
    return ["pairs", path, "--sp1", "^human", "--sp2", "^mouse", "--out", str(out / "p.txt")]


def _fit(*options: str) -> Callable[[str, pathlib.Path], list[str]]:
    def command(path: str, out: pathlib.Path) -> list[str]:
        argv = ["fit", *[path if option == "{}" else option for option in options]]
        return argv + ["--out", str(out / "fit"), "--null-samples", "0"]
    return command


def _alignment(name: str, seed: pathlib.Path) -> Reader:
    return Reader(name, (seed,), _pairs, names_lines=False)


ALIGNMENTS = {
    "fasta": _alignment("fasta", SAMPLE / "alignments" / "cytb.fasta"),
    "clustal": _alignment("clustal", SAMPLE / "alignments" / "nd1.aln"),
    "phylip": _alignment("phylip", SAMPLE / "alignments" / "cox2.phy"),
    "stockholm": _alignment("stockholm", SEEDS / "nd1.sto"),
    "nexus": _alignment("nexus", SEEDS / "nd1.nex"),
    "maf": _alignment("maf", SEEDS / "nd1.maf"),
    "msf": _alignment("msf", SEEDS / "nd1.msf"),
}
READERS = {
    **ALIGNMENTS,
    "pairs_file": Reader("pairs_file", (SAMPLE / "sample.txt",),
                         lambda path, out: ["check", path], success=(0, 1)),
    "whole_counts": Reader("whole_counts", (SAMPLE / "sample.counts.tsv",), _fit("--counts", "{}")),
    "real_counts": Reader("real_counts", (SEEDS / "real.counts.tsv",), _fit("--counts", "{}")),
    "matrix": Reader("matrix", (MATRIX, GOLDEN / "mt12_human_mouse.matrix.txt"), _fit("{}")),
    "tally_report": Reader("tally_report", (TALLY, GOLDEN / "mt12_human_mouse.report.txt"),
                           lambda path, out: ["tables", path, "--out", str(out / "tables")]),
    "fit_report": Reader("fit_report", (GOLDEN / "molbrint_sample_1dp.report.txt",
                                        GOLDEN / "molbrint_no_best.report.txt"),
                         lambda path, out: ["tables", str(TALLY), path, "--out",
                                            str(out / "tables")]),
    "pairs_table": Reader("pairs_table", (SEEDS / "pairs.tsv",),
                          lambda path, out: ["run", "--pairs", path, "--list-pairs", "--seed", "1",
                                             str(SAMPLE / "alignments")]),
    "property": Reader("property", (ROOT / "companion" / "asym" / "fit" / "data" /
                                    "hydrophobicity.tsv",), _fit(str(MATRIX), "--property", "{}")),
    "groups": Reader("groups", (ROOT / "tests" / "asym" / "r_reference" /
                                "sample_halves.groups.tsv",),
                     lambda path, out: ["compare", str(SAMPLE_COUNTS), "--groups", path,
                                        "--permutations", "0", "--out", str(out / "compare")]),
    # The plan of a run of many pairs, read back by asym summarise (which
    # writes into the plan's folder).
    "plan": Reader("plan", (SEEDS / "pairs_plan.tsv",),
                   lambda path, out: ["summarise", os.path.dirname(path)],
                   file_name="pairs_plan.tsv"),
    "newick": Reader("newick", (SEEDS / "mammals.nwk",),
                     lambda path, out: ["simulate", "--tree", path, "--genes", "1", "--sites", "5",
                                        "--out", str(out / "simulated")], names_lines=False),
}


# Numbers a mutation puts in place of one in the file: out of range, not
# finite, negative, huge, or spelled in digits that are not ASCII.
NUMBERS = [b"0", b"-1", b"-0", b"nan", b"NaN", b"inf", b"-inf", b"Inf", b"1e20", b"1e308",
           b"1e400", b"2147483647", b"2147483648", b"9223372036854775808", b"9" * 5000,
           b"99999999999999999999", "\u00b2".encode(), "\u0663".encode(), "\uff13".encode(),
           b"1.5", b"0x10", b"1_000", b"+7", b" 12 ", b"1e-400", b"4" * 4301]
DIGIT_RUNS = re.compile(rb"[0-9]+(\.[0-9]+)?")


def _line_bounds(data: bytes, draw: st.DrawFn) -> tuple[int, int]:
    starts = [0] + [match.end() for match in re.finditer(rb"\n", data)]
    start = draw(st.sampled_from(starts))
    end = data.find(b"\n", start)
    return start, len(data) if end < 0 else end + 1


def _truncate(draw: st.DrawFn, data: bytes) -> bytes:
    return data[:draw(st.integers(0, len(data)))]


def _insert(draw: st.DrawFn, data: bytes, piece: bytes) -> bytes:
    at = draw(st.integers(0, len(data)))
    return data[:at] + piece + data[at:]


def _binary(draw: st.DrawFn, data: bytes) -> bytes:
    return _insert(draw, data, draw(st.binary(min_size=1, max_size=16)))


def _nul(draw: st.DrawFn, data: bytes) -> bytes:
    return _insert(draw, data, b"\0")


def _line_ends(draw: st.DrawFn, data: bytes) -> bytes:
    return data.replace(b"\n", draw(st.sampled_from([b"\r\n", b"\r", b"\n\n"])))


def _bom(draw: st.DrawFn, data: bytes) -> bytes:
    return b"\xef\xbb\xbf" + data


def _huge_line(draw: st.DrawFn, data: bytes) -> bytes:
    unit = draw(st.sampled_from([b"A", b"9", b"x\t", b">", b" "]))
    size = draw(st.sampled_from([1000, 140000, 300000]))
    start, _ = _line_bounds(data, draw)
    return data[:start] + unit * size + b"\n" + data[start:]


def _number(draw: st.DrawFn, data: bytes) -> bytes:
    runs = list(DIGIT_RUNS.finditer(data))
    if not runs:
        return data
    run = draw(st.sampled_from(runs))
    return data[:run.start()] + draw(st.sampled_from(NUMBERS)) + data[run.end():]


def _duplicate_line(draw: st.DrawFn, data: bytes) -> bytes:
    start, end = _line_bounds(data, draw)
    return data[:end] + data[start:end] + data[end:]


def _delete_line(draw: st.DrawFn, data: bytes) -> bytes:
    start, end = _line_bounds(data, draw)
    return data[:start] + data[end:]


def _swap_lines(draw: st.DrawFn, data: bytes) -> bytes:
    lines = data.split(b"\n")
    if len(lines) < 2:
        return data
    first, second = draw(st.integers(0, len(lines) - 1)), draw(st.integers(0, len(lines) - 1))
    lines[first], lines[second] = lines[second], lines[first]
    return b"\n".join(lines)


def _delete_byte(draw: st.DrawFn, data: bytes) -> bytes:
    """A record one residue shorter: lengths that no longer match."""
    if not data:
        return data
    at = draw(st.integers(0, len(data) - 1))
    return data[:at] + data[at + 1:]


def _replace_byte(draw: st.DrawFn, data: bytes) -> bytes:
    if not data:
        return data
    at = draw(st.integers(0, len(data) - 1))
    return data[:at] + bytes([draw(st.integers(0, 255))]) + data[at + 1:]


def _empty(draw: st.DrawFn, data: bytes) -> bytes:
    return b""


MUTATIONS = [_truncate, _binary, _nul, _line_ends, _bom, _huge_line, _number, _number,
             _duplicate_line, _delete_line, _swap_lines, _delete_byte, _replace_byte, _empty]


@st.composite
def mutated(draw: st.DrawFn, reader: Reader) -> tuple[str, bytes]:
    """(file name, bytes): one of the reader's seeds after one to four mutations."""
    seed = draw(st.sampled_from(reader.seeds))
    data = seed.read_bytes()
    for _ in range(draw(st.integers(1, 4))):
        data = draw(st.sampled_from(MUTATIONS))(draw, data)
    return seed.name, data


class Hang(BaseException):
    """A case that ran past its wall-clock alarm (BaseException: no reader's
    `except Exception` may swallow it)."""


def _alarm(signum: int, frame: object) -> None:
    raise Hang()


def invoke(argv: list[str], seconds: float) -> tuple[int, str, str, float]:
    """Runs asym in-process: (status, standard output, standard error,
    processor seconds). A case is stopped with Hang when it has used twice
    its processor time (a loop that does not end), or when it is still
    running after a wall-clock allowance generous enough for a machine
    loaded many times over (a read that blocks uses no processor time)."""
    out, err = io.StringIO(), io.StringIO()
    previous = {number: signal.signal(number, _alarm)
                for number in (signal.SIGALRM, signal.SIGPROF)}
    signal.setitimer(signal.ITIMER_PROF, 2 * seconds + 1)
    signal.setitimer(signal.ITIMER_REAL, 60 * seconds + 60)
    started = time.process_time()
    try:
        # A warning would reach a user's standard error (pytest would keep it
        # for its own summary instead): it is counted as written there.
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err), \
                warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            status = main(argv)
    finally:
        for timer in (signal.ITIMER_PROF, signal.ITIMER_REAL):
            signal.setitimer(timer, 0)
        for number, handler in previous.items():
            signal.signal(number, handler)
    for warning in caught:
        err.write(f"{warning.category.__name__}: {warning.message}\n")
    return status, out.getvalue(), err.getvalue(), time.process_time() - started


def snapshot(folder: pathlib.Path) -> dict[str, tuple[int, int]]:
    """Every path under `folder`, a file with its size and modification time
    (a folder's own time changes when a file is made and removed in it)."""
    found = {}
    for base, folders, files in os.walk(folder):
        for name in folders:
            found[os.path.relpath(os.path.join(base, name), folder)] = (0, 0)
        for name in files:
            path = os.path.join(base, name)
            status = os.lstat(path)
            found[os.path.relpath(path, folder)] = (status.st_size, status.st_mtime_ns)
    return found


def keep_failing(reader: Reader, name: str, data: bytes) -> None:
    folder = os.environ.get("ASYM_FUZZ_KEEP")
    if folder:
        os.makedirs(folder, exist_ok=True)
        pathlib.Path(folder, f"{reader.name}{pathlib.Path(name).suffix}").write_bytes(data)


def run_case(reader: Reader, folder: pathlib.Path, name: str, data: bytes | None = None,
             path: str | None = None) -> tuple[int, str]:
    """Writes `data` to folder/name (or reads `path` as it is) through the
    reader's command and checks the outcome; returns the exit status and
    standard error."""
    log = os.environ.get("ASYM_FUZZ_LOG")
    if log:
        with open(log, "a") as stream:
            stream.write(reader.name + "\n")
    folder.mkdir(parents=True, exist_ok=True)
    out = folder / "out"
    out.mkdir()
    if path is None:
        assert data is not None
        target = folder / (reader.file_name or name)
        target.write_bytes(data)
        path = str(target)
    size = os.stat(path).st_size if os.path.isfile(path) else 0
    seconds = max(2.0, size / 1e6)
    before = snapshot(folder)
    try:
        status, _, err, spent = invoke(reader.command(path, out), seconds)
        check_outcome(reader, path, status, err, spent, seconds)
        if status not in reader.success:
            assert snapshot(folder) == before, "a refusal changed the folder of the case"
    except BaseException:
        if data is not None:
            keep_failing(reader, name, data)
        raise
    return status, err


def check_outcome(reader: Reader, path: str, status: int, err: str, spent: float,
                  seconds: float) -> None:
    assert spent <= seconds, f"{spent:.1f} s of processor time, more than {seconds:.1f} s"
    lines = err.splitlines()
    if status in reader.success:
        assert err == "", f"success, but standard error holds {err[:500]!r}"
        return
    assert status == 2, f"exit status {status}, stderr {err[:500]!r}"
    assert len(lines) == 1, f"a refusal of {len(lines)} lines: {err[:500]!r}"
    line = lines[0]
    assert len(line) <= LINE_WIDTH, f"a refusal of {len(line)} characters"
    assert shown(path) in line, f"the refusal does not name the file: {line!r}"
    if reader.names_lines and not WHOLE_FILE.search(line):
        assert re.search(r"\bline \d+", line), f"the refusal names no line: {line!r}"


def mutated_test(names: list[str]) -> Callable[..., None]:
    """The test of a reader family: each reader in `names` reads its seeds
    mutated, one case per example."""

    @pytest.mark.parametrize("name", names)
    @given(data=st.data())
    def test(tmp_path_factory: pytest.TempPathFactory, name: str, data: st.DataObject) -> None:
        reader = READERS[name]
        file_name, content = data.draw(mutated(reader))
        run_case(reader, tmp_path_factory.mktemp(name), file_name, content)

    return test
