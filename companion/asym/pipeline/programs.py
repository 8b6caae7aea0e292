"""Tessivar and Molbrint driven through their console questions.

The programs take every choice as an answer typed at the console and look
for their files in the folder of the path they were started with; started
by bare name through PATH they use the working folder. So each run starts
the program by name, with its own folder first on PATH and the run's
folder as the working folder, and its answers (ending with the closing "q")
on standard input: it never waits for a person.

A program creates its files when it is answered and writes them in place:
cut short (a full disk, Ctrl-C, a killed run) it leaves them empty or
partial. So it runs in a scratch folder of its own inside the run's folder,
holding links to its inputs, and its files are moved into the run's folder
only when it has succeeded; the scratch folder goes either way.
"""

from __future__ import annotations

import hashlib
import os
import shutil
import subprocess
import tempfile
from collections.abc import Sequence
from dataclasses import dataclass

from asym.errors import AsymError
from asym.formats.output import WORKING_PREFIX
from asym.runtime.workers import program_dies_with_parent

# The launcher tells the package where it lies (build/bin in the build tree,
# PREFIX/bin after an install): the programs lie beside it.
LAUNCHER_VARIABLE = "ASYM_LAUNCHER"
# A program that has not finished in this time waits for an answer that
# will never come, or has hung.
TIMEOUT_SECONDS = 24 * 3600
MESSAGE_LINES = 4
# Scratch folders are hidden, and named so that a later run can find those a
# killed run left behind.
SCRATCH_PREFIX = WORKING_PREFIX + "scratch-"


def program_folder(name: str) -> str:
    """The folder holding program `name`: beside the launcher (its symbolic
    link resolved, if it is one), else the first on PATH."""
    launcher = os.environ.get(LAUNCHER_VARIABLE)
    looked = []
    if launcher:
        for folder in dict.fromkeys([os.path.dirname(os.path.abspath(launcher)),
                                     os.path.dirname(os.path.realpath(launcher))]):
            looked.append(folder)
            if os.access(os.path.join(folder, name), os.X_OK):
                return folder
    found = shutil.which(name)
    if found:
        return os.path.dirname(os.path.abspath(found))
    places = ", ".join(looked + ["PATH"])
    raise AsymError(f"cannot find {name} (looked in {places}); build it, or install it "
                    "beside asym")


def fingerprint(path: str) -> str:
    """SHA-256 of a program file: the programs print no version, and this
    names the very build that ran."""
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


@dataclass
class Outcome:
    console: str      # what the program printed, standard output then error


def drive(name: str, answers: Sequence[str], folder: str, inputs: Sequence[str],
          outputs: Sequence[str]) -> Outcome:
    """Runs program `name` with `answers` (one per line, the closing "q"
    included) in a scratch folder inside `folder` that holds the files
    `inputs` of `folder`; moves the files `outputs` it wrote into `folder`
    when it has succeeded. Raises AsymError, with the end of what it printed,
    when it fails; `folder` then holds none of its files."""
    program_dir = program_folder(name)
    try:
        scratch = tempfile.mkdtemp(prefix=f"{SCRATCH_PREFIX}{name.lower()}-", dir=folder)
    except OSError as error:
        raise AsymError(f"{folder}: cannot make a scratch folder for {name}: "
                        f"{error.strerror}") from error
    try:
        for input_name in inputs:
            _place(os.path.join(folder, input_name), os.path.join(scratch, input_name))
        outcome = _run(name, program_dir, answers, scratch)
        missing = [output for output in outputs
                   if not os.path.isfile(os.path.join(scratch, output))]
        if missing:
            raise AsymError(f"{name} ended without writing {', '.join(missing)}")
        _keep(scratch, outputs, folder)
        return outcome
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def _place(source: str, target: str) -> None:
    """`source` under the name `target`: a hard link, else a copy."""
    try:
        os.link(source, target)
        return
    except OSError:
        pass
    try:
        shutil.copyfile(source, target)
    except OSError as error:
        raise AsymError(f"{source}: cannot copy it for the program: {error.strerror}") from error


def _keep(scratch: str, outputs: Sequence[str], folder: str) -> None:
    """Moves a program's finished files into `folder`, each flushed to disk
    first so that a crash cannot leave a renamed but empty file."""
    try:
        for output in outputs:
            with open(os.path.join(scratch, output), "rb") as stream:
                os.fsync(stream.fileno())
        for output in outputs:
            os.replace(os.path.join(scratch, output), os.path.join(folder, output))
    except OSError as error:
        raise AsymError(f"{error.filename}: cannot move it into {folder}: "
                        f"{error.strerror}") from error


def _run(name: str, program_dir: str, answers: Sequence[str], folder: str) -> Outcome:
    environment = dict(os.environ)
    environment["PATH"] = program_dir + os.pathsep + environment.get("PATH", "")
    try:
        finished = subprocess.run([name], cwd=folder, env=environment,
                                  input="".join(f"{answer}\n" for answer in answers),
                                  capture_output=True, text=True, errors="replace",
                                  timeout=TIMEOUT_SECONDS, preexec_fn=program_dies_with_parent)
    except OSError as error:
        raise AsymError(f"cannot start {name}: {error.strerror}") from error
    except subprocess.TimeoutExpired as error:
        raise AsymError(f"{name} did not finish in {TIMEOUT_SECONDS} s") from error
    console = finished.stdout + finished.stderr
    if finished.returncode != 0:
        lines = [line.strip() for line in console.splitlines() if line.strip()]
        said = " / ".join(lines[-MESSAGE_LINES:]) or "nothing printed"
        raise AsymError(f"{name} ended with status {finished.returncode}: {said}")
    return Outcome(console)


def remove_scratch(folder: str) -> None:
    """Removes the scratch folders a killed run left in `folder`."""
    with os.scandir(folder) as entries:
        left = [entry.path for entry in entries
                if entry.name.startswith(SCRATCH_PREFIX) and entry.is_dir(follow_symlinks=False)]
    for path in left:
        shutil.rmtree(path, ignore_errors=True)


def tessivar_answers(pairs: str, tally: str, matrix: str) -> list[str]:
    """Input file, report, matrix file (names without .txt), then quit."""
    return [pairs, tally, matrix, "q"]


def molbrint_answers(matrix: str, report: str, replicates: int, places: int) -> list[str]:
    return [matrix, report, str(replicates), str(places), "q"]
