#!/usr/bin/python3
"""Speed of `asym fit`, through the whole command (reading the files
included): the sample with the three Monte-Carlo tests at B = 999 and the
profile intervals, and a simulated set of 20,000 genes with
`--bootstrap 1000` (the tests at B = 999 too); then the parts in the library.

    /usr/bin/python3 bench/asym_speed.py [genes] [resamples] [runs]

Defaults: 20000 genes, 1000 resamples, the best of 3 runs. Wall time and
processor time (this process and its workers) are printed with the load
average: the machine is shared, and other work slows every wall time.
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

from asym.fit import bootstrap, fit_intervals, null_tests
from asym.formats import counts, matrix_file
from asym.stats import model, simulate

SAMPLE = os.path.join(ROOT, "tests", "e2e", "golden", "tessivar_sample.matrix.txt")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def command(arguments, runs, cwd):
    """Best wall time of `runs` runs of asym, and the processor time of that run."""
    asym = os.path.join(ROOT, "build", "bin", "asym")
    best = None
    for _ in range(runs):
        cpu, started = children_cpu(), time.perf_counter()
        subprocess.run([asym, *arguments], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        wall, used = time.perf_counter() - started, children_cpu() - cpu
        if best is None or wall < best[0]:
            best = (wall, used)
    return best


def load():
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


def main():
    genes = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    resamples = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    print(f"load average before: {load()}")
    with tempfile.TemporaryDirectory() as folder:
        wall, cpu = command(["fit", SAMPLE, "--seed", "1", "--out", "sample"], runs, folder)
        print(f"asym fit, sample, tests at B = 999, profile intervals: {wall:.2f} s wall, "
              f"{cpu:.2f} s processor (best of {runs}; load {load()})")
        generator = np.random.default_rng(1)
        data = simulate.simulate(generator, simulate.draw_truth(generator), genes=genes)
        with open(os.path.join(folder, "m.txt"), "w") as stream:
            stream.write(matrix_file.matrix_text(data.matrix))
        with open(os.path.join(folder, "c.tsv"), "w") as stream:
            stream.write(counts.file_text(data.gene_counts))
        wall, cpu = command(["fit", "m.txt", "--counts", "c.tsv", "--bootstrap", str(resamples),
                             "--seed", "1", "--out", "big"], runs, folder)
        substitutions = int(data.matrix.sum() - np.trace(data.matrix))
        print(f"asym fit, {genes} genes ({substitutions} substitutions), --bootstrap "
              f"{resamples}, tests at B = 999: {wall:.2f} s wall, {cpu:.2f} s processor "
              f"(best of {runs}; load {load()})")
    # The parts, in this process (the Monte-Carlo blocks and the bootstrap on both cores).
    for name, matrix, gene_counts in (("sample", matrix_file.read_matrix(SAMPLE), None),
                                      (f"{genes} genes", data.matrix, data.gene_counts)):
        result = model.fit(matrix)
        started = time.perf_counter()
        null_tests.run(matrix, result, 999, 1)
        tests = time.perf_counter() - started
        started = time.perf_counter()
        reference = fit_intervals.choose_reference(matrix, result, None)
        fit_intervals.compute(matrix, result, reference)
        intervals = time.perf_counter() - started
        line = f"{name}: tests at B = 999 {tests:.2f} s; profile intervals and contrasts " \
               f"{intervals:.2f} s"
        if gene_counts is not None:
            started = time.perf_counter()
            bootstrap.run(gene_counts, reference, resamples, 1)
            line += f"; bootstrap of {resamples} {time.perf_counter() - started:.2f} s"
        print(line)
    print(f"load average after: {load()}")


if __name__ == "__main__":
    main()
