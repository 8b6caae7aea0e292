#!/usr/bin/python3
"""Why do the LRs of `asym tree`'s trend and shared tests fall short of their
chi-square df under the null?

    nice -n 10 /usr/bin/python3 bench/asym_tree_null_df.py [data sets [columns...]]

Simulates stationary LG+G4 columns (no pull: the null of both tests) on the
six mammals of asym_tree_calibration.py, fits each data set as `asym tree
--indices ml` does, and prints per column count the mean LR of
- trend (d per branch and free root against the reversible fit),
- trend with the root held at pi (the root's 19 parameters left out),
- shared (a d per branch against one shared d),
beside the df counted with the root's composition (as `asym tree` did
before) and without it (as it does now), and how many d's the data never
bound (held at +-15). Both cores (asym.runtime.parallel); data set k of a column
count draws from its own generator (seed, columns, k).
"""

import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "companion"))

from asym_tree_calibration import SEED, SHAPE, setup  # noqa: E402

from asym.polarise import rate_models  # noqa: E402
from asym.runtime import parallel  # noqa: E402
from asym.tree import analysis, likelihood, nonstationary, optimise, simulate, sites  # noqa: E402

FREE = 19


def at_bound(d):
    return int(np.sum(np.abs(d) >= nonstationary.D_LIMIT - 1e-6))


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 20
    sizes = [int(value) for value in argv[2:]] or [1000, 4000]
    tree, _, base, _, _, _ = setup()
    truth = likelihood.reversible(base, tree.size, likelihood.gamma_rates(SHAPE, 4))
    tolerance = analysis.Settings().em_tolerance

    def job(item):
        columns, number = item
        rng = parallel.block_generator(SEED, columns, number)
        states = simulate.columns(tree, tree.lengths, truth, columns, rng)
        found = sites.patterns([states.astype(np.uint8)])
        frequencies = rate_models.empirical_frequencies(found.residue_counts())
        spectrum = likelihood.spectrum(rate_models.build("LG", frequencies).rates, frequencies)
        data = likelihood.Data(found.codes, found.weights)
        fitted = optimise.fit(tree, data, spectrum, 4)
        rates = likelihood.gamma_rates(fitted.shape, 4)
        groups = nonstationary.Groups.per_branch(tree)
        shared_groups = nonstationary.Groups.labelled(tree, [0] * tree.size)

        def em(chosen, free_root=True):
            return nonstationary.fit(tree, data, fitted.lengths, spectrum, rates, chosen,
                                     free_root=free_root, tolerance=tolerance)

        free, held, shared = em(groups), em(groups, False), em(shared_groups)
        return (2 * (free.log_likelihood - fitted.log_likelihood),
                2 * (held.log_likelihood - fitted.log_likelihood),
                2 * (free.log_likelihood - shared.log_likelihood),
                at_bound(free.d), at_bound(held.d), at_bound(shared.d), groups.count)

    print(f"{count} stationary data sets per row; six species, LG+G4 (shape {SHAPE}), "
          f"seed {SEED}")
    print("| columns | test | mean LR ± SE | df, d's and root (before) | df, d's only (now) | "
          "d's at ±15 (mean) |")
    print("| --- | --- | --- | --- | --- | --- |")
    for columns in sizes:
        rows = np.array(parallel.run_blocks(job, [(columns, k) for k in range(count)],
                                            label=f"{columns} columns"))
        groups = int(rows[0, 6])
        table = (("trend", rows[:, 0], FREE * groups + FREE, FREE * groups, rows[:, 3]),
                 ("trend, root held at pi", rows[:, 1], FREE * groups, FREE * groups, rows[:, 4]),
                 ("shared", rows[:, 2], FREE * (groups - 2), FREE * (groups - 2),
                  rows[:, 3] - rows[:, 5]))
        for name, lr, before, now, bound in table:
            print(f"| {columns:,} | {name} | {lr.mean():.1f} ± {lr.std(ddof=1) / np.sqrt(count):.1f}"
                  f" | {before} | {now} | {bound.mean():.1f} |", flush=True)


if __name__ == "__main__":
    main(sys.argv)
