#!/usr/bin/python3
"""Wall clock, processor time and peak memory of the whole `asym tree` on
data simulated on a tree, on two cores.

    /usr/bin/python3 bench/asym_tree_run_speed.py SPECIES GENES COLUMNS [WORK [OPTION...]]

SPECIES 20 takes the 20 mammals' tree with the lengths `asym tree` fits to
tests/data/mt12_mammals (asym_tree_mammals_calibration.TREE), any other
number a balanced tree of that many leaves, every branch 0.05 long.
`asym simulate --tree` writes GENES genes of COLUMNS columns (LG+G4 of shape
0.5, vertebrate composition, no pull; seed 1) into WORK (default a
temporary folder), and `asym tree --foreground` (the primate and rodent
stems on the mammals, the first two internal branches otherwise) runs on
them, held to two cores (the first two this process may use), with any
further OPTIONs (say --foreground-limits wald). Prints the run's own lines
(each step with the seconds since the start) and the totals.
"""

import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from asym_tree_mammals_calibration import FOREGROUND, TREE  # noqa: E402
from asym_tree_speed import balanced  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[1]
ASYM = ROOT / "build" / "bin" / "asym"


def main(argv):
    species, genes, columns = (int(value) for value in argv[1:4])
    work = pathlib.Path(argv[4]) if len(argv) > 4 else pathlib.Path(tempfile.mkdtemp())
    work.mkdir(parents=True, exist_ok=True)
    tree = work / "tree.nwk"
    if species == 20:
        tree.write_text(TREE + "\n")
        foreground = list(FOREGROUND)
    else:
        names = [f"s{number:03d}" for number in range(species)]
        half = species // 2
        tree.write_text(f"({balanced(names[:half])},{balanced(names[half:])});\n")
        foreground = ["n2", "n3"]
    alignments = work / "genes"
    if not alignments.exists():
        subprocess.run([str(ASYM), "simulate", "--tree", str(tree), "--out", str(alignments),
                        "--genes", str(genes), "--sites", str(columns), "--seed", "1"],
                       check=True, stdout=subprocess.DEVNULL)
    cores = sorted(os.sched_getaffinity(0))[:2]
    out = work / "out"
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.perf_counter()
    subprocess.run([str(ASYM), "tree", str(alignments), "--tree", str(tree), "--out", str(out),
                    "--foreground", *foreground, *argv[5:]], check=True,
                   preexec_fn=lambda: os.sched_setaffinity(0, cores))
    wall = time.perf_counter() - started
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    processor = (used.ru_utime + used.ru_stime) - (before.ru_utime + before.ru_stime)
    print(f"{species} species x {genes} genes x {columns} columns on cores {cores}: "
          f"{wall:.1f} s wall clock, {processor:.1f} s processor time, peak memory "
          f"{used.ru_maxrss / 1024 ** 2:.2f} GB")


if __name__ == "__main__":
    main(sys.argv)
