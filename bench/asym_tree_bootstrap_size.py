#!/usr/bin/python3
"""Size of `asym tree --null-samples B` (the parametric bootstrap P) and
coverage of the Wald limits of d, on simulated data with known truth.

    nice -n 10 /usr/bin/python3 bench/asym_tree_bootstrap_size.py [minutes [B [columns [first [tree]]]]] >> rows.tsv
    /usr/bin/python3 bench/asym_tree_bootstrap_size.py --table rows.tsv...

Six mammals (asym_tree_calibration.py's tree and process, LG+G4 of shape
0.5), or with `tree` = mammals the 20 mammals' tree of
asym_tree_mammals_calibration.py, with the primate and rodent stems as
foreground (the foreground test then in both settings, whose nulls both
are). Two settings, taken in turn until `minutes` of wall clock are spent
(both cores, one data set per core at a time; every data set started is
reported, one JSON row each; --table pools rows of several runs):
- stationary (trend's null): trend by bootstrap and by chi-square;
- one d on every branch (shared's null): shared by bootstrap and by
  chi-square, and the coverage of the 95 % Wald limits of every non-root
  branch's d and of the shared d. The true d of the fitted
  parametrisation is log(pi exp(d_true) / pi_hat), centred: the fit's +F
  frequencies pi_hat come from the data.
Each data set runs asym.tree.analysis.analyse and
asym.tree.bootstrap.null_statistics as `asym tree --null-samples B` does.
Data set k of setting s draws from its own generator (seed, s, k); the
run starts at data set `first` (default 0), so that runs can be pooled. Under
the null a bootstrap P of B samples is uniform on 1/(B+1), ..., 1, a
chi-square P uniform on (0, 1): the shares at 25 and 50 % and the mean P
(0.525 and 0.5) show with few data sets what the share at 5 % shows only
with many.
"""

import json
import pathlib
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "companion"))

from asym_tree_calibration import SEED, SHAPE, setup  # noqa: E402
from asym_tree_mammals_calibration import FOREGROUND, TREE  # noqa: E402

from asym.runtime import parallel  # noqa: E402
from asym.tree import analysis, bootstrap, newick, nonstationary, simulate, sites  # noqa: E402
from asym.tree.limits import wald  # noqa: E402

SETTINGS = (("stationary", ("trend",)), ("one d on every branch", ("shared",)))


def main(argv):
    if len(argv) > 1 and argv[1] == "--table":
        table(argv[2:])
        return
    minutes = float(argv[1]) if len(argv) > 1 else 30.0
    samples = int(argv[2]) if len(argv) > 2 else 19
    columns = int(argv[3]) if len(argv) > 3 else 1000
    first = int(argv[4]) if len(argv) > 4 else 0
    mammals = len(argv) > 5 and argv[5] == "mammals"
    deadline = time.monotonic() + 60 * minutes
    tree, pi, base, rates, groups, pull = setup()
    settings = analysis.Settings()
    if mammals:
        tree = newick.root_tree(newick.parse(TREE, "mammals"), None, "mammals")
        groups = nonstationary.Groups.per_branch(tree)
        settings = analysis.Settings(foreground=[tree.names.index(name) for name in FOREGROUND])
    extra = ("foreground",) if mammals else ()
    truths = (np.zeros((groups.count, 20)), np.tile(pull, (groups.count, 1)))
    processes = [nonstationary.process_of(tree, base, rates, groups, d, pi) for d in truths]

    def job(item):
        setting, number = item
        rng = parallel.block_generator(SEED, 100 + setting, number)
        states = simulate.columns(tree, tree.lengths, processes[setting], columns, rng)
        found = sites.patterns([states.astype(np.uint8)])
        result = analysis.analyse(tree, found, ["simulated"], settings, say=lambda _: None)
        tests = SETTINGS[setting][1] + extra
        chisq = {test.name: test.p for test in result.tests}
        null = bootstrap.null_statistics(result, tests, samples, SEED + number, workers=1)
        lrs = {test.name: test.lr for test in result.tests}
        booted = {test: (1 + int(np.sum(null[test] >= lrs[test]))) / (samples + 1)
                  for test in tests}
        target = np.log(pi * np.exp(pull if setting else 0.0)) - np.log(result.frequencies)
        target -= target.mean()
        covered = opened = total = 0
        estimates = [(result.per_branch.fit.d[result.per_branch.groups.group[node]], cov)
                     for node, cov in result.d_covariance.items()]
        estimates.append((result.shared.fit.d[1], result.shared_covariance))
        for d, covariance in estimates:
            _, lower, upper = wald(d, covariance)
            covered += int(np.sum((lower <= target) & (target <= upper)))
            opened += int(np.sum(~np.isfinite(lower)))
            total += 20
        return {test: (chisq[test], booted[test]) for test in tests}, (covered, opened, total)

    number, longest = 0, 0.0
    while number == 0 or time.monotonic() + longest < deadline:
        round_started = time.monotonic()
        items = [(0, first + number), (1, first + number)]
        for (setting, k), (tests, coverage) in zip(items, parallel.run_blocks(job, items,
                                                                              workers=2)):
            print(json.dumps({"setting": setting, "data_set": k, "columns": columns,
                              "samples": samples, "tree": "mammals" if mammals else "six",
                              "tests": tests, "coverage": coverage}),
                  flush=True)
        number += 1
        longest = max(longest, time.monotonic() - round_started)


def table(paths):
    rows = [json.loads(line) for path in paths for line in open(path) if line.strip()]
    print("| tree | columns | setting | test | data sets | P from | P <= 5 % | P <= 25 % | "
          "P <= 50 % | mean P |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    kinds = sorted({(row.get("tree", "six"), row["columns"]) for row in rows})
    for kind in kinds:
        for setting, (name, _) in enumerate(SETTINGS):
            found = [row for row in rows if row["setting"] == setting
                     and (row.get("tree", "six"), row["columns"]) == kind]
            count = len(found)
            if not count:
                continue
            samples = sorted({row["samples"] for row in found})
            for test in found[0]["tests"]:
                for column, source in ((0, "chi-square"),
                                       (1, f"bootstrap, B = {', '.join(map(str, samples))}")):
                    p = np.array([row["tests"][test][column] for row in found])
                    cells = [f"{np.mean(p <= level):.3f} ± "
                             f"{np.sqrt(np.mean(p <= level) * (1 - np.mean(p <= level)) / count):.3f}"
                             for level in (0.05, 0.25, 0.5)]
                    print(f"| {kind[0]} | {kind[1]} | {name} | {test} | {count} | {source} | "
                          + " | ".join(cells) + f" | {p.mean():.3f} |")
    print()
    print("| tree | columns | setting | limits | intervals | covered | open |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for kind in kinds:
        for setting, (name, _) in enumerate(SETTINGS):
            chosen = [row["coverage"] for row in rows if row["setting"] == setting
                      and (row.get("tree", "six"), row["columns"]) == kind]
            if not chosen:
                continue
            covered, opened, total = np.sum(chosen, axis=0)
            print(f"| {kind[0]} | {kind[1]} | {name} | Wald 95 % of d (non-root branches and "
                  f"shared) | {total} | {covered / total:.3f} | {opened / total:.3f} |")


if __name__ == "__main__":
    main(sys.argv)
