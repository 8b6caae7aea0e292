#!/usr/bin/python3
"""Where the Poisson limits of the realised indices fall short, and why.

    PYTHONPATH=build/bin nice /usr/bin/python3 bench/asym_tree_realised_variance.py SETTING FIRST COUNT COLUMNS >> rows.jsonl
    /usr/bin/python3 bench/asym_tree_realised_variance.py --table rows.jsonl...

Data sets as asym_tree_mammals_calibration.py simulates them (the same
seeds: data set k of a setting is the same here and there), fitted with a
d per branch. For every non-root branch whose twenty realised indices (of
the counts mapped under the fitted directional model) and true ones are
all bounded, three sets of 95 % limits are scored against the true
realised index:
- poisson: `asym fit`'s profile limits, the mapped counts taken as Poisson;
- sites: Wald limits from the variance over the columns at the fitted
  parameters (the sandwich H^-1 M H^-1 of the logit model, M from the
  scores of BLOCKS random blocks of columns, each mapped on its own): what
  the columns' own variability gives if the model's parameters were known;
- widened: the limits `asym tree` reports (realised.py: the Poisson limits
  widened to the SE of the branch's d where that is larger).
A row per branch (JSON): its fitted length, the number covered of each and
the median ratio of the sites' SE to the Poisson SE. `--table` pools them
by setting and columns, and by thirds of the branches' lengths.
"""

import collections
import json
import pathlib
import sys

import numpy as np
from scipy import sparse, special, stats

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "companion"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from asym_tree_mammals_calibration import fitted_data_set  # noqa: E402
from asym_tree_shrinkage import exact_counts  # noqa: E402

from asym.stats import identifiability, logit_model, model  # noqa: E402
from asym.tree import analysis, mapping, nonstationary, realised  # noqa: E402

BLOCKS = 60
KINDS = ("poisson", "sites", "widened")


def blocks_of(weights, rng):
    """A BLOCKS x patterns matrix: each column of the data given to one of
    BLOCKS blocks at random."""
    rows, columns, values = [], [], []
    for pattern, count in enumerate(np.rint(weights).astype(int)):
        split = rng.multinomial(count, np.full(BLOCKS, 1.0 / BLOCKS))
        taken = np.flatnonzero(split)
        rows.extend(taken)
        columns.extend([pattern] * len(taken))
        values.extend(split[taken])
    return sparse.csr_matrix((values, (rows, columns)), shape=(BLOCKS, len(weights)))


def sites_se(counts, block_counts):
    """SE of the centred indices from the variance over blocks of columns."""
    members = np.arange(20)
    pairs = logit_model.Pairs.from_matrix(identifiability.off_diagonal(counts), members)
    design = logit_model.index_design(pairs, members)
    fitted = logit_model.fit(pairs.n, pairs.total, design)
    share = special.expit(design @ fitted.theta)
    bread = np.linalg.pinv((design * (pairs.total * share * (1 - share))[:, None]).T @ design)
    scores = []
    for block in block_counts:
        own = identifiability.off_diagonal(block)
        n = own[pairs.first, pairs.second]
        scores.append(design.T @ (n - (n + own[pairs.second, pairs.first]) * share))
    scores = np.array(scores)
    meat = scores.T @ scores * BLOCKS / (BLOCKS - 1)
    centring = logit_model.centring_matrix(20)
    return np.sqrt(np.diag(centring @ bread @ meat @ bread @ centring.T))


def rows_of(setting, number, columns):
    done = fitted_data_set(setting, number, columns)
    tree, groups, process, found, data = (done.tree, done.groups, done.process, done.found,
                                          done.data)
    spectrum, rates, fit, fitted = done.spectrum, done.rates, done.per_branch, done.reversible
    own = [node for node in tree.branches if node not in analysis.root_branches(tree)]
    covariances, _ = analysis.branch_d_limits(tree, data, fitted.lengths, spectrum, rates,
                                              groups, fit, own, say=lambda _: None)
    directional = nonstationary.process_of(tree, spectrum, rates, groups, fit.d, fit.root)
    by_block = blocks_of(found.weights, np.random.default_rng(number))
    (block_counts,) = mapping.map_genes(tree, data, by_block, fitted.lengths, [directional])
    z = stats.norm.ppf(0.975)
    for node in own:
        true = model.fit(exact_counts(tree, process, node, columns)).index
        poisson_fit, poisson = realised.realised(fit.counts[node])
        _, widened = realised.widened(poisson_fit, poisson, covariances[node])
        if not (np.isfinite(true).all() and np.isfinite(poisson_fit.index).all()):
            continue
        se = sites_se(fit.counts[node], block_counts[:, node])
        index = poisson_fit.index
        covered = {"poisson": (poisson.lower <= true) & (true <= poisson.upper),
                   "sites": np.abs(index - true) <= z * se,
                   "widened": (widened.lower <= true) & (true <= widened.upper)}
        yield {"setting": setting, "data_set": number, "columns": columns,
               "branch": tree.names[node], "length": float(fitted.lengths[node]),
               **{kind: int(covered[kind].sum()) for kind in KINDS},
               "sites_se_ratio": float(np.median(se / poisson_fit.se))}


def table(paths):
    rows = [json.loads(line) for path in paths for line in open(path) if line.strip()]
    pooled = collections.defaultdict(list)
    for row in rows:
        pooled[(row["setting"], row["columns"])].append(row)
    print("| setting | columns | branches | lengths | poisson | sites | widened | "
          "sites' SE / Poisson SE (median) |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- |")
    for (setting, columns), chosen in sorted(pooled.items()):
        chosen.sort(key=lambda row: row["length"])
        thirds = [chosen[part * len(chosen) // 3:(part + 1) * len(chosen) // 3]
                  for part in range(3)]
        for label, part in [("all", chosen)] + [
                (f"{third[0]['length']:.3f} to {third[-1]['length']:.3f}", third)
                for third in thirds if third]:
            shares = " | ".join(f"{sum(row[kind] for row in part) / (20 * len(part)):.3f}"
                                for kind in KINDS)
            ratio = np.median([row["sites_se_ratio"] for row in part])
            print(f"| {setting} | {columns} | {len(part)} | {label} | {shares} | {ratio:.2f} |")


def main(argv):
    if argv[1] == "--table":
        table(argv[2:])
        return
    setting, first, count, columns = argv[1], int(argv[2]), int(argv[3]), int(argv[4])
    for number in range(first, first + count):
        for row in rows_of(setting, number, columns):
            print(json.dumps(row), flush=True)


if __name__ == "__main__":
    main(sys.argv)
