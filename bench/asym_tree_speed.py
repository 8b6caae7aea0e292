#!/usr/bin/python3
"""Time of each step of `asym tree --indices ml` on data simulated on a tree.

    PYTHONPATH=build/bin nice -n 10 /usr/bin/python3 bench/asym_tree_speed.py [species [genes [columns]]]

The likelihood's sweeps run in C++ when asym_native is on the module path
(build/bin, as above), else in NumPy; the first line printed says which.
One process (the C++ sweeps on both cores); each step's wall clock and
processor time (all threads: less swayed by the machine's load). The tree is a balanced tree of `species`
leaves, every branch 0.05 long; the data are `genes` genes of `columns`
columns simulated under LG+G4 (shape 0.5) with a vertebrate composition and
no pull (asym.tree.simulate). Prints the seconds of: coding the columns
into patterns, the reversible fit (lengths and shape), the mapping over all
genes and per gene, the EM with a d per branch, the Wald and profile limits
of every branch's d, the EM with one shared d and its covariance.
"""

import pathlib
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "companion"))

from asym.polarise import rate_models  # noqa: E402
from asym.stats.simulate import COMPOSITION  # noqa: E402
from asym.tree import (analysis, branch, likelihood, limits, mapping, newick,  # noqa: E402
                       nonstationary, optimise, profile, simulate, sites)

SEED = 20261218


def now():
    """Wall clock and this process's processor time, in seconds."""
    return np.array([time.perf_counter(), time.process_time()])


def balanced(names):
    if len(names) == 1:
        return f"{names[0]}:0.05"
    half = len(names) // 2
    return f"({balanced(names[:half])},{balanced(names[half:])}):0.05"


def main(argv):
    species = int(argv[1]) if len(argv) > 1 else 20
    genes = int(argv[2]) if len(argv) > 2 else 50
    columns = int(argv[3]) if len(argv) > 3 else 400
    names = [f"s{number:03d}" for number in range(species)]
    tree = newick.root_tree(newick.parse(balanced(names) + ";", "bench"), None, "bench")
    pi = COMPOSITION / COMPOSITION.sum()
    truth = likelihood.spectrum(rate_models.build("LG", pi).rates, pi)
    process = likelihood.reversible(truth, tree.size, likelihood.gamma_rates(0.5, 4))
    rng = np.random.default_rng(SEED)
    matrices = [simulate.columns(tree, tree.lengths, process, columns, rng).astype(np.uint8)
                for _ in range(genes)]
    times = {}
    started = now()
    found = sites.patterns(matrices)
    times["patterns"] = now() - started
    frequencies = rate_models.empirical_frequencies(found.residue_counts())
    spectrum = likelihood.spectrum(rate_models.build("LG", frequencies).rates, frequencies)
    data = likelihood.Data(found.codes, found.weights)
    clock = now()
    fitted = optimise.fit(tree, data, spectrum, 4)
    times["reversible fit"] = now() - clock
    rates = likelihood.gamma_rates(fitted.shape, 4)
    fitted_process = likelihood.reversible(spectrum, tree.size, rates)
    clock = now()
    mapping.map_tree(tree, data, fitted.lengths, fitted_process)
    times["mapping"] = now() - clock
    clock = now()
    analysis.map_genes(tree, data, found, fitted.lengths, [fitted_process], 0,
                       found.by_gene.shape[0], 256)
    times["mapping per gene"] = now() - clock
    groups = nonstationary.Groups.per_branch(tree)
    clock = now()
    free = nonstationary.fit(tree, data, fitted.lengths, spectrum, rates, groups,
                             tolerance=analysis.Settings().em_tolerance)
    times[f"EM, d per branch ({free.iterations} steps)"] = now() - clock
    clock = now()
    own = [node for node in tree.branches if node not in analysis.root_branches(tree)]
    held = nonstationary.process_of(tree, spectrum, rates, groups, free.d, free.root)
    for node, branch_ in branch.branch_likelihoods(tree, data, fitted.lengths, spectrum, held,
                                                   own):
        hessian = limits.branch_hessian(branch_, free.d[groups.group[node]])
        profile.held_limits(branch_, free.d[groups.group[node]], hessian)
    times["Wald and profile limits of every branch's d"] = now() - clock
    shared_groups = nonstationary.Groups.labelled(tree, [0] * tree.size)
    clock = now()
    shared = nonstationary.fit(tree, data, fitted.lengths, spectrum, rates, shared_groups,
                               tolerance=analysis.Settings().em_tolerance)
    limits.group_covariance(tree, data, fitted.lengths, spectrum, rates, shared_groups,
                            shared.d, shared.root, [1])
    times["EM, shared d, and its limits"] = now() - clock
    times["total"] = now() - started
    print("sweeps: " + ("C++ (asym_native)" if likelihood.NATIVE is not None else "NumPy"))
    print(f"{species} species, {genes} genes x {columns} columns: {found.columns} used "
          f"columns, {found.count} patterns")
    print("| step | wall clock | processor time |")
    for name, (wall, processor) in times.items():
        print(f"| {name} | {wall:.1f} s | {processor:.1f} s |")


if __name__ == "__main__":
    main(sys.argv)
