#!/usr/bin/python3
"""Speed of `asym compare` with 999 permutations of genes, the whole command
(reading the files, profile limits, figure included), on both cores:

- the sample (8 genes, 284 substitutions) split into two sets of four;
- 20,000 simulated genes of about 300 sites split into two sets of 10,000;
- and, for the chain, two matrix files of 500 genes each (species pairs).

    /usr/bin/python3 bench/asym_compare_speed.py [genes] [runs]

Every figure is the best of `runs` (default 3), wall time and processor time
(the command and its workers), with the load average: the machine has two
cores, and any other work on it slows every run.
"""
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "companion"))

from asym.formats import counts, matrix_file  # noqa: E402
from asym.stats import simulate  # noqa: E402

ASYM = os.environ.get("ASYM", os.path.join(ROOT, "build", "bin", "asym"))


def timed(arguments, folder, runs):
    """Best wall time of `runs`, and the processor time of that run (the
    command and its workers): under load the wall time says little."""
    best = (np.inf, np.inf)
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        started = time.perf_counter()
        subprocess.run([ASYM, "compare", *arguments, "--seed", "1", "--out", "out"], cwd=folder,
                       check=True, stdout=subprocess.DEVNULL)
        wall = time.perf_counter() - started
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        processor = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        best = min(best, (wall, processor))
    return f"{best[0]:.2f} s wall, {best[1]:.2f} s processor"


def groups_text(names):
    half = len(names) // 2
    return "gene\tgroup\n" + "".join(f"{name}\t{'first' if i < half else 'second'}\n"
                                     for i, name in enumerate(names))


def main():
    genes = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    print(f"load average before: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    with tempfile.TemporaryDirectory() as folder:
        sample = os.path.join(ROOT, "sample", "sample.counts.tsv")
        with open(os.path.join(folder, "sample.groups.tsv"), "w") as stream:
            stream.write(groups_text([f"gene{i}" for i in range(1, 9)]))
        print(f"sample, 2 sets of 4 genes, 999 permutations: "
              f"{timed([sample, '--groups', 'sample.groups.tsv'], folder, runs)}")
        generator = np.random.default_rng(1)
        data = simulate.simulate(generator, simulate.draw_truth(generator), genes=genes)
        with open(os.path.join(folder, "big.counts.tsv"), "w") as stream:
            stream.write(counts.file_text(data.gene_counts))
        with open(os.path.join(folder, "big.groups.tsv"), "w") as stream:
            stream.write(groups_text([f"gene{i}" for i in range(1, genes + 1)]))
        matrix = data.matrix
        print(f"{genes} genes ({int(matrix.sum() - np.trace(matrix))} substitutions), 2 sets, "
              f"999 permutations: "
              f"{timed(['big.counts.tsv', '--groups', 'big.groups.tsv'], folder, runs)}")
        truth = simulate.draw_truth(generator)
        for name in ("one", "two"):
            with open(os.path.join(folder, f"{name}.txt"), "w") as stream:
                table = simulate.simulate(generator, truth, 500).matrix
                stream.write(matrix_file.matrix_text(table))
        print(f"2 species pairs of 500 genes, chain of 999 samples: "
              f"{timed(['one.txt', 'two.txt'], folder, runs)}")
    print(f"load average after: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
