#!/usr/bin/python3
"""How far are the indices of a pulled branch shrunk toward symmetry, under
`--indices ml` and `--indices mapped`?

    nice -n 10 /usr/bin/python3 bench/asym_tree_shrinkage.py [data sets [columns]]

One process. Simulates on the six mammals of asym_tree_calibration.py
(LG+G4, vertebrate composition) with a pull d ~ N(0, 0.7^2) (centred, drawn
anew for every data set) on the long branch above the two primates (n7),
fits every data set as `asym tree` does, and regresses, over the amino acids
of all data sets whose index is estimated in all three:
- the realised index of n7 from the counts mapped under the fitted
  directional model (ml) and under the fitted reversible model (mapped),
  against the true realised index: that of the true process's exact
  expected counts on n7 (columns x the integral over the branch of the
  composition times the rates, the composition at its start propagated
  from the root);
- the fitted d of n7 against the true d.
Prints the slopes (least squares through the origin) and correlations.
"""

import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "companion"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from asym_tree_calibration import TREE  # noqa: E402

from asym.polarise import rate_models  # noqa: E402
from asym.stats import model  # noqa: E402
from asym.stats.simulate import COMPOSITION  # noqa: E402
from asym.tree import (analysis, likelihood, mapping, newick, nonstationary, optimise,  # noqa: E402
                       simulate, sites)

SEED = 20261219
SPREAD = 0.7


def exact_counts(tree, process, node, columns):
    """Expected a -> b on `node`'s branch under `process`, for `columns`
    columns: sum over categories of w_k r_k Q_ab [p0 integral_0^t P_k(s) ds]_a."""
    path = []
    current = node
    while tree.parent[current] >= 0:
        path.append(current)
        current = tree.parent[current]
    weights = np.full(len(process.rates), 1.0 / len(process.rates))
    counts = np.zeros((20, 20))
    for weight, rate in zip(weights, process.rates):
        start = process.root.copy()
        for above in reversed(path[1:]):
            start = start @ process.spectra[above].transitions(
                np.array([tree.lengths[above] * rate]))[0]
        spectrum = process.spectra[node]
        grown = spectrum.values * rate * tree.lengths[node]
        with np.errstate(divide="ignore", invalid="ignore"):
            factor = np.where(np.abs(grown) > 1e-12, np.expm1(grown) / (spectrum.values * rate),
                              tree.lengths[node])
        integral = (spectrum.left * factor[None, :]) @ spectrum.right
        time_in = start @ integral
        counts += weight * rate * time_in[:, None] * spectrum.rates
    np.fill_diagonal(counts, 0.0)
    return columns * counts


def slope(estimate, truth):
    return float(np.dot(estimate, truth) / np.dot(truth, truth))


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 10
    columns = int(argv[2]) if len(argv) > 2 else 3000
    tree = newick.root_tree(newick.parse(TREE, "shrinkage tree"), None, "shrinkage tree")
    pulled = tree.names.index("n7")
    pi = COMPOSITION / COMPOSITION.sum()
    base = likelihood.spectrum(rate_models.build("LG", pi).rates, pi)
    rates = likelihood.gamma_rates(0.5, 4)
    groups = nonstationary.Groups.per_branch(tree)
    pairs = {"ml": ([], []), "mapped": ([], []), "d": ([], [])}
    for number in range(count):
        rng = np.random.default_rng(np.random.SeedSequence(SEED, spawn_key=(number,)))
        d = np.zeros((groups.count, 20))
        drawn = rng.normal(0.0, SPREAD, 20)
        d[groups.group[pulled]] = drawn - drawn.mean()
        truth = nonstationary.process_of(tree, base, rates, groups, d, pi)
        states = simulate.columns(tree, tree.lengths, truth, columns, rng)
        found = sites.patterns([states.astype(np.uint8)])
        data = likelihood.Data(found.codes, found.weights)
        true_counts = exact_counts(tree, truth, pulled, columns)
        frequencies = rate_models.empirical_frequencies(found.residue_counts())
        spectrum = likelihood.spectrum(rate_models.build("LG", frequencies).rates, frequencies)
        fitted = optimise.fit(tree, data, spectrum, 4)
        fitted_rates = likelihood.gamma_rates(fitted.shape, 4)
        mapped = mapping.map_tree(tree, data, fitted.lengths,
                                  likelihood.reversible(spectrum, tree.size, fitted_rates))
        directional = nonstationary.fit(tree, data, fitted.lengths, spectrum, fitted_rates,
                                        groups, tolerance=analysis.Settings().em_tolerance)
        indices = {name: model.fit(counts).index for name, counts in
                   (("truth", true_counts), ("ml", directional.counts[pulled]),
                    ("mapped", mapped.counts[pulled]))}
        both = np.isfinite(indices["truth"]) & np.isfinite(indices["ml"]) & \
            np.isfinite(indices["mapped"])
        for name in ("ml", "mapped"):
            # Indices are centred over their estimated amino acids: centre
            # each over the amino acids all three estimate.
            estimate = indices[name][both] - indices[name][both].mean()
            true = indices["truth"][both] - indices["truth"][both].mean()
            pairs[name][0].extend(estimate)
            pairs[name][1].extend(true)
        pairs["d"][0].extend(directional.d[groups.group[pulled]])
        pairs["d"][1].extend(d[groups.group[pulled]])
        print(f"data set {number + 1}: {int(both.sum())} amino acids estimated in all three",
              flush=True)
    print(f"{count} data sets of {columns} columns, pull spread {SPREAD} on n7, seed {SEED}")
    print("| estimate | against | slope | correlation | amino acids |")
    print("| --- | --- | --- | --- | --- |")
    for name, against in (("ml", "true realised index"), ("mapped", "true realised index"),
                          ("d", "true d")):
        estimate, true = (np.array(values) for values in pairs[name])
        label = {"ml": "realised index, ml", "mapped": "realised index, mapped",
                 "d": "d, ml"}[name]
        print(f"| {label} | {against} | {slope(estimate, true):.3f} | "
              f"{np.corrcoef(estimate, true)[0, 1]:.3f} | {len(true)} |")


if __name__ == "__main__":
    main(sys.argv)
