"""Shared fixtures of the asym tests: the package (and the compiled sweeps
beside the programs) on the path, the built programs' folder (ASYM_BIN_DIR,
else build/bin), and runners for the launcher and the two programs."""

import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN_DIR = pathlib.Path(os.environ.get("ASYM_BIN_DIR", ROOT / "build" / "bin")).resolve()
sys.path.insert(0, str(ROOT / "companion"))
# The compiled tree sweeps (asym_native) lie beside the programs, as the
# launcher finds them; without them the companion runs its NumPy sweeps.
sys.path.append(str(BIN_DIR))

DATA = ROOT / "tests" / "data"
GOLDEN = ROOT / "tests" / "e2e" / "golden"
# Values computed by R, with the scripts that computed them.
R_REFERENCE = ROOT / "tests" / "asym" / "r_reference"
# The amino acids in the programs' order, written out here rather than taken
# from the package, so that a test does not trust what it tests.
LETTERS = "ACDEFGHIKLMNPQRSTVWY"


@pytest.fixture(scope="session")
def bin_dir():
    if not (BIN_DIR / "asym").exists():
        pytest.fail(f"{BIN_DIR} holds no built asym launcher; build the project first")
    return BIN_DIR


@pytest.fixture
def run_asym(bin_dir):
    """Runs the installed-style launcher with arguments; returns the completed process."""

    def run(*args, cwd=None, check=False):
        return subprocess.run([str(bin_dir / "asym"), *map(str, args)], cwd=cwd,
                              capture_output=True, text=True, check=check, timeout=600)

    return run


@pytest.fixture
def run_program(bin_dir, tmp_path):
    """Runs Tessivar or Molbrint in `folder` (default tmp_path) with answers on standard input.

    The program is linked into the folder, since it looks for its files beside itself."""

    def run(program, answers, folder=None, env=None):
        folder = pathlib.Path(folder or tmp_path)
        link = folder / program
        if not link.exists():
            link.symlink_to(bin_dir / program)
        return subprocess.run([str(link)], cwd=folder, input="\n".join(answers) + "\n",
                              capture_output=True, text=True, timeout=600, env=env)

    return run
