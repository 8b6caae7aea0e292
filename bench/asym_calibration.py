#!/usr/bin/python3
"""Calibration of `asym fit`: the size and power of its tests and the
coverage of its intervals, on data simulated with known truth.

    nice -n 10 /usr/bin/python3 bench/asym_calibration.py [data sets] [null samples] [resamples]

Defaults: 200 data sets per setting and truth, 99 Monte-Carlo samples for
p_equal and p_bowker and 19 for p_fit (the chain at 30 sweeps, as the
command runs it), 100 bootstrap resamples. Three settings (genes of `asym.simulate`,
gamma-distributed rates, pairs of very unequal frequency): 8 genes of about
750 sites (about 300 substitutions), 40 genes of about 900 sites (about
1,800) and 500 genes of about 300 sites (about 7,500). Two truths each, a
fresh one drawn for every data set:

- "indices differ": indices drawn with the simulator's usual spread (normal,
  sd 0.5). The model holds, so p_fit < 0.05 measures its size; p_equal and
  p_bowker < 0.05 measure power; the intervals' coverage is counted here.
- "indices equal": every index 0, so every pair is symmetric: p_equal and
  p_bowker < 0.05 measure their size.
- "model fails": indices as in the first, and every pair's log-odds off the
  model's by an effect of its own (normal, sd 0.5): p_fit < 0.05 measures
  the power of the test of fit.

Coverage: the 95% profile and Wald intervals of every estimated centred
index (the truth centred over the same estimated amino acids), and the
bootstrap's percentile intervals of the contrasts against the reference
amino acid (open limits count as covering). Monte-Carlo P values are exact
for any number of samples, so 99 (or 19) samples give the right size; power
with the command's 999 is a little higher. Data sets run on both cores, each with its
own generator, so the table depends on the seed alone.
"""
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "companion"))

from asym.fit import bootstrap, fit_intervals, null_tests
from asym.runtime import parallel
from asym.stats import model, simulate

SETTINGS = ((8, 750), (40, 900), (500, 300))   # genes, mean sites per gene
# name, spread of the indices, spread of the pairs' own effects
TRUTHS = (("indices differ", 0.5, 0.0), ("indices equal", 0.0, 0.0), ("model fails", 0.5, 0.5))
SEED = 20261216
LEVEL = 0.05
CHAIN_SAMPLES = 19


def one_data_set(item, null_samples, resamples):
    setting, truth_number, number = item
    genes, sites = SETTINGS[setting]
    _, spread, pair_spread = TRUTHS[truth_number]
    generator = parallel.block_generator(SEED, 100 * setting + truth_number, number)
    truth = simulate.draw_truth(generator, spread=spread, pair_spread=pair_spread)
    data = simulate.simulate(generator, truth, genes=genes, mean_sites=sites)
    matrix = data.matrix
    result = model.fit(matrix)
    seed = int(generator.integers(0, 2**63))
    tests = null_tests.run(matrix, result, 0 if pair_spread else null_samples, seed,
                           workers=1, goodness_of_fit=False)
    # The chain is the costliest part: p_fit's size is measured where the
    # indices differ only, with CHAIN_SAMPLES samples (its P is exact for any
    # number, and P <= 0.05 has probability exactly 0.05 with 19).
    p_fit = np.nan
    if spread > 0:
        p_fit = null_tests.run(matrix, result, CHAIN_SAMPLES, seed, workers=1).p_fit
    row = {"substitutions": float(matrix.sum() - np.trace(matrix)),
           "p_fit": p_fit, "p_fit_chisq": tests.p_fit_chisq,
           "p_equal": tests.p_equal, "p_equal_chisq": tests.p_equal_chisq,
           "p_bowker": tests.p_bowker, "p_bowker_chisq": tests.p_bowker_chisq,
           "estimated": int(result.groups.estimated.sum()),
           "with_data": int(sum(status != "no data" for status in result.groups.status))}
    if spread == 0.0 or pair_spread > 0:
        return row
    reference = fit_intervals.choose_reference(matrix, result, None)
    intervals = fit_intervals.compute(matrix, result, -1)
    members = intervals.members
    row.update(profile=[], wald=[], boot=[], open_profile=0, open_boot=0)
    if len(members) > 1:
        true = truth.indices[members] - truth.indices[members].mean()
        lower, upper = intervals.lower[members], intervals.upper[members]
        row["profile"] = list((lower <= true) & (true <= upper))
        row["open_profile"] = int((~np.isfinite(lower) | ~np.isfinite(upper)).sum())
        row["wald"] = list((intervals.wald_lower[members] <= true)
                           & (true <= intervals.wald_upper[members]))
        resampled = bootstrap.run(data.gene_counts, reference, resamples, seed, workers=1)
        low, high = resampled.interval()
        others = members[members != reference]
        contrast = truth.indices[others] - truth.indices[reference]
        row["boot"] = list((low[others] <= contrast) & (contrast <= high[others]))
        row["open_boot"] = int((~np.isfinite(low[others]) | ~np.isfinite(high[others])).sum())
    return row


def share(values):
    values = np.asarray(values, dtype=np.float64)
    values = values[~np.isnan(values)]
    # A Monte-Carlo P = (1 + k) / (1 + B) rejects at 5% when it is at most 0.05.
    return np.mean(values <= LEVEL), len(values)


HEADER = ("| genes | substitutions (mean) | p_fit size | p_fit_chisq size | p_equal size "
          "| p_equal_chisq size | p_bowker size | p_bowker_chisq size | p_equal power "
          "| p_bowker power | p_fit power | p_fit_chisq rejects | profile coverage "
          "| Wald coverage | bootstrap coverage (contrasts) | estimated of those with data |")


def table_row(genes, differ, equal, fails):
    def rate(group, name):
        value, count = share([row[name] for row in group])
        return f"{100 * value:.1f}%" + ("" if count == len(group) else f" (of {count})")

    def coverage(name, open_name=None):
        hits = [hit for row in differ for hit in row[name]]
        text = f"{100 * np.mean(hits):.1f}% of {len(hits)}"
        if open_name:
            text += f", {sum(row[open_name] for row in differ)} open"
        return text

    substitutions = np.mean([row["substitutions"] for row in differ + equal + fails])
    estimated = sum(row["estimated"] for row in differ)
    with_data = sum(row["with_data"] for row in differ)
    return (f"| {genes} | {substitutions:.0f} | {rate(differ, 'p_fit')} | "
            f"{rate(differ, 'p_fit_chisq')} | {rate(equal, 'p_equal')} | "
            f"{rate(equal, 'p_equal_chisq')} | {rate(equal, 'p_bowker')} | "
            f"{rate(equal, 'p_bowker_chisq')} | {rate(differ, 'p_equal')} | "
            f"{rate(differ, 'p_bowker')} | {rate(fails, 'p_fit')} | "
            f"{rate(fails, 'p_fit_chisq')} | {coverage('profile', 'open_profile')} | "
            f"{coverage('wald')} | {coverage('boot', 'open_boot')} | "
            f"{estimated} of {with_data} |")


def main():
    data_sets = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    null_samples = int(sys.argv[2]) if len(sys.argv) > 2 else 99
    resamples = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    print(f"{data_sets} data sets per setting and truth; {null_samples} Monte-Carlo samples "
          f"for p_equal and p_bowker, {CHAIN_SAMPLES} for p_fit; {resamples} bootstrap "
          f"resamples; {parallel.default_workers()} workers")
    print()
    print(HEADER)
    print("|" + "---|" * 16, flush=True)
    started = time.perf_counter()
    for setting, (genes, _) in enumerate(SETTINGS):
        items = [(setting, truth, number) for truth in range(len(TRUTHS))
                 for number in range(data_sets)]
        rows = parallel.run_blocks(lambda item: one_data_set(item, null_samples, resamples),
                                   items, label=f"{genes} genes")
        differ = [row for (_, truth, _), row in zip(items, rows) if truth == 0]
        equal = [row for (_, truth, _), row in zip(items, rows) if truth == 1]
        fails = [row for (_, truth, _), row in zip(items, rows) if truth == 2]
        print(table_row(genes, differ, equal, fails), flush=True)
    print()
    print(f"{time.perf_counter() - started:.0f} s; load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
