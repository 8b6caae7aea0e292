#!/usr/bin/python3
"""Coverage of the limits of d on three species, held and widened.

    PYTHONPATH=build/bin /usr/bin/python3 bench/asym_tree_three_species_limits.py FIRST COUNT

The data of tests/asym/tree/test_nonstationary.pulled_on_a(seed, 1000) for
seeds FIRST to FIRST + COUNT - 1: ((A,B),C), LG with random frequencies,
two gamma categories, 1,000 columns, a pull d = linspace(-1, 1, 20) on the
branch to A; fitted at the true lengths. Prints how many of the twenty
95 % limits of A's d held the true d, for the profile limits held on the
other d's (profile.branch_limits) and for those `asym tree` reports,
widened for the neighbours (analysis.branch_d_limits), and out of how
many.
"""

import pathlib
import sys

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "companion"))
sys.path.insert(0, str(ROOT / "tests" / "asym" / "tree"))

from test_nonstationary import pulled_on_a  # noqa: E402

from asym.tree import analysis, nonstationary, profile  # noqa: E402


def main(argv):
    first, count = int(argv[1]), int(argv[2])
    held = widened = total = 0
    truth = np.linspace(-1, 1, 20)
    truth -= truth.mean()
    for seed in range(first, first + count):
        tree, base, rates, groups, data = pulled_on_a(seed, 1000)
        fit = nonstationary.fit(tree, data, tree.lengths, base, rates, groups, tolerance=1e-8)
        node = tree.names.index("A")
        lower, upper = profile.branch_limits(tree, data, tree.lengths, base, rates, groups,
                                             fit.d, fit.root, node)
        _, found = analysis.branch_d_limits(tree, data, tree.lengths, base, rates, groups, fit,
                                            [node], say=lambda _: None)
        held += int(np.sum((lower <= truth) & (truth <= upper)))
        widened += int(np.sum((found[node][0] <= truth) & (truth <= found[node][1])))
        total += 20
    print(f"held {held} widened {widened} of {total}: {held / total:.3f} {widened / total:.3f}")


if __name__ == "__main__":
    main(sys.argv)
