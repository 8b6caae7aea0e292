"""asym run under hard stops: a full disk, Ctrl-C and SIGTERM, SIGKILL of the
main process alone, and two runs into one folder."""

import contextlib
import os
import pathlib
import shutil
import signal
import subprocess
import time

import pytest

from asym.errors import Interrupted
from asym.pipeline import claim

ROOT = pathlib.Path(__file__).resolve().parents[3]
SAMPLE_ALIGNMENTS = ROOT / "sample" / "alignments"
ONE_PAIR = ["--sp1", "^human", "--sp2", "^mouse", "--no-plots", "--null-samples", "0"]
ALL_PAIRS = ["--all-pairs", "--species-pattern", "^([^_]+)_", "--seed", "1", "--no-plots",
             "--null-samples", "0"]
# A Tessivar that creates its files at once, as the real one does when
# answered, says it has started, and then takes its time.
SLOW_TESSIVAR = """#!/bin/sh
: > tally.txt
: > matrix.txt
touch "$ASYM_TEST_STARTED/$$"
exec sleep 60
"""


@pytest.fixture
def slow_asym(bin_dir, tmp_path):
    """(launcher, environment, folder of started marks): an asym launcher with
    the slow Tessivar beside it."""
    alone = tmp_path / "bin"
    alone.mkdir()
    shutil.copy(bin_dir / "asym", alone / "asym")
    (alone / "Tessivar").write_text(SLOW_TESSIVAR)
    (alone / "Tessivar").chmod(0o755)
    started = tmp_path / "started"
    started.mkdir()
    environment = {**os.environ, "PATH": "/usr/bin:/bin", "ASYM_TEST_STARTED": str(started)}
    return alone / "asym", environment, started


def wait_for(condition, seconds=120.0):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out")
        time.sleep(0.05)


def children(pid):
    """Process ids of the children of `pid`, and theirs, and so on."""
    parents = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        with contextlib.suppress(OSError, IndexError, ValueError):
            parents[int(stat.parent.name)] = int(stat.read_text().rsplit(")", 1)[1].split()[1])
    found, wanted = [], {pid}
    while wanted:
        wanted = {child for child, parent in parents.items() if parent in wanted}
        found += sorted(wanted)
    return found


def running(pid):
    """True while `pid` lives and is not a zombie waiting to be reaped."""
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state != "Z"


def left_files(folder):
    return sorted(str(path.relative_to(folder)) for path in folder.rglob("*"))


@pytest.fixture
def tiny_disk(tmp_path):
    """A 1 MB tmpfs, mounted for the test (root only)."""
    mount_point = tmp_path / "disk"
    mount_point.mkdir()
    if shutil.which("mount") is None:
        pytest.skip("no mount command here")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(mount_point)],
                             capture_output=True, stdin=subprocess.DEVNULL)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a tmpfs here (needs root)")
    yield mount_point
    subprocess.run(["umount", "-l", str(mount_point)], capture_output=True)


def test_a_full_disk_fails_tessivar_by_name_and_keeps_none_of_its_files(run_asym, tiny_disk,
                                                                        tmp_path):
    # What asym pairs writes takes this many pages of the disk; beyond them,
    # one page for the lock and one on which Tessivar's report is cut short.
    probe = tmp_path / "probe" / "pairs.txt"
    probe.parent.mkdir()
    done = run_asym("pairs", SAMPLE_ALIGNMENTS, "--sp1", "^human", "--sp2", "^mouse",
                    "--out", probe)
    assert done.returncode == 0, done.stderr
    page = 4096
    needed = sum(-(-path.stat().st_size // page) * page for path in probe.parent.iterdir())
    free = os.statvfs(tiny_disk)
    filler_size = free.f_bavail * free.f_frsize - needed - 2 * page
    (tiny_disk / "filler").write_bytes(b"\0" * filler_size)
    out = tiny_disk / "run"
    done = run_asym("run", SAMPLE_ALIGNMENTS, *ONE_PAIR, "--out", out)
    assert done.returncode == 2
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith(
        "asym run: error: step tessivar failed: Tessivar ended with status"), done.stderr
    assert "No space left on device" in lines[0]
    # The files of asym pairs stand; none of Tessivar's, no scratch folder, no lock.
    assert left_files(out) == ["pairs.counts.tsv", "pairs.genes.tsv", "pairs.txt"]


@pytest.mark.parametrize("stop, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_a_stop_as_tessivar_starts_leaves_none_of_its_files_and_says_what_is_left(
        slow_asym, tmp_path, stop, status):
    launcher, environment, started = slow_asym
    out = tmp_path / "run"
    # Started as from a terminal: a test run launched in the background
    # ignores SIGINT, and a program inherits that (as it should: Ctrl-C is
    # not meant for background jobs).
    asym = subprocess.Popen([str(launcher), "run", str(SAMPLE_ALIGNMENTS), *ONE_PAIR,
                             "--out", str(out)], env=environment, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    wait_for(lambda: any(started.iterdir()))
    program = int(next(started.iterdir()).name)
    asym.send_signal(stop)
    _, stderr = asym.communicate(timeout=60)
    assert asym.returncode == status
    assert stderr.strip() == (
        f"asym run: interrupted; 3 files of a run cut short are left in {out} "
        "(pairs.counts.tsv, pairs.genes.tsv, pairs.txt); run the same command with --force "
        "to run it again")
    assert left_files(out) == ["pairs.counts.tsv", "pairs.genes.tsv", "pairs.txt"]
    assert not running(program)


@pytest.mark.parametrize("stop", [signal.SIGKILL, signal.SIGTERM])
def test_no_worker_outlives_the_main_process(slow_asym, tmp_path, stop):
    launcher, environment, started = slow_asym
    out = tmp_path / "run"
    asym = subprocess.Popen([str(launcher), "run", str(SAMPLE_ALIGNMENTS), *ALL_PAIRS,
                             "--jobs", "2", "--out", str(out)], env=environment,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    # Both workers busy, each with its Tessivar.
    wait_for(lambda: len(list(started.iterdir())) == 2)
    family = children(asym.pid)
    assert len(family) >= 4, family
    asym.send_signal(stop)
    asym.wait(timeout=60)
    deadline = time.monotonic() + 2.0
    while any(map(running, family)) and time.monotonic() < deadline:
        time.sleep(0.05)
    left = [pid for pid in family if running(pid)]
    for pid in left:   # so that a failure leaves nothing behind either
        with contextlib.suppress(OSError):
            os.kill(pid, signal.SIGKILL)
    assert not left
    if stop == signal.SIGTERM:
        assert asym.returncode == 143
        assert "interrupted; " in asym.stderr.read() and not (out / claim.LOCK).exists()


def test_a_second_run_into_a_held_folder_is_refused_with_the_holders_id(run_asym, tmp_path):
    out = tmp_path / "run"
    with claim.claimed(str(out), force=False):
        refused = run_asym("run", SAMPLE_ALIGNMENTS, *ONE_PAIR, "--force", "--out", out)
        assert refused.returncode == 2
        assert (f"{out}: another asym run (process {os.getpid()}) is running into this folder"
                in refused.stderr)
        assert left_files(out) == [claim.LOCK]
    assert not out.exists()


@pytest.mark.parametrize("command", ["summarise", "report"])
def test_summarise_and_report_wait_for_no_run(run_asym, tmp_path, command):
    out = tmp_path / "run"
    with claim.claimed(str(out), force=False):
        refused = run_asym(command, out)
        assert refused.returncode == 2
        assert (f"{out}: another asym run (process {os.getpid()}) is running into this folder"
                in refused.stderr)
        assert left_files(out) == [claim.LOCK]


@pytest.mark.parametrize("held, only", [("run", None), ("run/human_vs_mouse", "human_vs_mouse")])
def test_a_stale_lock_is_taken_over_and_only_holds_the_pairs_folder(run_asym, tmp_path, held,
                                                                    only):
    out = tmp_path / "run"
    # The lock of a run killed outright: its process is gone.
    dead = subprocess.Popen(["true"])
    dead.wait()
    (tmp_path / held).mkdir(parents=True)
    (tmp_path / held / claim.LOCK).write_text(f"{dead.pid}\n")
    args = [*ALL_PAIRS, "--only", only] if only else ONE_PAIR
    done = run_asym("run", SAMPLE_ALIGNMENTS, *args, "--out", out)
    assert done.returncode == 0, done.stderr
    assert f"took over the lock left by process {dead.pid}" in done.stderr
    assert not (tmp_path / held / claim.LOCK).exists()
    if only:
        # The workflow's jobs lock their pair's folder, not the run's.
        with claim.claimed(str(out), force=True):
            again = run_asym("run", SAMPLE_ALIGNMENTS, *args, "--out", out)
        assert again.returncode == 0, again.stderr


def test_an_interruption_says_whether_anything_was_written(tmp_path):
    out = tmp_path / "run"
    with pytest.raises(Interrupted, match="^interrupted; nothing was written$"):
        with claim.claimed(str(out), force=False):
            (out / "empty").mkdir()
            raise KeyboardInterrupt
    # The folders it made and left empty are gone with it.
    assert not out.exists()
    with pytest.raises(Interrupted) as stopped:
        with claim.claimed(str(out), force=False):
            (out / "pair").mkdir()
            (out / "pair" / "pairs.txt").write_text(">a\n")
            raise KeyboardInterrupt
    assert stopped.value.status == 130
    assert str(stopped.value) == (f"interrupted; 1 file of a run cut short are left in {out} "
                                  "(pair/pairs.txt); run the same command with --force to run "
                                  "it again")
