#!/usr/bin/python3
"""Calibration of `asym compare` and `asym fit --property`: size and power
of their tests, and the error of beta, on data simulated with known truth.

    nice -n 10 /usr/bin/python3 bench/asym_compare_calibration.py \
        [data sets] [samples] [sweeps] [part] [power sets] [workers]

Defaults: 200 data sets per row, 99 Monte-Carlo samples per test (a
Monte-Carlo P is exact for any number of samples, so 99 give the right size;
power with 999 would be a little higher), 10 sweeps of the chain (as `asym
compare` runs it); part is compare, property or both (the default); power
sets, the data sets of the power rows of compare (default: as many);
workers, the processes (default: both cores). Two
settings of `asym.simulate` (genes with gamma-distributed rates, pairs of
very unequal frequency): 8 genes of about 750 sites per set (about 300
substitutions) and 40 genes of about 900 sites per set (about 1,800).

compare, two sets:
- gene sets: 2 x G genes of one species pair, one truth, split in two (null);
  for power the second set's genes are simulated with every index shifted by
  a normal draw of the simulator's usual spread (sd 0.5). P by permutation.
- species pairs: two tables with the same indices but their own pair
  frequencies (each draws its own exchangeabilities); power as above. P by
  the conditional chain.
The per-amino-acid LR tests (chi-square, 1 df) are counted under the null.

fit --property (x = Kyte-Doolittle hydrophobicity):
- equal indices: size of p_property (exact Monte Carlo) and its chi-square;
- indices unrelated to x (sd 0.5): what p_property, its chi-square and the
  permutation of x say;
- index = beta * x with beta = 0.1 (indices of sd 0.29): the error of beta
  (bias, root mean square error, coverage of its profile interval) and the
  size of the lack-of-fit tests.

Data sets run on both cores, each with its own generator, so the table
depends on the seed alone.
"""
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "companion"))

from asym.compare import comparison, comparison_null
from asym.fit import properties, property_model
from asym.runtime import parallel
from asym.stats import simulate

SETTINGS = ((8, 750), (40, 900))   # genes per set, mean sites per gene
SEED = 20261219
LEVEL = 0.05
SPREAD = 0.5
BETA = 0.1
COMPARE_CASES = ("genes null", "genes shifted", "pairs null", "pairs shifted")
PROPERTY_CASES = ("equal", "unrelated", "linear")
_, _, HYDROPHOBICITY = properties.load("hydrophobicity")


def shifted(generator, truth):
    indices = truth.indices + generator.normal(0.0, SPREAD, 20)
    return simulate.Truth(indices - indices.mean(), truth.pair_weights)


def compare_data_set(setting, case, generator, samples, sweeps):
    genes, sites = SETTINGS[setting]
    truth = simulate.draw_truth(generator, spread=SPREAD)
    if case.startswith("genes"):
        second = shifted(generator, truth) if case.endswith("shifted") else truth
    else:
        other = simulate.draw_truth(generator, spread=SPREAD)
        second = simulate.Truth(truth.indices, other.pair_weights)
        if case.endswith("shifted"):
            second = shifted(generator, second)
    data = [simulate.simulate(generator, one, genes=genes, mean_sites=sites)
            for one in (truth, second)]
    matrices = [one.matrix for one in data]
    row = {"substitutions": float(sum(m.sum() - np.trace(m) for m in matrices)) / 2}
    try:
        result = comparison.compare(["a", "b"], matrices)
    except Exception as error:  # a data set the comparison refuses is counted, not dropped
        row.update(refused=str(error), p=np.nan, p_chisq=np.nan, k=0)
        return row
    seed = int(generator.integers(0, 2**63))
    if case.startswith("genes"):
        null = comparison_null.permutation_p(result, [one.gene_counts for one in data],
                                             samples, seed, workers=1)
    else:
        null = comparison_null.chain_p(result, samples, seed, sweeps, workers=1)
    row.update(p=null.p, p_chisq=result.p_chisq, k=len(result.layout.members))
    if case.endswith("null"):
        row["amino_acid_p"] = [found.p_chisq for found in
                               comparison.differences(result, 1, 0, limits=False).values()]
    return row


def property_data_set(setting, case, generator, samples):
    genes, sites = SETTINGS[setting]
    truth = simulate.draw_truth(generator, spread=SPREAD)
    if case == "equal":
        indices = np.zeros(20)
    elif case == "unrelated":
        indices = truth.indices
    else:
        indices = BETA * (HYDROPHOBICITY - HYDROPHOBICITY.mean())
    truth = simulate.Truth(indices - indices.mean(), truth.pair_weights)
    data = simulate.simulate(generator, truth, genes=genes, mean_sites=sites)
    seed = int(generator.integers(0, 2**63))
    explained = property_model.fit_property(data.matrix, "hydrophobicity", "",
                                            HYDROPHOBICITY, samples, seed, workers=1)
    return {"substitutions": float(data.matrix.sum() - np.trace(data.matrix)),
            "p_property": explained.p_property, "p_property_chisq": explained.p_property_chisq,
            "p_permutation": explained.p_permutation,
            "p_lack_of_fit": explained.p_lack_of_fit,
            "p_lack_of_fit_chisq": explained.p_lack_of_fit_chisq,
            "beta": explained.beta, "covered": explained.beta_lower <= BETA <= explained.beta_upper}


def one_data_set(item, samples, sweeps):
    kind, setting, case, number = item
    tag = 1000 * (kind == "property") + 100 * setting + (COMPARE_CASES + PROPERTY_CASES).index(case)
    generator = parallel.block_generator(SEED, tag, number)
    if kind == "compare":
        return compare_data_set(setting, case, generator, samples, sweeps)
    return property_data_set(setting, case, generator, samples)


def rate(rows, name):
    values = np.array([row[name] for row in rows], dtype=np.float64)
    kept = values[~np.isnan(values)]
    text = f"{100 * np.mean(kept <= LEVEL):.1f}%"
    return text if len(kept) == len(values) else text + f" (of {len(kept)})"


def run(items, samples, sweeps, workers):
    return parallel.run_blocks(lambda item: one_data_set(item, samples, sweeps), items,
                               workers, label="data sets")


def compare_part(data_sets, power_sets, samples, sweeps, workers):
    """One row per setting and kind of sets, each printed as soon as it is done."""
    print()
    print("asym compare, two sets, rejection at 5%:")
    print()
    print("| genes per set | substitutions per set (mean) | sets | null: p | null: p_chisq "
          "| null: per amino acid p_chisq | shifted: p | shifted: p_chisq | refused | time |")
    print("|" + "---|" * 10, flush=True)
    for setting, (genes, _) in enumerate(SETTINGS):
        for kind in ("genes", "pairs"):
            started = time.perf_counter()
            null = run([("compare", setting, f"{kind} null", number)
                        for number in range(data_sets)], samples, sweeps, workers)
            power = run([("compare", setting, f"{kind} shifted", number)
                         for number in range(power_sets)], samples, sweeps, workers)
            per_amino_acid = np.array([p for row in null for p in row.get("amino_acid_p", [])])
            refused = sum("refused" in row for row in null + power)
            substitutions = np.mean([row["substitutions"] for row in null + power])
            label = "gene sets (permutation)" if kind == "genes" else "species pairs (chain)"
            print(f"| {genes} | {substitutions:.0f} | {label} | {rate(null, 'p')} | "
                  f"{rate(null, 'p_chisq')} | {100 * np.mean(per_amino_acid <= LEVEL):.1f}% of "
                  f"{len(per_amino_acid)} | {rate(power, 'p')} | {rate(power, 'p_chisq')} | "
                  f"{refused} | {time.perf_counter() - started:.0f} s |", flush=True)


def property_part(data_sets, samples, workers):
    print()
    print("asym fit --property hydrophobicity, rejection at 5%, and beta:")
    print()
    print("| genes | substitutions (mean) | equal indices: p_property | p_property_chisq "
          "| unrelated: p_property | p_property_chisq | p_property_permutation "
          f"| beta = {BETA}: p_lack_of_fit | p_lack_of_fit_chisq | beta bias | beta RMSE "
          "| beta profile coverage |")
    print("|" + "---|" * 12, flush=True)
    for setting, (genes, _) in enumerate(SETTINGS):
        equal, unrelated, linear = (
            run([("property", setting, case, number) for number in range(data_sets)],
                samples, 0, workers) for case in PROPERTY_CASES)
        betas = np.array([row["beta"] for row in linear])
        substitutions = np.mean([row["substitutions"] for row in equal + unrelated + linear])
        print(f"| {genes} | {substitutions:.0f} | {rate(equal, 'p_property')} | "
              f"{rate(equal, 'p_property_chisq')} | {rate(unrelated, 'p_property')} | "
              f"{rate(unrelated, 'p_property_chisq')} | {rate(unrelated, 'p_permutation')} | "
              f"{rate(linear, 'p_lack_of_fit')} | {rate(linear, 'p_lack_of_fit_chisq')} | "
              f"{np.mean(betas) - BETA:+.4f} | {np.sqrt(np.mean((betas - BETA) ** 2)):.4f} | "
              f"{100 * np.mean([row['covered'] for row in linear]):.1f}% |", flush=True)


def main():
    data_sets = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    samples = int(sys.argv[2]) if len(sys.argv) > 2 else 99
    sweeps = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    part = sys.argv[4] if len(sys.argv) > 4 else "both"
    power_sets = int(sys.argv[5]) if len(sys.argv) > 5 else data_sets
    workers = int(sys.argv[6]) if len(sys.argv) > 6 else None
    print(f"{data_sets} data sets per row ({power_sets} for the power of compare); {samples} "
          f"Monte-Carlo samples per test; chain of {sweeps} sweeps; "
          f"{workers or parallel.default_workers()} workers; load average "
          f"{os.getloadavg()[0]:.1f}", flush=True)
    started = time.perf_counter()
    if part in ("compare", "both"):
        compare_part(data_sets, power_sets, samples, sweeps, workers)
    if part in ("property", "both"):
        property_part(data_sets, samples, workers)
    print(f"\n{time.perf_counter() - started:.0f} s; load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
