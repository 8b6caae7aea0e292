"""The species tree inferred by IQ-TREE when none is given: iqtree2 on the
concatenation of the used columns of every gene, under the model that
`asym tree` then fits.

Species are handed to IQ-TREE as s1, s2, ... (IQ-TREE changes some
characters of names) and named back in the tree it returns.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import tempfile
from collections.abc import Sequence

import numpy as np

from asym.alphabet import AMINO_ACIDS, SIZE
from asym.errors import AsymError
from asym.formats.output import WORKING_PREFIX
from asym.tree.newick import quoted
from asym.tree.sites import AMBIGUITIES, MISSING

PROGRAM = "iqtree2"
# IQ-TREE's working folder inside the run's folder, named as the scratch
# folders of a run's programs (asym run removes those a killed run left).
SCRATCH_PREFIX = WORKING_PREFIX + "scratch-iqtree-"
LETTERS = np.frombuffer((AMINO_ACIDS + "".join(AMBIGUITIES) + "-").encode(), dtype=np.uint8)


def model_text(model: str, categories: int) -> str:
    return f"{model}+F" + (f"+G{categories}" if categories > 1 else "")


def concatenation(matrices: Sequence[np.ndarray]) -> np.ndarray:
    """The used columns of every gene side by side (species x columns)."""
    used = [matrix[:, (matrix < SIZE).sum(axis=0) >= 2] for matrix in matrices]
    return np.concatenate(used, axis=1) if used else np.zeros((0, 0), dtype=np.uint8)


def infer(matrices: Sequence[np.ndarray], species: Sequence[str], model: str, categories: int,
          seed: int, scratch: str | None = None) -> tuple[str, list[str]]:
    """(Newick text of IQ-TREE's tree, the command line it ran). IQ-TREE
    works in a folder of its own, inside `scratch` when given, removed when
    it is done."""
    program = shutil.which(PROGRAM)
    if program is None:
        raise AsymError(f"no --tree given and IQ-TREE ({PROGRAM}) is not installed: give the "
                        "species tree with --tree")
    columns = concatenation(matrices)
    states = np.where(columns > MISSING, MISSING, columns)
    with tempfile.TemporaryDirectory(prefix=SCRATCH_PREFIX, dir=scratch) as folder:
        alignment = os.path.join(folder, "concatenation.fasta")
        with open(alignment, "w", encoding="ascii") as stream:
            for number, row in enumerate(states, start=1):
                stream.write(f">s{number}\n{LETTERS[row].tobytes().decode()}\n")
        command = [PROGRAM, "-s", "concatenation.fasta", "-m", model_text(model, categories),
                   "--prefix", "inferred", "-nt", "1", "-seed", str(seed), "-quiet", "-redo"]
        try:
            subprocess.run(command, cwd=folder, check=True, capture_output=True, text=True)
        except subprocess.CalledProcessError as error:
            last = (error.stderr or error.stdout or "").strip().splitlines()[-1:] or ["failed"]
            raise AsymError(f"{PROGRAM} could not infer the tree: {last[0]}") from error
        with open(os.path.join(folder, "inferred.treefile"), encoding="ascii") as stream:
            text = stream.read()
    named = re.sub(r"\bs(\d+)\b", lambda match: quoted(species[int(match.group(1)) - 1]), text)
    return named, command
