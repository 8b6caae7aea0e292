#!/usr/bin/python3
"""Does polarising with an outgroup make a gain/loss trend where there is none?

    nice -n 10 /usr/bin/python3 bench/asym_polarise_calibration.py [data sets [sites [samples [null data sets]]]]

Runs on two processes.

Simulates three species on the star tree under LG with a vertebrate
composition (asym.triplet_simulation, as `asym simulate --triplet` does),
polarises every data set both ways as `asym pairs --outgroup` does (ml: LG+F
fitted to the data; parsimony) and tests on each lineage whether all
asymmetry indices are equal: LR = deviance of the model with every index
equal minus that of the free indices, over the pairs among the estimated
amino acids, as `asym fit` computes it (asym.logit_model). Its P values:

- p_mc: Monte Carlo, every n_ab drawn from Binomial(N_ab, 1/2) and the LR
  recomputed (P = (1 + #{LR* >= LR}) / (1 + B)); exact for whole counts. The
  expected counts of ml are real: as `asym fit` does (null_tests.half_draws),
  N_ab is rounded to the nearest whole number for the draws and each draw
  scaled back to N_ab (a pair with N_ab < 0.5 keeps half each way), the
  observed LR computed from the real counts; the estimated amino acids are
  those linked by directions of at least half a substitution
  (identifiability.SEEN);
- p_chisq: the chi-square reference with (estimated amino acids - 1) df;
- p_sim (ml only): the reference of `asym pairs --null-samples`, data sets
  simulated under the fitted reversible model and polarised anew
  (asym.lineage_null), with fewer null data sets (default 19: P <= 0.05 only
  when the data's LR exceeds all of them, still a test of size 5 %).

Settings: a stationary reversible process (no amino acid gained or lost on
either lineage) with short and with long branches; then a bias on lineage 2
only (indices drawn from N(0, 0.5^2)): power, and which lineage is found.
Every data set draws from its own generator (seed, setting, data set).
"""

import sys
import time

import numpy as np

sys.path.insert(0, str(__import__("pathlib").Path(__file__).resolve().parents[1] / "companion"))

from asym.fit import null_tests
from asym.polarise import ancestors, lineage_null, rate_models
from asym.polarise.triplet_simulation import simulate  # noqa: E402
from asym.stats import identifiability, logit_model
from asym.stats.simulate import COMPOSITION  # noqa: E402

SEED = 20261216
SETTINGS = (
    # name, branch lengths (outgroup, sp1, sp2), biased lineage
    ("null, short branches", (0.1, 0.03, 0.03), 0),
    ("null, long branches", (0.4, 0.1, 0.1), 0),
    ("bias on lineage 2, short branches", (0.1, 0.03, 0.03), 2),
)
BIAS_SPREAD = 0.5


def lineage_matrices(pattern_counts, method):
    if method == "ml":
        residues = sum(np.bincount(leaf, weights=pattern_counts, minlength=20)
                       for leaf in (ancestors.OUTGROUP, ancestors.SP1, ancestors.SP2))
        model = rate_models.build("LG", rate_models.empirical_frequencies(residues))
        fitted = ancestors.fit_star(model, pattern_counts)
        seen = np.flatnonzero(pattern_counts)
        maps = ancestors.lineage_maps(ancestors.posterior(model, fitted.lengths, seen), seen)
    else:
        maps = ancestors.parsimony_maps()
    return [np.asarray(lineage_map.T @ pattern_counts).reshape(20, 20) for lineage_map in maps]


def equal_indices_test(matrix, generator, samples):
    """(LR, df, p_mc, p_chisq) of the test of equal indices."""
    from scipy import stats

    counts = identifiability.off_diagonal(matrix)
    groups = identifiability.analyse(counts)
    if groups.reference is None:
        return np.nan, 0, np.nan, np.nan
    members = groups.members[groups.reference]
    pairs = logit_model.Pairs.from_matrix(counts, members)
    design = logit_model.index_design(pairs, members)

    def statistic(n):
        n = np.atleast_2d(n)
        symmetric = logit_model.deviance(n, pairs.total, np.zeros(n.shape[1]))
        # Twenty Newton steps: draws whose estimates run off to infinity then
        # stop with their deviance within 1e-8 of its infimum (the same P
        # values as sixty steps on the data sets tried, in a third of the time).
        _, free = logit_model.fit_many(n, pairs.total, design, max_steps=20)
        return np.maximum(symmetric - free, 0.0)

    observed = float(statistic(pairs.n)[0])
    null = statistic(null_tests.half_draws(generator, pairs.total, samples))
    df = len(members) - 1
    p_mc = (1 + np.count_nonzero(null >= observed - 1e-9)) / (1 + samples)
    return observed, df, p_mc, float(stats.chi2.sf(observed, df))


def run_datasets(number, lengths, bias_lineage, chosen, sites, samples, simulated):
    model = rate_models.build("LG", COMPOSITION / COMPOSITION.sum())
    results = {method: np.full((len(chosen), 2, 5), np.nan) for method in ("ml", "parsimony")}
    changes = {method: np.zeros((len(chosen), 2)) for method in ("ml", "parsimony")}
    for row, dataset in enumerate(chosen):
        generator = np.random.default_rng(np.random.SeedSequence(SEED, spawn_key=(number, dataset)))
        indices = generator.normal(0.0, BIAS_SPREAD, 20)
        indices -= indices.mean()
        triplet = simulate(generator, model, lengths, sites, bias_lineage, indices)
        codes = 400 * triplet.outgroup + 20 * triplet.sp1 + triplet.sp2
        pattern_counts = np.bincount(codes, minlength=ancestors.PATTERNS).astype(np.float64)
        for method in ("ml", "parsimony"):
            matrices = lineage_matrices(pattern_counts, method)
            for lineage, matrix in enumerate(matrices):
                results[method][row, lineage, :4] = equal_indices_test(matrix, generator, samples)
                changes[method][row, lineage] = matrix.sum() - np.trace(matrix)
            if method == "ml" and simulated:
                residues = sum(np.bincount(leaf, weights=pattern_counts, minlength=20)
                               for leaf in (ancestors.OUTGROUP, ancestors.SP1, ancestors.SP2))
                fitted_model = rate_models.build("LG", rate_models.empirical_frequencies(residues))
                fitted = ancestors.fit_star(fitted_model, pattern_counts)
                tests = lineage_null.run(fitted_model, fitted.lengths, sites, matrices, simulated,
                                         SEED + 1000 * number + dataset)
                results[method][row, :, 4] = [test.p for test in tests]
    return results, changes


def run_setting(number, lengths, bias_lineage, datasets, sites, samples, simulated, workers=2):
    """Every data set seeded by its own number: the same results on any number of workers."""
    from concurrent.futures import ProcessPoolExecutor

    chunks = np.array_split(np.arange(datasets), workers)
    with ProcessPoolExecutor(workers) as pool:
        parts = list(pool.map(run_datasets, [number] * workers, [lengths] * workers,
                              [bias_lineage] * workers, chunks, [sites] * workers,
                              [samples] * workers, [simulated] * workers))
    results = {method: np.concatenate([part[0][method] for part in parts])
               for method in ("ml", "parsimony")}
    changes = {method: np.concatenate([part[1][method] for part in parts])
               for method in ("ml", "parsimony")}
    return results, changes


def main(argv):
    datasets = int(argv[1]) if len(argv) > 1 else 200
    sites = int(argv[2]) if len(argv) > 2 else 20000
    samples = int(argv[3]) if len(argv) > 3 else 99
    simulated = int(argv[4]) if len(argv) > 4 else 19
    print(f"{datasets} data sets of {sites} sites per setting; B = {samples} Monte-Carlo draws; "
          f"LG, vertebrate composition; rejection at 5 %")
    print()
    print(f"p_sim: {simulated} null data sets each")
    print()
    print("| setting | method | changes per lineage (mean) | lineage 1: p_mc | p_chisq | p_sim "
          "| lineage 2: p_mc | p_chisq | p_sim | only lineage 2 rejected (p_mc; p_sim) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for number, (name, lengths, bias_lineage) in enumerate(SETTINGS):
        start = time.perf_counter()
        this_many = datasets if bias_lineage == 0 else max(datasets // 2, 1)
        results, changes = run_setting(number, lengths, bias_lineage, this_many, sites, samples,
                                       simulated)
        for method in ("ml", "parsimony"):
            table = results[method]
            rejected = table[:, :, 2:] <= 0.05
            only_two = np.mean(~rejected[:, 0, 0] & rejected[:, 1, 0])
            only_two_sim = np.mean(~rejected[:, 0, 2] & rejected[:, 1, 2])
            mean_changes = changes[method].mean(axis=0)

            def rate(lineage, column):
                if method == "parsimony" and column == 2:
                    return "-"
                return f"{rejected[:, lineage, column].mean():.3f}"

            simulated_two = f"; {only_two_sim:.3f}" if method == "ml" else ""
            print(f"| {name} {lengths} | {method} | {mean_changes[0]:.0f} / {mean_changes[1]:.0f} "
                  f"| {rate(0, 0)} | {rate(0, 1)} | {rate(0, 2)} "
                  f"| {rate(1, 0)} | {rate(1, 1)} | {rate(1, 2)} | {only_two:.3f}{simulated_two} |")
        print(f"<!-- {name}: {this_many} data sets in {time.perf_counter() - start:.0f} s -->",
              flush=True)


if __name__ == "__main__":
    main(sys.argv)
