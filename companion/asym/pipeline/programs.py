"""Tessivar and Molbrint driven through their console questions.

The programs take every choice as an answer typed at the console and look
for their files in the folder of the path they were started with; started
by bare name through PATH they use the working folder. So each run starts
the program by name, with its own folder first on PATH and the run's
folder as the working folder, and its answers (ending with the closing "q")
on standard input: it never waits for a person.
"""

from __future__ import annotations

import hashlib
import os
import shutil
import subprocess
from collections.abc import Sequence
from dataclasses import dataclass

from asym.errors import AsymError

# The launcher tells the package where it lies (build/bin in the build tree,
# PREFIX/bin after an install): the programs lie beside it.
LAUNCHER_VARIABLE = "ASYM_LAUNCHER"
# A program that has not finished in this time waits for an answer that
# will never come, or has hung.
TIMEOUT_SECONDS = 24 * 3600
MESSAGE_LINES = 4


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


def drive(name: str, answers: Sequence[str], folder: str) -> Outcome:
    """Runs program `name` in `folder` with `answers` (one per line, the
    closing "q" included); raises AsymError with the end of what it printed
    when it fails."""
    program_dir = program_folder(name)
    environment = dict(os.environ)
    environment["PATH"] = program_dir + os.pathsep + environment.get("PATH", "")
    try:
        finished = subprocess.run([name], cwd=folder, env=environment,
                                  input="".join(f"{answer}\n" for answer in answers),
                                  capture_output=True, text=True, errors="replace",
                                  timeout=TIMEOUT_SECONDS)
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


def tessivar_answers(pairs: str, tally: str, matrix: str) -> list[str]:
    """Input file, report, matrix file (names without .txt), then quit."""
    return [pairs, tally, matrix, "q"]


def molbrint_answers(matrix: str, report: str, replicates: int, places: int) -> list[str]:
    return [matrix, report, str(replicates), str(places), "q"]
