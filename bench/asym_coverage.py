#!/usr/bin/python3
"""Coverage of the Wald and the gene-bootstrap 95% intervals of `asym fit`.

Simulates data sets with known indices (asym.simulate: genes of about 300
sites, gamma-distributed rates, pairs of very unequal frequency), fits each,
and counts how often each kind of interval holds the true index.

    /usr/bin/python3 bench/asym_coverage.py [data sets] [genes] [resamples]

Defaults: 200 data sets of 500 genes, 300 resamples each.
"""
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "companion"))

from asym import bootstrap, model, simulate  # noqa: E402


def main():
    data_sets = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    genes = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    resamples = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    generator = np.random.default_rng(20261216)
    truth = simulate.draw_truth(generator)
    wald_hits, boot_hits, identified, substitutions = [], [], 0, []
    started = time.perf_counter()
    for number in range(data_sets):
        data = simulate.simulate(generator, truth, genes=genes)
        result = model.fit(data.matrix)
        counts = data.matrix - np.diag(np.diag(data.matrix))
        substitutions.append(counts.sum())
        if not result.groups.identified or not result.groups.estimated.all():
            continue
        identified += 1
        wald_hits.append((result.lower <= truth.indices) & (truth.indices <= result.upper))
        resampled = bootstrap.run(data.gene_counts, np.arange(20), resamples, seed=number)
        lower, upper = resampled.interval()
        boot_hits.append((lower <= truth.indices) & (truth.indices <= upper))
    wald, boot = np.array(wald_hits), np.array(boot_hits)
    print(f"{data_sets} data sets of {genes} genes, {np.mean(substitutions):.0f} substitutions "
          f"on average; {identified} identified; {resamples} resamples each; "
          f"{time.perf_counter() - started:.0f} s; load average {os.getloadavg()[0]:.2f}")
    print(f"true indices: {np.round(truth.indices, 2).tolist()}")
    for name, hits in (("Wald", wald), ("bootstrap", boot)):
        per_index = hits.mean(axis=0)
        print(f"{name:9s} coverage {hits.mean():.3f} over {hits.size} intervals; per amino "
              f"acid from {per_index.min():.3f} to {per_index.max():.3f}")


if __name__ == "__main__":
    main()
