#!/usr/bin/python3
"""Calibration of the comparison across the pairs of a run (`asym run` with
many pairs): size and power of its P values when there are many sets, each
chain as short as the cap on proposals makes it for a hundred pairs and more,
and when the pairs share species.

    nice -n 10 /usr/bin/python3 bench/asym_pairs_compare_calibration.py \
        [data sets] [sets] [samples] [proposals per set] [workers] [case]

Defaults: 200 data sets per row, 20 sets (species pairs) each, 99 samples of
the chain, each chain making 1053 proposals per set (what the cap of
`asym.compare_results`, 200,000, leaves to each of the 190 pairs of 20
species), both cores, and every case (or those whose name starts with
`case`).
Every set has the same indices and its own pair frequencies (null); for
power, one set's indices are shifted by normal draws of sd 0.5. Settings as
in bench/asym_compare_calibration.py: 8 genes of about 750 sites per set
(about 300 substitutions) and 40 genes of about 900 sites (about 1,800).

Pairs that share species: STAR_SPECIES species on a star tree, every lineage
with the same indices and pair frequencies and half a set's substitutions;
the table of the pair (A, B) is B's lineage plus A's turned round (what A
gained, B holds the ancestor's amino acid), so every pair has the same
(zero) indices and each lineage counts in STAR_SPECIES - 1 pairs. All pairs
are compared as `asym run --all-pairs` would, the chain at full length.
"""
import itertools
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "companion"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from asym.compare import compare_results, comparison, comparison_null  # noqa: E402
from asym.runtime import parallel  # noqa: E402
from asym.stats import simulate  # noqa: E402
from asym_compare_calibration import LEVEL, SETTINGS, SPREAD, rate, shifted  # noqa: E402

SEED = 20261216
CASES = ("null", "one shifted", "star tree, all pairs")
STAR_SPECIES = 6


def one_data_set(item, sets, samples, per_set):
    setting, case, number = item
    generator = parallel.block_generator(SEED, 10 * setting + CASES.index(case), number)
    genes, sites = SETTINGS[setting]
    truth = simulate.draw_truth(generator, spread=SPREAD)
    if case.startswith("star"):
        lineages = [simulate.simulate(generator, truth, genes=genes, mean_sites=sites,
                                      mean_rate=0.025).matrix for _ in range(STAR_SPECIES)]
        matrices = [lineages[b] + lineages[a].T
                    for a, b in itertools.combinations(range(STAR_SPECIES), 2)]
    else:
        truths = [simulate.Truth(truth.indices,
                                 simulate.draw_truth(generator, spread=SPREAD).pair_weights)
                  for _ in range(sets)]
        if case == "one shifted":
            truths[-1] = shifted(generator, truths[-1])
        matrices = [simulate.simulate(generator, one, genes=genes, mean_sites=sites).matrix
                    for one in truths]
    try:
        result = comparison.compare([str(k) for k in range(len(matrices))], matrices)
    except Exception as error:  # counted, not dropped
        return {"refused": str(error), "p": np.nan, "p_chisq": np.nan}
    moves = len(comparison_null.chain_moves(result.layout))
    # The star tree's pairs are as few as a run of six species makes, so its
    # chain is the command's own.
    steps = compare_results.MAX_STEPS if case.startswith("star") else per_set * len(matrices)
    null = comparison_null.chain_p(result, samples, int(generator.integers(0, 2**63)),
                                   compare_results.SWEEPS, workers=1, max_steps=steps)
    return {"p": null.p, "p_chisq": result.p_chisq, "k": len(result.layout.members),
            "moves": moves}


def main():
    arguments = sys.argv[1:]
    data_sets = int(arguments[0]) if len(arguments) > 0 else 200
    sets = int(arguments[1]) if len(arguments) > 1 else 20
    samples = int(arguments[2]) if len(arguments) > 2 else 99
    per_set = int(arguments[3]) if len(arguments) > 3 else 1053
    workers = int(arguments[4]) if len(arguments) > 4 else None
    only = arguments[5] if len(arguments) > 5 else ""
    print(f"{sets} sets, {samples} samples, chains of {per_set} proposals per set, {data_sets} "
          f"data sets per row, rejections at {LEVEL}")
    print("| genes (subs. per set) | truth | chain P | chi-square P | k | moves |")
    print("|---|---|---|---|---|---|")
    chosen = [case for case in CASES if not only or case.startswith(only)]
    for setting, (genes, sites) in enumerate(SETTINGS):
        for case in chosen:
            items = [(setting, case, number) for number in range(data_sets)]
            rows = parallel.run_blocks(lambda item: one_data_set(item, sets, samples, per_set),
                                       items, workers, label="data sets")
            ks = [row["k"] for row in rows if "k" in row]
            moves = [row["moves"] for row in rows if "moves" in row]
            print(f"| {genes} (≈{int(genes * sites * 0.05)}) | {case} | {rate(rows, 'p')} | "
                  f"{rate(rows, 'p_chisq')} | {np.mean(ks):.1f} | {np.mean(moves):.0f} |",
                  flush=True)


if __name__ == "__main__":
    main()
