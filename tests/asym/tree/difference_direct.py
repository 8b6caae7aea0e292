"""Profile limits and P of a foreground difference by a direct search, for
test_difference.py.

On the four-species data of test_difference.four_species(5, 1000) (A's
branch against B, C and D), for two amino acids a, the 95 % profile limits
of the difference of the centred d's of the two groups at a, found by
brentq on the profile deviance, and the P of no difference (the chi-square
tail, one df, of the deviance at 0). Each profile point is a maximisation
by L-BFGS-B with numerical gradients of the tree's likelihood
(nonstationary.log_likelihood):
- conditional: over both groups' d's, the root branches' d and the root
  composition held at the EM's fit (what asym.tree.difference computes);
- full: over every d of the tree and the root composition.
Writes difference_direct.tsv beside this
file. Run from the repository root:

    PYTHONPATH=companion:tests/asym/tree /usr/bin/python3 tests/asym/tree/difference_direct.py
"""

import pathlib

import numpy as np
from scipy import optimize, stats

from asym.tree import nonstationary
from profile_direct import held_at
from test_difference import fitted_pair

RESIDUES = (0, 19)
CHI = 3.841458820694124


def centred(free):
    row = np.append(free, 0.0)
    return row - row.mean()


def main() -> None:
    tree, base, rates, data, groups, fit, (first, second) = fitted_pair(5, 1000)
    options = {"ftol": 1e-14, "gtol": 1e-8, "maxfun": 200000}

    def likelihood(one, two, root_d=None, root=None):
        d = fit.d.copy()
        d[first], d[second] = one, two
        if root_d is not None:
            d[groups.group[tree.children[0][0]]] = root_d
        return nonstationary.log_likelihood(tree, data, tree.lengths, base, rates, groups, d,
                                            fit.root if root is None else root)

    def composition(logits):
        logits = np.append(logits, 0.0)
        root = np.exp(logits - logits.max())
        return root / root.sum()

    def maximum(pair_of, start, full):
        """The maximum over the point's first 38 numbers (pair_of makes the
        two groups' d's of them), and with `full` 38 more: the root
        branches' d and the root composition."""
        root_group = groups.group[tree.children[0][0]]
        if full:
            start = np.concatenate([start, (fit.d[root_group] - fit.d[root_group][-1])[:19],
                                    np.log(fit.root[:19] / fit.root[19])])

        def negative(point):
            rest = (centred(point[38:57]), composition(point[57:])) if full else (None, None)
            return -likelihood(*pair_of(point[:38]), *rest)
        return -optimize.minimize(negative, start, method="L-BFGS-B", options=options).fun

    def free_pair(point):
        return centred(point[:19]), centred(point[19:])

    free_start = np.concatenate([(fit.d[g] - fit.d[g][-1])[:19] for g in (first, second)])

    def profile(residue, value, full):
        def pair_of(point):
            two = centred(point[19:])
            return held_at(point[:19], residue, two[residue] + value), two
        start = np.concatenate([np.delete(fit.d[first], residue),
                                (fit.d[second] - fit.d[second][-1])[:19]])
        return maximum(pair_of, start, full)

    found = {}
    for kind, full in (("conditional", False), ("full", True)):
        best = max(fit.log_likelihood, maximum(free_pair, free_start, full))
        for residue in RESIDUES:
            estimate = fit.d[first][residue] - fit.d[second][residue]
            found[residue, "p", kind] = stats.chi2.sf(
                max(2.0 * (best - profile(residue, 0.0, full)), 0.0), 1)
            for side, name in ((-1.0, "lower"), (1.0, "upper")):
                def gap(value):
                    return 2.0 * (best - profile(residue, value, full)) - CHI
                # The full limit lies outside the conditional one.
                near = found.get((residue, name, "conditional"), estimate)
                far = near + side * 0.3
                while gap(far) < 0:
                    far = estimate + 1.5 * (far - estimate)
                found[residue, name, kind] = optimize.brentq(gap, *sorted((near, far)),
                                                             xtol=1e-5)
                print(residue, name, kind, found[residue, name, kind], flush=True)
    lines = ["residue\twhat\tconditional\tfull\n"] + [
        f"{residue}\t{what}\t{found[residue, what, 'conditional']:.8g}\t"
        f"{found[residue, what, 'full']:.8g}\n"
        for residue in RESIDUES for what in ("p", "lower", "upper")]
    pathlib.Path(__file__).with_name("difference_direct.tsv").write_text("".join(lines))


if __name__ == "__main__":
    main()
