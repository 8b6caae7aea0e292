#!/usr/bin/python3
"""Do the chi-square P values of `asym tree`'s trend and shared tests hold
their size?

    nice -n 10 /usr/bin/python3 bench/asym_tree_calibration.py [data sets [columns]]

One process. Simulates columns on six mammals (the part of the mammals'
tree fitted by `asym tree` on tests/data/mt12_mammals, below) under LG with
a vertebrate composition (asym.stats.simulate.COMPOSITION) and +G4 of shape
0.5, then fits every data set as `asym tree --indices ml` does (LG+F+G4
with +F, lengths and shape from the data; a d per branch by EM; one d shared
by every non-root branch by EM) and records P of
- trend: the stationary model against a d per branch, on data simulated
  with no pull at all (its null);
- shared: one shared d against a d per branch, on data simulated with one
  non-zero d (drawn once from N(0, 0.5^2), centred) on every branch, the root
  at pi (the shared test's null).
Every data set draws from its own generator (seed, setting, data set).
Prints the share of P at or below 1 %, 5 % and 10 % with its Monte-Carlo
standard error.
"""

import pathlib
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "companion"))

from asym.polarise import rate_models  # noqa: E402
from asym.stats.simulate import COMPOSITION  # noqa: E402
from asym.tree import analysis, likelihood, newick, nonstationary, optimise, simulate, sites  # noqa: E402

SEED = 20261217
TREE = ("((((H.sapiens:0.02419688213,chimpanzee:0.02395780945)n7:0.2666480068,"
        "cow:0.1184935874)n3:0.03548200145,(rat:0.0662100168,mouse:0.05053689676)n17:"
        "0.1528444774)n2:0.144547824,platypus:0.144547824)root;")
SHAPE = 0.5


def one(tree, truth_process, setting, number, columns):
    rng = np.random.default_rng(np.random.SeedSequence(SEED, spawn_key=(setting, number)))
    states = simulate.columns(tree, tree.lengths, truth_process, columns, rng)
    found = sites.patterns([states.astype(np.uint8)])
    frequencies = rate_models.empirical_frequencies(found.residue_counts())
    model = rate_models.build("LG", frequencies)
    spectrum = likelihood.spectrum(model.rates, model.frequencies)
    data = likelihood.Data(found.codes, found.weights)
    fitted = optimise.fit(tree, data, spectrum, 4)
    rates = likelihood.gamma_rates(fitted.shape, 4)
    groups = nonstationary.Groups.per_branch(tree)
    free = nonstationary.fit(tree, data, fitted.lengths, spectrum, rates, groups,
                             tolerance=analysis.Settings().em_tolerance)
    shared_groups = nonstationary.Groups.labelled(tree, [0] * tree.size)
    shared = nonstationary.fit(tree, data, fitted.lengths, spectrum, rates, shared_groups,
                               tolerance=analysis.Settings().em_tolerance)
    trend = analysis._test("trend", free.log_likelihood, fitted.log_likelihood,
                           analysis.trend_df(groups))
    same = analysis._test("shared", free.log_likelihood, shared.log_likelihood,
                          19 * (groups.count - shared_groups.count))
    return trend.p, same.p, free.iterations


def setup():
    """(tree, pi, base spectrum, gamma rates, a d per branch, the shared pull)
    of the simulations, also used by asym_tree_bootstrap_size.py."""
    tree = newick.root_tree(newick.parse(TREE, "calibration tree"), None, "calibration tree")
    pi = COMPOSITION / COMPOSITION.sum()
    base = likelihood.spectrum(rate_models.build("LG", pi).rates, pi)
    rates = likelihood.gamma_rates(SHAPE, 4)
    groups = nonstationary.Groups.per_branch(tree)
    pull = np.random.default_rng(SEED).normal(0.0, 0.5, 20)
    pull -= pull.mean()
    return tree, pi, base, rates, groups, pull


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 200
    columns = int(argv[2]) if len(argv) > 2 else 1000
    tree, pi, base, rates, groups, pull = setup()
    settings = (
        ("stationary (trend's null)", np.zeros((groups.count, 20)), 0),
        ("one d on every branch (shared's null)", np.tile(pull, (groups.count, 1)), 1),
    )
    print(f"{count} data sets of {columns} columns per setting; six species, LG+G4 "
          f"(shape {SHAPE}), seed {SEED}")
    print("| setting | test | P <= 1 % | P <= 5 % | P <= 10 % | mean EM iterations | s per data set |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for name, d, setting in settings:
        process = nonstationary.process_of(tree, base, rates, groups, d, pi)
        started = time.perf_counter()
        results = np.array([one(tree, process, setting, number, columns)
                            for number in range(count)])
        seconds = (time.perf_counter() - started) / count
        for column, test in ((0, "trend"), (1, "shared")):
            shares = [np.mean(results[:, column] <= level) for level in (0.01, 0.05, 0.10)]
            cells = [f"{share:.3f} ± {np.sqrt(share * (1 - share) / count):.3f}"
                     for share in shares]
            print(f"| {name} | {test} | " + " | ".join(cells) +
                  f" | {results[:, 2].mean():.0f} | {seconds:.1f} |", flush=True)


if __name__ == "__main__":
    main(sys.argv)
