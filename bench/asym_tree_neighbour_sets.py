#!/usr/bin/python3
"""Which parameters the limits of d should be widened for: coverage of the
held profile limits of d, scaled as neighbours.py scales them, with
different sets of parameters free, on the 20 mammals' null.

    PYTHONPATH=build/bin /usr/bin/python3 bench/asym_tree_neighbour_sets.py FIRST COUNT [COLUMNS] >> rows.jsonl
    /usr/bin/python3 bench/asym_tree_neighbour_sets.py --table rows.jsonl...

Each data set is the null of asym_tree_mammals_calibration.py (data set k
from the same generator, so the same columns), fitted the same way. The
whole observed information over every d and the root's log composition
comes from forward differences of the exact gradient, an E-step per
coordinate (722 a data set), and for each non-root branch the Schur
complement over a set of free parameters gives the factor
sqrt(V_aa / V_held,aa) by which the held profile limits are scaled:
nothing free (the held limits), the root's composition, the neighbours'
d's (neighbours.adjacent_groups) with the root's composition, every d
with the root's composition. One JSON row per data set with the covered
count (of 20) per branch and set; --table pools them by distance from the
root's edge. Slow: about 3 minutes of one core a data set at 3,000
columns.
"""

import json
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "companion"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import asym_tree_mammals_calibration as calibration  # noqa: E402

from asym.tree import (analysis, branch, limits, neighbours, newick,  # noqa: E402
                       nonstationary, profile)

SETS = ("held", "root", "neighbours+root", "all")
FREE = 19


def whole_information(tree, data, lengths, base, rates, groups, d, root, step=1e-6):
    """-Hessian over every group's d and the root's log composition, in the
    coordinates of sum_zero_basis (19 per group, the root's last)."""
    free = limits.sum_zero_basis()

    def slopes(point, composition):
        process = nonstationary.process_of(tree, base, rates, groups, point, composition)
        _, counts, times, root_states = nonstationary.e_step(tree, data, lengths, process)
        parts = [limits.gradient(base, point[g], counts[groups.group == g].sum(axis=0),
                                 times[groups.group == g].sum(axis=0))
                 for g in range(groups.count)]
        parts.append(root_states - root_states.sum() * composition)
        return np.concatenate([part @ free for part in parts])

    at_estimate = slopes(d, root)
    logs = np.log(root)
    columns = []
    for block in range(groups.count + 1):
        for k in range(FREE):
            moved, composition = d.copy(), root
            if block < groups.count:
                moved[block] += step * free[:, k]
            else:
                shifted = logs + step * free[:, k]
                composition = np.exp(shifted - shifted.max())
                composition /= composition.sum()
            columns.append((slopes(moved, composition) - at_estimate) / step)
    hessian = np.array(columns).T
    return -(hessian + hessian.T) / 2.0


def one(number, columns):
    done = calibration.fitted_data_set("null", number, columns)
    tree, pi, groups, d_true, data = done.tree, done.pi, done.groups, done.d_true, done.data
    frequencies, spectrum, rates, fit = done.frequencies, done.spectrum, done.rates, done.per_branch
    fitted = done.reversible
    information = whole_information(tree, data, fitted.lengths, spectrum, rates, groups, fit.d,
                                    fit.root)
    adjacent = neighbours.adjacent_groups(tree, groups)
    free = limits.sum_zero_basis()
    own_nodes = [node for node in tree.branches if node not in analysis.root_branches(tree)]
    held = nonstationary.process_of(tree, spectrum, rates, groups, fit.d, fit.root)
    covered = {}
    for node, branch_ in branch.branch_likelihoods(tree, data, fitted.lengths, spectrum, held,
                                                   own_nodes):
        g = int(groups.group[node])
        target = np.log(pi * np.exp(d_true[g])) - np.log(frequencies)
        target -= target.mean()
        estimate = fit.d[g]
        lower, upper = profile.held_limits(branch_, estimate,
                                           limits.branch_hessian(branch_, estimate))
        others = {"held": [], "root": [groups.count],
                  "neighbours+root": sorted(adjacent[g]) + [groups.count],
                  "all": [h for h in range(groups.count + 1) if h != g]}
        own = list(range(FREE * g, FREE * g + FREE))
        held_variance = np.diag(free @ np.linalg.inv(information[np.ix_(own, own)]) @ free.T)
        row = {}
        for name in SETS:
            rest = [i for h in others[name] for i in range(FREE * h, FREE * h + FREE)]
            schur = information[np.ix_(own, own)]
            if rest:
                coupling = information[np.ix_(own, rest)]
                schur = schur - coupling @ np.linalg.solve(information[np.ix_(rest, rest)],
                                                           coupling.T)
            factor = np.sqrt(np.diag(free @ np.linalg.inv(schur) @ free.T) / held_variance)
            wide_lower, wide_upper = neighbours.widened_limits(estimate, lower, upper, factor)
            row[name] = int(np.sum((wide_lower <= target) & (target <= wide_upper)))
        covered[tree.names[node]] = row
    return {"data_set": number, "columns": columns, "covered": covered}


def table(paths):
    tree = newick.root_tree(newick.parse(calibration.TREE, "mammals"), None, "mammals")
    distance = {}
    for node in tree.branches:
        depth, up = 0, node
        while up > 0:
            up, depth = int(tree.parent[up]), depth + 1
        distance[tree.names[node]] = min(depth - 2, 3)
    rows = [json.loads(line) for path in paths for line in open(path)]
    print(f"{len(rows)} data sets")
    print("| free besides the branch's own d | 0 | 1 | 2 | 3 or more |")
    print("| --- | --- | --- | --- | --- |")
    for name in SETS:
        shares = []
        for far in range(4):
            counts = [row["covered"][b][name] for row in rows for b in row["covered"]
                      if distance[b] == far]
            shares.append(f"{sum(counts) / (20 * len(counts)):.3f}")
        print(f"| {name} | " + " | ".join(shares) + " |")


def main(argv):
    if argv[1] == "--table":
        table(argv[2:])
        return
    first, count = int(argv[1]), int(argv[2])
    columns = int(argv[3]) if len(argv) > 3 else 3000
    for number in range(first, first + count):
        print(json.dumps(one(number, columns)), flush=True)


if __name__ == "__main__":
    main(sys.argv)
