#!/usr/bin/python3
"""Speed of `asym fit`: one fit of a 20 x 20 matrix, and a 1000-resample
gene bootstrap over 20,000 genes on both cores, in the library and through
the command (reading the files included).

    /usr/bin/python3 bench/asym_speed.py [genes] [resamples]
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "companion"))

from asym import bootstrap, counts, matrix_file, model, simulate  # noqa: E402


def main():
    genes = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    resamples = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    generator = np.random.default_rng(1)
    data = simulate.simulate(generator, simulate.draw_truth(generator), genes=genes)
    matrix = data.matrix
    print(f"{genes} genes, {int((matrix - np.diag(np.diag(matrix))).sum())} substitutions; "
          f"load average before: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    model.fit(matrix)
    times = []
    for _ in range(200):
        started = time.perf_counter()
        model.fit(matrix)
        times.append(time.perf_counter() - started)
    print(f"one fit with standard errors: median {1e3 * np.median(times):.2f} ms, "
          f"slowest {1e3 * max(times):.2f} ms (200 fits)")
    started = time.perf_counter()
    bootstrap.run(data.gene_counts, np.arange(20), resamples, seed=1)
    print(f"bootstrap, {resamples} resamples, 2 workers: {time.perf_counter() - started:.2f} s")
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "m.txt"), "w") as stream:
            stream.write(matrix_file.matrix_text(matrix))
        with open(os.path.join(folder, "c.tsv"), "w") as stream:
            stream.write(counts.file_text(data.gene_counts))
        asym = os.path.join(HERE, "..", "build", "bin", "asym")
        started = time.perf_counter()
        subprocess.run([asym, "fit", "m.txt", "--counts", "c.tsv", "--bootstrap",
                        str(resamples), "--seed", "1", "--out", "out"], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL)
        print(f"asym fit --bootstrap {resamples}, whole command: "
              f"{time.perf_counter() - started:.2f} s")
    print(f"load average after: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
