#!/usr/bin/python3
"""Size, power and coverage of `asym tree` on the 20 mammals' tree.

    nice -n 10 /usr/bin/python3 bench/asym_tree_mammals_calibration.py SETTING COUNT [COLUMNS [FIRST]] >> rows.tsv
    /usr/bin/python3 bench/asym_tree_mammals_calibration.py --table rows.tsv...
    /usr/bin/python3 bench/asym_tree_mammals_calibration.py --branches rows.tsv...

The tree is the one `asym tree` fits to tests/data/mt12_mammals (mtREV+F+G4,
rooted on the platypus: TREE below). Columns are simulated under LG with a
vertebrate composition (asym.stats.simulate.COMPOSITION) and +G4 of shape
0.5, and fitted as `asym tree --indices ml --foreground` does with the
primate stem (n4) and the rodent stem (n17) as foreground: LG+F+G4 with +F,
lengths and shape from the data, a d per branch, one shared d, one d for the
foreground and one for the rest, each by EM; P from chi-square. SETTING:
- null: no pull anywhere (the null of trend, shared and foreground);
- shared: one d drawn from N(0, 0.5^2) (centred) on every non-root branch,
  the root at pi (the null of shared and foreground; trend's power);
- foreground: one d drawn from N(0, 0.5^2) on both foreground branches and
  none elsewhere (the power of foreground, trend and shared);
- nogamma: as null, but fitted without +G (`--gamma 0`).
For every data set it also records, over the non-root branches, whether the
95 % Wald limits of d cover the true d (taken in the fit's parametrisation:
log(pi exp(d) / pi_hat), centred, pi_hat the data's +F), and whether the
limits of the realised indices `asym tree` reports (`asym fit`'s profile
limits on the counts mapped under the fitted directional model, widened to
the SE of the branch's d where that is larger) cover the true realised index
(that of the true process's exact expected counts, asym_tree_shrinkage.py),
where both estimate all twenty, and of every estimated index against the
truth taken over the same amino acids (the exact counts fitted with the
estimate's groups: where an index is open, the others are centred over the
rest); and the slope, through the origin, of the
estimated realised indices (ml and mapped) and d's against the true. The
profile limits of d are also counted branch by branch (--branches: the
branches in order of their distance from the root's edge).
Data set k of a setting draws from its own generator (seed, setting, k),
so runs from different FIRST can be pooled. One row per data set, on both
cores.
"""

import json
import pathlib
import sys
from dataclasses import dataclass
from typing import Any

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "companion"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from asym_tree_shrinkage import exact_counts  # noqa: E402

from asym.polarise import rate_models  # noqa: E402
from asym.runtime import parallel  # noqa: E402
from asym.stats import model  # noqa: E402
from asym.stats.simulate import COMPOSITION  # noqa: E402
from asym.tree import (analysis, difference, likelihood, limits,  # noqa: E402
                       mapping, newick, nonstationary, optimise, realised, simulate,
                       sites)

SEED = 20261220
SETTINGS = ("null", "shared", "foreground", "nogamma")
SHAPE = 0.5
SPREAD = 0.5
FOREGROUND = ("n4", "n17")
TREE = ("((((((((H.sapiens:0.02419688206,(chimpanzee:0.01159599717,bonobo:0.01103124868)n8:"
        "0.01236181233)n7:0.009361338273,gorilla:0.03009629226)n6:0.02497420758,"
        "(Bornean_orangutan:0.02716639328,Sumatran_orangutan:0.02214380922)n9:0.06169864947)"
        "n5:0.0217431306,gibbon:0.05354956026)n4:0.2105693298,((((harbor_seal:0.007170507337,"
        "grey_seal:0.009074607362)n13:0.05721074645,cat:0.05235774082)n12:0.03365092941,"
        "(horse:0.04059663478,rhinoceros:0.05050754052)n14:0.01815028206)n11:0.01317136224,"
        "(cow:0.05152526894,(fin_whale:0.01295504758,blue_whale:0.01154160214)n16:"
        "0.09302554315)n15:0.02372268313)n10:0.04324563555)n3:0.03548200142,"
        "(rat:0.066210017,mouse:0.05053689681)n17:0.1528444772)n2:0.1050987787,"
        "(wallaroo:0.08291918182,opossum:0.117330758)n18:0.09510328478)n1:0.09199843509,"
        "platypus:0.09199843509)root;")


def truth(tree, groups, setting, rng):
    d = np.zeros((groups.count, 20))
    drawn = rng.normal(0.0, SPREAD, 20)
    drawn -= drawn.mean()
    if setting == "shared":
        d[1:] = drawn
    elif setting == "foreground":
        for name in FOREGROUND:
            d[groups.group[tree.names.index(name)]] = drawn
    return d


def through_origin(estimate, true):
    return float(np.dot(estimate, true) / np.dot(true, true)) if len(true) else float("nan")


def simulated(setting, number, columns):
    """(tree, pi, groups, true d, true process, patterns) of data set
    `number` of `setting`."""
    tree = newick.root_tree(newick.parse(TREE, "mammals"), None, "mammals")
    pi = COMPOSITION / COMPOSITION.sum()
    base = likelihood.spectrum(rate_models.build("LG", pi).rates, pi)
    groups = nonstationary.Groups.per_branch(tree)
    rng = parallel.block_generator(SEED, SETTINGS.index(setting), number)
    d_true = truth(tree, groups, setting, rng)
    process = nonstationary.process_of(tree, base, likelihood.gamma_rates(SHAPE, 4), groups,
                                       d_true, pi)
    states = simulate.columns(tree, tree.lengths, process, columns, rng)
    return tree, pi, groups, d_true, process, sites.patterns([states.astype(np.uint8)])


@dataclass
class Fitted:
    """A simulated data set fitted as `asym tree` fits it: the reversible
    model (LG+F+G4; no +G under nogamma) and a d per branch by EM."""
    tree: Any
    pi: np.ndarray
    groups: nonstationary.Groups
    d_true: np.ndarray
    process: Any             # the true process
    found: Any               # the site patterns
    data: likelihood.Data
    frequencies: np.ndarray  # +F
    spectrum: Any
    reversible: Any          # optimise.fit's lengths, shape, log-likelihood
    rates: np.ndarray
    per_branch: nonstationary.Fit


def fitted_data_set(setting, number, columns):
    """Data set `number` of `setting`, simulated and fitted."""
    tree, pi, groups, d_true, process, found = simulated(setting, number, columns)
    data = likelihood.Data(found.codes, found.weights)
    frequencies = rate_models.empirical_frequencies(found.residue_counts())
    spectrum = likelihood.spectrum(rate_models.build("LG", frequencies).rates, frequencies)
    categories = 1 if setting == "nogamma" else 4
    reversible = optimise.fit(tree, data, spectrum, categories)
    rates = (likelihood.gamma_rates(reversible.shape, categories) if reversible.shape
             else np.ones(1))
    per_branch = nonstationary.fit(tree, data, reversible.lengths, spectrum, rates, groups,
                                   tolerance=analysis.Settings().em_tolerance)
    return Fitted(tree, pi, groups, d_true, process, found, data, frequencies, spectrum,
                  reversible, rates, per_branch)


def one(item):
    setting, number, columns = item
    done = fitted_data_set(setting, number, columns)
    tree, pi, groups, d_true, process = (done.tree, done.pi, done.groups, done.d_true,
                                         done.process)
    found, data, frequencies, spectrum = done.found, done.data, done.frequencies, done.spectrum
    fitted, rates, per_branch = done.reversible, done.rates, done.per_branch

    def em(fit_groups, start=None):
        return nonstationary.fit(tree, data, fitted.lengths, spectrum, rates, fit_groups,
                                 start=start, tolerance=analysis.Settings().em_tolerance)

    shared_groups = nonstationary.Groups.labelled(tree, [0] * tree.size)
    shared = em(shared_groups)
    foreground = [tree.names.index(name) for name in FOREGROUND]
    two_groups = nonstationary.Groups.labelled(
        tree, [1 if node in foreground else 0 for node in range(tree.size)])
    two = em(two_groups, start=np.vstack([shared.d[0], shared.d[1], shared.d[1]]))
    # The foreground difference's Wald and profile limits and P, as analysis.analyse takes them.
    wanted = (int(two_groups.group[foreground[0]]), 3 - int(two_groups.group[foreground[0]]))
    hessian, basis = limits.group_hessian(tree, data, fitted.lengths, spectrum, rates,
                                          two_groups, two.d, two.root, wanted,
                                          mapped=(two.counts, two.times))
    profiled = difference.profile_difference(tree, data, fitted.lengths, spectrum, rates,
                                             two_groups, two.d, two.root, wanted, hessian, basis,
                                             (two.log_likelihood, two.counts, two.times))
    background = next(node for node in tree.branches if node not in foreground
                      and node not in analysis.root_branches(tree))
    true_difference = d_true[groups.group[foreground[0]]] - d_true[groups.group[background]]
    true_difference = true_difference - true_difference.mean()
    tests = {"trend": analysis._test("trend", per_branch.log_likelihood, fitted.log_likelihood,
                                     analysis.trend_df(groups)),
             "shared": analysis._test("shared", per_branch.log_likelihood,
                                      shared.log_likelihood,
                                      analysis.FREE * (groups.count - shared_groups.count)),
             "foreground": analysis._test("foreground", two.log_likelihood,
                                          shared.log_likelihood, analysis.FREE)}
    own = [node for node in tree.branches if node not in analysis.root_branches(tree)]
    # Wald and profile limits of every branch's d, as analysis.analyse takes them.
    covariances, profiles = analysis.branch_d_limits(tree, data, fitted.lengths, spectrum, rates,
                                                     groups, per_branch, own, say=lambda _: None)
    mapped = mapping.map_tree(tree, data, fitted.lengths,
                              likelihood.reversible(spectrum, tree.size, rates))
    d_cover = d_total = index_cover = index_total = index_skipped = 0
    index_poisson_cover = 0
    every_index = {"widened": 0, "poisson": 0, "intervals": 0, "open": 0}
    profile_cover = profile_open = 0
    by_branch = {}
    slopes = {"ml": ([], []), "mapped": ([], []), "d": ([], [])}
    for node in own:
        target = np.log(pi * np.exp(d_true[groups.group[node]])) - np.log(frequencies)
        target -= target.mean()
        estimate = per_branch.d[groups.group[node]]
        _, lower, upper = limits.wald(estimate, covariances[node])
        d_cover += int(np.sum((lower <= target) & (target <= upper)))
        d_total += 20
        lower, upper = profiles[node]
        covered = int(np.sum((lower <= target) & (target <= upper)))
        profile_cover += covered
        by_branch[tree.names[node]] = covered
        profile_open += int(np.sum(~np.isfinite(lower) | ~np.isfinite(upper)))
        slopes["d"][0].extend(estimate)
        slopes["d"][1].extend(target)
        true_index = model.fit(exact_counts(tree, process, node, columns)).index
        poisson_fit, poisson = realised.realised(per_branch.counts[node])
        ml_fit, intervals = realised.widened(poisson_fit, poisson, covariances[node])
        mapped_index = model.fit(mapped.counts[node]).index
        if np.isfinite(true_index).all() and np.isfinite(ml_fit.index).all():
            index_cover += int(np.sum((intervals.lower <= true_index) &
                                      (true_index <= intervals.upper)))
            index_poisson_cover += int(np.sum((poisson.lower <= true_index) &
                                              (true_index <= poisson.upper)))
            index_total += 20
        else:
            index_skipped += 1
        # Every estimated index, against the truth taken over the same
        # amino acids (the exact counts fitted with the estimate's groups):
        # where some index is open the others are centred over the rest.
        estimated = ~np.isnan(ml_fit.index)
        if estimated.sum() >= 2:
            true_own = model.fit(exact_counts(tree, process, node, columns),
                                 groups=ml_fit.groups).index
            scored = estimated & np.isfinite(true_own)
            for key, bounds in (("widened", intervals), ("poisson", poisson)):
                every_index[key] += int(np.sum((bounds.lower[scored] <= true_own[scored])
                                               & (true_own[scored] <= bounds.upper[scored])))
            every_index["intervals"] += int(scored.sum())
            every_index["open"] += int(np.sum(~np.isfinite(intervals.lower[scored])
                                              | ~np.isfinite(intervals.upper[scored])))
        both = np.isfinite(true_index) & np.isfinite(ml_fit.index) & np.isfinite(mapped_index)
        if both.sum() >= 2:
            for name, values in (("ml", ml_fit.index), ("mapped", mapped_index)):
                slopes[name][0].extend(values[both] - values[both].mean())
                slopes[name][1].extend(true_index[both] - true_index[both].mean())
    row = {"setting": setting, "data_set": number, "columns": columns,
           "patterns": int(found.count),
           "substitutions": float(per_branch.counts[own].sum()
                                  - np.trace(per_branch.counts[own], axis1=1, axis2=2).sum()),
           **{f"p_{name}": test.p for name, test in tests.items()},
           **{f"lr_{name}": test.lr for name, test in tests.items()},
           "d_covered": d_cover, "d_intervals": d_total,
           "d_profile_covered": profile_cover, "d_profile_open": profile_open,
           "d_profile_covered_by_branch": by_branch,
           "difference_covered": int(np.sum((profiled.wald_lower <= true_difference)
                                            & (true_difference <= profiled.wald_upper))),
           "difference_profile_covered": int(np.sum((profiled.lower <= true_difference)
                                                    & (true_difference <= profiled.upper))),
           "difference_profile_open": int(np.sum(~np.isfinite(profiled.lower)
                                                 | ~np.isfinite(profiled.upper))),
           "difference_unsettled": profiled.unsettled,
           "difference_evaluations": profiled.evaluations,
           "difference_p_05": int(np.sum(profiled.p <= 0.05)),
           "index_covered": index_cover, "index_intervals": index_total,
           "index_poisson_covered": index_poisson_cover,
           **{f"index_every_{key}": value for key, value in every_index.items()},
           "index_branches_skipped": index_skipped,
           **{f"sxy_{name}": float(np.dot(*values)) for name, values in slopes.items()},
           **{f"sxx_{name}": float(np.dot(values[1], values[1]))
              for name, values in slopes.items()}}
    return row


def table(paths):
    rows = [json.loads(line) for path in paths for line in open(path) if line.strip()]
    print("| setting | columns | data sets | test | P <= 5 % | P <= 1 % | mean P |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    keys = sorted({(row["setting"], row["columns"]) for row in rows},
                  key=lambda key: (SETTINGS.index(key[0]), key[1]))
    for setting, columns in keys:
        chosen = [row for row in rows if row["setting"] == setting and row["columns"] == columns]
        count = len(chosen)
        for test in ("trend", "shared", "foreground"):
            p = np.array([row[f"p_{test}"] for row in chosen])
            share = np.mean(p <= 0.05)
            print(f"| {setting} | {columns} | {count} | {test} | {share:.3f} ± "
                  f"{np.sqrt(share * (1 - share) / count):.3f} | {np.mean(p <= 0.01):.3f} | "
                  f"{p.mean():.3f} |")
    print()
    print("| setting | columns | data sets | d, Wald 95 %: covered | d, profile 95 %: covered "
          "(open) | foreground difference, Wald 95 %: covered | foreground difference, profile "
          "95 %: covered (open) | realised index, 95 %: covered (intervals; branches left "
          "out) | realised index, Poisson limits alone: covered | every estimated realised index, 95 %: "
          "covered (intervals; open) | the same, Poisson limits alone | slope ml | slope mapped | slope of d |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    for setting, columns in keys:
        chosen = [row for row in rows if row["setting"] == setting and row["columns"] == columns]
        total = {key: sum(row[key] for row in chosen)
                 for key in ("d_covered", "d_intervals", "index_covered", "index_intervals",
                             "d_profile_covered", "d_profile_open", "difference_covered",
                             "difference_profile_covered", "difference_profile_open",
                             "index_branches_skipped")}
        # Without a pull the true indices are zero and the true d's only the
        # sampling error of the +F frequencies: no slope to speak of.
        pulled = setting in ("shared", "foreground")
        slope = {name: (f"{sum(row[f'sxy_{name}'] for row in chosen) / spread:.3f}"
                        if pulled and (spread := sum(row[f"sxx_{name}"] for row in chosen)) > 0
                        else "none")
                 for name in ("ml", "mapped", "d")}
        index = (f"{total['index_covered'] / total['index_intervals']:.3f} "
                 f"({total['index_intervals']}; {total['index_branches_skipped']})"
                 if total["index_intervals"] else "none")
        poisson = "none"
        if total["index_intervals"] and all("index_poisson_covered" in row for row in chosen):
            covered = sum(row["index_poisson_covered"] for row in chosen)
            poisson = f"{covered / total['index_intervals']:.3f}"
        every = every_poisson = "none"
        if all("index_every_intervals" in row for row in chosen):
            summed = {key: sum(row[f"index_every_{key}"] for row in chosen)
                      for key in ("widened", "poisson", "intervals", "open")}
            if summed["intervals"]:
                every = (f"{summed['widened'] / summed['intervals']:.3f} "
                         f"({summed['intervals']}; {summed['open']})")
                every_poisson = f"{summed['poisson'] / summed['intervals']:.3f}"
        print(f"| {setting} | {columns} | {len(chosen)} | "
              f"{total['d_covered'] / total['d_intervals']:.3f} | "
              f"{total['d_profile_covered'] / total['d_intervals']:.3f} "
              f"({total['d_profile_open']}) | "
              f"{total['difference_covered'] / (20 * len(chosen)):.3f} | "
              f"{total['difference_profile_covered'] / (20 * len(chosen)):.3f} "
              f"({total['difference_profile_open']}) | {index} | {poisson} | {every} | "
              f"{every_poisson} | {slope['ml']} | {slope['mapped']} | {slope['d']} |")
    print()
    print("| setting | columns | data sets | foreground difference, profile P <= 5 % (of 20 "
          "per data set) | E-steps of its searches per data set: mean, largest | limits given "
          "open unsettled |")
    print("| --- | --- | --- | --- | --- | --- |")
    for setting, columns in keys:
        chosen = [row for row in rows if row["setting"] == setting and row["columns"] == columns]
        # The twenty P of a data set are not independent: the error is that
        # of the mean over data sets of each one's share.
        shares = np.array([row["difference_p_05"] / 20 for row in chosen])
        steps = [row["difference_evaluations"] for row in chosen]
        print(f"| {setting} | {columns} | {len(chosen)} | {shares.mean():.3f} ± "
              f"{shares.std(ddof=1) / np.sqrt(len(chosen)):.3f} | "
              f"{np.mean(steps):.0f}, {max(steps)} | "
              f"{sum(row['difference_unsettled'] for row in chosen)} |")


def branch_table(paths):
    """The profile limits of d, covered per branch (of 20 amino acids per
    data set), the branches in order of their distance from the root's
    edge: where a lineage's d may trade against the root's composition."""
    rows = [json.loads(line) for path in paths for line in open(path) if line.strip()]
    rows = [row for row in rows if "d_profile_covered_by_branch" in row]
    tree = newick.root_tree(newick.parse(TREE, "mammals"), None, "mammals")
    depth = {0: 0}
    for node in range(1, tree.size):
        depth[node] = depth[tree.parent[node]] + 1
    print("| setting | columns | data sets | branch | branches from the root's edge | "
          "d, profile 95 %: covered |")
    print("| --- | --- | --- | --- | --- | --- |")
    keys = sorted({(row["setting"], row["columns"]) for row in rows},
                  key=lambda key: (SETTINGS.index(key[0]), key[1]))
    for setting, columns in keys:
        chosen = [row for row in rows if row["setting"] == setting and row["columns"] == columns]
        names = sorted(chosen[0]["d_profile_covered_by_branch"],
                       key=lambda name: (depth[tree.names.index(name)], name))
        for name in names:
            covered = sum(row["d_profile_covered_by_branch"][name] for row in chosen)
            share = covered / (20 * len(chosen))
            print(f"| {setting} | {columns} | {len(chosen)} | {name} | "
                  f"{depth[tree.names.index(name)] - 2} | {share:.3f} |")


def main(argv):
    if argv[1] == "--branches":
        branch_table(argv[2:])
        return
    if argv[1] == "--table":
        table(argv[2:])
        return
    setting, count = argv[1], int(argv[2])
    columns = int(argv[3]) if len(argv) > 3 else 3000
    first = int(argv[4]) if len(argv) > 4 else 0
    items = [(setting, first + number, columns) for number in range(count)]
    # Two at a time, each row printed as soon as it is done.
    for start in range(0, count, 2):
        for row in parallel.run_blocks(one, items[start:start + 2]):
            print(json.dumps(row), flush=True)


if __name__ == "__main__":
    main(sys.argv)
