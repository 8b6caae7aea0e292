"""Profile limits of a branch's d by a direct search, for test_profile.py.

On the three-species data of test_nonstationary.pulled_on_a(5, 1000), the
95 % limits of the centred d of branch A for two amino acids, found by
brentq on the profile deviance, each profile point a maximisation by
L-BFGS-B with numerical gradients of the tree's likelihood
(nonstationary.log_likelihood):
- conditional: over branch A's other d's, the rest held at the EM's fit
  (what asym.tree.profile computes);
- full: over every d of the tree and the root composition.
Writes profile_direct.tsv beside this file. Run from the repository root:

    PYTHONPATH=companion:tests/asym/tree /usr/bin/python3 tests/asym/tree/profile_direct.py
"""

import pathlib

import numpy as np
from scipy import optimize

from asym.tree import nonstationary
from test_nonstationary import pulled_on_a

RESIDUES = (0, 19)
CHI = 3.841458820694124


def held_at(free, residue, value):
    """A centred d from 19 numbers for the other residues, d[residue] = value."""
    row = np.insert(free, residue, 0.0)
    row -= row.mean()
    row[np.arange(20) != residue] += (row[residue] - value) / 19
    row[residue] = value
    return row


def main() -> None:
    tree, base, rates, groups, data = pulled_on_a(5, 1000)
    fit = nonstationary.fit(tree, data, tree.lengths, base, rates, groups, tolerance=1e-10)
    node = tree.names.index("A")
    own = groups.group[node]

    def likelihood(d, root):
        return nonstationary.log_likelihood(tree, data, tree.lengths, base, rates, groups, d, root)

    def conditional(residue, value):
        def negative(free):
            d = fit.d.copy()
            d[own] = held_at(free, residue, value)
            return -likelihood(d, fit.root)
        start = np.delete(fit.d[own], residue)
        return -optimize.minimize(negative, start, method="L-BFGS-B",
                                  options={"ftol": 1e-13, "gtol": 1e-8}).fun

    def full(residue, value):
        def negative(point):
            d = fit.d.copy()
            rows = point[:-19].reshape(groups.count, 19)
            for group in range(groups.count):
                d[group] = (held_at(rows[group], residue, value) if group == own
                            else np.append(rows[group], 0.0) - np.append(rows[group], 0.0).mean())
            logits = np.append(point[-19:], 0.0)
            root = np.exp(logits - logits.max())
            return -likelihood(d, root / root.sum())
        rows = [np.delete(fit.d[group], residue) if group == own
                else (fit.d[group] - fit.d[group][-1])[:19] for group in range(groups.count)]
        start = np.concatenate(rows + [np.log(fit.root[:19] / fit.root[19])])
        return -optimize.minimize(negative, start, method="L-BFGS-B",
                                  options={"ftol": 1e-13, "gtol": 1e-7, "maxfun": 100000}).fun

    # The conditional maximum: the EM's d of A is the joint maximum, which holds the rest.
    best = fit.log_likelihood
    found = {}
    for profile in (conditional, full):
        for residue in RESIDUES:
            estimate = fit.d[own][residue]
            for side in (-1.0, 1.0):
                gap = lambda value: 2.0 * (best - profile(residue, value)) - CHI  # noqa: E731
                # Start from the conditional limit: the full one lies near it.
                near = found.get((residue, side, "conditional"), estimate + side * 0.3)
                far = near + side * 0.02
                while gap(far) < 0:
                    far = estimate + 1.5 * (far - estimate)
                closer = near - side * 0.02 if profile is full else estimate
                if gap(closer) > 0:
                    closer = estimate
                found[residue, side, profile.__name__] = optimize.brentq(
                    gap, *sorted((closer, far)), xtol=1e-5)
                print(residue, side, profile.__name__, found[residue, side, profile.__name__],
                      flush=True)
    lines = ["residue\tside\tconditional\tfull\n"] + [
        f"{residue}\t{side:+.0f}\t{found[residue, side, 'conditional']:.6f}\t"
        f"{found[residue, side, 'full']:.6f}\n" for residue in RESIDUES for side in (-1.0, 1.0)]
    pathlib.Path(__file__).with_name("profile_direct.tsv").write_text("".join(lines))

if __name__ == "__main__":
    main()
