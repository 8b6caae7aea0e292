"""`asym tree` from the data to the numbers: the reversible fit, the
mapping, the directional model by EM and its likelihood-ratio tests.

The tests compare nested models on the tree's own likelihood, the branch
lengths and gamma shape of the reversible fit held in all of them:
- trend: the stationary model (every d = 0, root at pi: the reversible
  fit itself) against a d per branch and a free root composition (df 19
  per d: see trend_df);
- shared: one d for every non-root branch against a d per branch;
- foreground: one d for the foreground branches and one for the others
  against one shared d.
The two root branches share one d in every model but the stationary one
and are never foreground. P is the chi-square tail of twice the gain, too
large on sparse data (chi_square_warning).
"""

from __future__ import annotations

from collections.abc import Callable, Sequence
from dataclasses import dataclass, field

import numpy as np
from scipy import sparse, stats

from asym.alphabet import SIZE
from asym.errors import AsymError
from asym.polarise import rate_models
from asym.runtime import parallel
from asym.stats.multiple_testing import benjamini_hochberg
from asym.tree import (branch, difference, limits, mapping, neighbours, nonstationary,
                       optimise, profile)
from asym.tree.likelihood import (Data, Process, Spectrum, gamma_rates, release_class_storage,
                                  reversible, spectrum)
from asym.tree.newick import Tree
from asym.tree.sites import Patterns

CHI_SQUARE = "chi-square on the tree likelihoods (lengths and shape of the reversible fit held)"
WALD = "Wald, observed information of the d's with the other parameters held"
PROFILE = ("profile likelihood on the tree (the branch's other d's re-fitted), widened for "
           "the neighbouring branches' d's by the observed information; the d's of branches "
           "further away, root composition, lengths and shape held")
FREE = SIZE - 1
# Below this many expected substitutions per d of the d-per-branch model the
# chi-square P of trend and shared are taken as too large: they were measured
# so at about 6 and 18 per d (six species, 1,000 and 3,000 columns; the null
# LR short of its df by less as the data grow), and 50 leaves a margin
# (docs/calibration.md, every branch of a tree).
SPARSE = 50.0


@dataclass
class Settings:
    model: str = "LG"
    categories: int = 4
    shape: float | None = None          # fixed gamma shape, None to fit it
    fixed_lengths: bool = False
    indices: str = "ml"
    foreground: list[int] = field(default_factory=list)   # nodes
    foreground_limits: str = "profile"                     # or "wald"
    em_tolerance: float = 1e-4


@dataclass
class Test:
    name: str
    lr: float
    df: int
    p: float
    method: str = CHI_SQUARE


@dataclass
class Directional:
    """A fit of the directional model with its groups."""

    groups: nonstationary.Groups
    fit: nonstationary.Fit


@dataclass
class Foreground:
    fit: Directional
    profiled: difference.Profiled       # d(foreground) - d(background), per amino acid
    q: np.ndarray


@dataclass
class Result:
    tree: Tree
    settings: Settings
    frequencies: np.ndarray
    spectrum: Spectrum
    rates: np.ndarray
    reversible: optimise.Fit
    mapped: mapping.Mapping
    columns: int
    patterns: int
    gene_names: list[str]
    per_branch: Directional | None = None
    d_covariance: dict[int, np.ndarray] = field(default_factory=dict)
    d_limits: dict[int, tuple[np.ndarray, np.ndarray]] = field(default_factory=dict)
    shared: Directional | None = None
    shared_covariance: np.ndarray | None = None
    foreground: Foreground | None = None
    tests: list[Test] = field(default_factory=list)
    null_samples: int = 0
    seed: int | None = None


def root_branches(tree: Tree) -> tuple[int, int]:
    first, second = tree.children[0]
    return first, second


def map_genes(tree: Tree, data: Data, found: Patterns, lengths: np.ndarray,
              processes: Sequence[Process], start: int, stop: int, chunk: int
              ) -> list[np.ndarray]:
    """Counts per branch of genes start .. stop - 1 (genes x nodes x 20 x 20)
    under each of `processes`, mapped `chunk` genes at a time in chunks
    that begin at the multiples of `chunk`, the chunks shared among the
    workers: a gene's counts then depend on its chunk alone, however the
    genes are shared out among jobs (`start` is such a multiple) and
    workers."""
    matrix = sparse.csr_matrix(found.by_gene)
    firsts = list(range(start, stop, chunk))
    # The workers sweep each gene's few classes: the storage of the sweeps
    # over all patterns' classes is given back first.
    release_class_storage()

    def job(first: int) -> list[np.ndarray] | None:
        block = matrix[first:min(first + chunk, stop)]
        return mapping.map_genes(tree, data, block, lengths, processes) if block.nnz else None

    counts = [np.zeros((stop - start, tree.size, SIZE, SIZE)) for _ in processes]

    def take(position: int, part: list[np.ndarray] | None) -> None:
        if part is not None:
            first = firsts[position]
            last = min(first + chunk, stop)
            for whole, mapped in zip(counts, part):
                whole[first - start:last - start] = mapped

    parallel.for_each_block(job, firsts, take, label="asym tree: counts per gene")
    return counts


def processes(result: Result) -> list[Process]:
    """The models the counts per gene are mapped under: the reversible one,
    then the directional one (d per branch) when it was fitted."""
    found = [reversible(result.spectrum, result.tree.size, result.rates)]
    if result.per_branch is not None:
        found.append(nonstationary.process_of(result.tree, result.spectrum, result.rates,
                                              result.per_branch.groups,
                                              result.per_branch.fit.d,
                                              result.per_branch.fit.root))
    return found


def analyse(tree: Tree, found: Patterns, gene_names: Sequence[str], settings: Settings,
            say: Callable[[str], None] = print) -> Result:
    if found.count == 0:
        raise AsymError("no used column: no column where at least two species hold one of "
                        "the twenty amino acids")
    frequencies = rate_models.empirical_frequencies(found.residue_counts())
    model = rate_models.build(settings.model, frequencies)
    spectrum_ = spectrum(model.rates, model.frequencies)
    data = Data(found.codes, found.weights)
    categories = max(settings.categories, 1)
    if settings.fixed_lengths and not tree.has_lengths:
        raise AsymError("--fixed-lengths: the tree does not give every branch a length")
    say(f"fitting branch lengths{' and gamma shape' if categories > 1 else ''} "
        f"({found.columns} columns, {found.count} patterns, {len(tree.branches)} branches)")
    fitted = optimise.fit(tree, data, spectrum_, categories,
                          lengths=tree.lengths if tree.has_lengths else None,
                          shape=settings.shape if settings.shape is not None else 1.0,
                          fit_lengths=not settings.fixed_lengths,
                          fit_shape=settings.shape is None)
    if not fitted.converged:
        raise AsymError("the fit of branch lengths and gamma shape did not converge")
    rates = gamma_rates(fitted.shape, categories) if fitted.shape is not None else np.ones(1)
    process = reversible(spectrum_, tree.size, rates)
    mapped = mapping.map_tree(tree, data, fitted.lengths, process)
    result = Result(tree, settings, frequencies, spectrum_, rates, fitted, mapped,
                    found.columns, found.count, list(gene_names))
    if settings.indices != "ml":
        return result

    say("fitting the directional model by EM (a d per branch)")
    groups = nonstationary.Groups.per_branch(tree)
    per_branch = nonstationary.fit(tree, data, fitted.lengths, spectrum_, rates, groups,
                                   tolerance=settings.em_tolerance)
    result.per_branch = Directional(groups, per_branch)
    own = [node for node in tree.branches if node not in root_branches(tree)]
    result.d_covariance, result.d_limits = branch_d_limits(
        tree, data, fitted.lengths, spectrum_, rates, groups, per_branch, own, say)
    result.tests.append(_test("trend", per_branch.log_likelihood, fitted.log_likelihood,
                              trend_df(groups)))

    say("fitting one d shared by every branch")
    shared_groups = nonstationary.Groups.labelled(tree, [0] * tree.size)
    shared = nonstationary.fit(tree, data, fitted.lengths, spectrum_, rates, shared_groups,
                               start=nonstationary.start_from(per_branch, shared_groups,
                                                              spectrum_),
                               start_root=per_branch.root, tolerance=settings.em_tolerance)
    result.shared = Directional(shared_groups, shared)
    result.shared_covariance = limits.group_covariance(
        tree, data, fitted.lengths, spectrum_, rates, shared_groups, shared.d, shared.root, [1],
        mapped=(shared.counts, shared.times))
    result.tests.append(_test("shared", per_branch.log_likelihood, shared.log_likelihood,
                              FREE * (groups.count - shared_groups.count)))

    if settings.foreground:
        say("fitting a d for the foreground and one for the background")
        labels = [1 if node in settings.foreground else 0 for node in range(tree.size)]
        two_groups = nonstationary.Groups.labelled(tree, labels)
        two = nonstationary.fit(tree, data, fitted.lengths, spectrum_, rates, two_groups,
                                start=np.vstack([shared.d[0], shared.d[1], shared.d[1]]),
                                start_root=shared.root, tolerance=settings.em_tolerance)
        foreground_group = int(two_groups.group[settings.foreground[0]])
        background_group = 3 - foreground_group
        hessian, basis = limits.group_hessian(tree, data, fitted.lengths, spectrum_, rates,
                                              two_groups, two.d, two.root,
                                              [foreground_group, background_group],
                                              mapped=(two.counts, two.times))
        pair = (foreground_group, background_group)
        if settings.foreground_limits == "wald":
            profiled = difference.wald_difference(two.d, pair, hessian, basis)
        else:
            say("profile limits of the foreground differences (an E-step per point)")
            profiled = difference.profile_difference(
                tree, data, fitted.lengths, spectrum_, rates, two_groups, two.d, two.root, pair,
                hessian, basis, (two.log_likelihood, two.counts, two.times))
        q = np.full(SIZE, np.nan)
        finite = np.isfinite(profiled.p)
        if finite.any():
            q[finite] = benjamini_hochberg(profiled.p[finite])
        result.foreground = Foreground(Directional(two_groups, two), profiled, q)
        result.tests.append(_test("foreground", two.log_likelihood, shared.log_likelihood, FREE))
    return result


def branch_d_limits(tree: Tree, data: Data, lengths: np.ndarray, spectrum_: Spectrum,
                    rates: np.ndarray, groups: nonstationary.Groups, fit: nonstationary.Fit,
                    nodes: Sequence[int], say: Callable[[str], None] = print
                    ) -> tuple[dict[int, np.ndarray], dict[int, tuple[np.ndarray, np.ndarray]]]:
    """(covariance, (lower, upper)) of the d of each of `nodes` (each a
    group of its own): the observed information and the profile of the
    branch's held likelihood, both widened for the neighbouring branches'
    d's (neighbours.py)."""
    say("Wald and profile limits of every branch's d")
    held = nonstationary.process_of(tree, spectrum_, rates, groups, fit.d, fit.root)
    covariances, found = {}, {}
    for node, branch_ in branch.branch_likelihoods(tree, data, lengths, spectrum_, held, nodes):
        own_d = fit.d[groups.group[node]]
        hessian = limits.branch_hessian(branch_, own_d)
        covariances[node] = limits.covariance_from_hessian(hessian, 1)
        found[node] = profile.held_limits(branch_, own_d, hessian)
    say("widening those limits for the neighbouring branches' d's "
        f"(E-steps on at most {neighbours.SUBSAMPLE:,} columns)")
    factors = neighbours.widening(tree, data, lengths, spectrum_, rates, groups, fit.d, fit.root,
                                  [int(groups.group[node]) for node in nodes])
    for node in nodes:
        factor = factors[groups.group[node]]
        found[node] = neighbours.widened_limits(fit.d[groups.group[node]], *found[node], factor)
        covariances[node] = covariances[node] * np.outer(factor, factor)
    return covariances, found


def trend_df(groups: nonstationary.Groups) -> int:
    """df of trend: 19 per d. The root's free composition is not counted: the
    null's +F frequencies are the composition of the same data, so the root
    can only move where the null has already fitted (on simulated nulls it
    added about 10 to the LR, not 19, at 1,000 and at 3,000 columns)."""
    return FREE * groups.count


def _test(name: str, alternative: float, null: float, df: int) -> Test:
    lr = max(2.0 * (alternative - null), 0.0)
    return Test(name, lr, df, float(stats.chi2.sf(lr, df)))


def chi_square_warning(result: Result) -> str | None:
    """A line saying that the chi-square P values stand on sparse data, or None
    (bootstrap P, no tests, or enough substitutions per d)."""
    if result.per_branch is None or all(test.method != CHI_SQUARE for test in result.tests
                                        if test.name in ("trend", "shared")):
        return None
    per_d = float(result.mapped.substitutions().sum()) / (FREE * result.per_branch.groups.count)
    if per_d >= SPARSE:
        return None
    return (f"{per_d:.1f} expected substitutions per d (fewer than {SPARSE:g}): the chi-square "
            "P of trend and shared are too large on data this sparse (measured in "
            "docs/calibration.md); use --null-samples B for their P")


def unsettled_warning(result: Result) -> str | None:
    """A line saying how many limits of the foreground differences are
    given open because their search did not settle, or None."""
    if result.foreground is None or not result.foreground.profiled.unsettled:
        return None
    return (f"{result.foreground.profiled.unsettled} search(es) for the profile limits and P "
            f"of the foreground differences did not settle within {difference.BUDGET} "
            "E-steps: in foreground.tsv those limits are given open (-inf or inf) and those P "
            "left empty; a d held at the bound leaves the constant of its group free")


def foreground_nodes(tree: Tree, chosen: Sequence[str]) -> list[int]:
    """Nodes of --foreground: a branch's name, or species joined by commas
    for the stem of their smallest clade; a trailing + adds every branch of
    the clade below."""
    nodes: list[int] = []
    for text in chosen:
        below = text.endswith("+")
        name = text[:-1] if below else text
        if name in tree.names:
            node = tree.names.index(name)
        else:
            species = [part for part in name.split(",") if part]
            absent = [part for part in species if part not in tree.leaf_names()]
            if absent or not species:
                raise AsymError(f"--foreground {text}: {', '.join(absent) or name} is neither a "
                                "branch of branches.tsv nor a species of the tree")
            node = _smallest_clade(tree, set(species))
        if node == 0 or node in root_branches(tree):
            raise AsymError(f"--foreground {text}: a branch at the root cannot be foreground "
                            "(the two are one edge to a reversible model)")
        picked = [node] + (_descendants(tree, node) if below else [])
        nodes.extend(member for member in picked if member not in nodes)
    if len(nodes) >= len(tree.branches) - 2:
        raise AsymError("--foreground takes every branch off the root: no background is left")
    return nodes


def _smallest_clade(tree: Tree, species: set[str]) -> int:
    best = 0
    for node in tree.branches:
        below = set(tree.below(node))
        if species <= below and len(below) < len(tree.below(best)):
            best = node
    return best


def _descendants(tree: Tree, node: int) -> list[int]:
    found, stack = [], list(tree.children[node])
    while stack:
        current = stack.pop()
        found.append(current)
        stack.extend(tree.children[current])
    return sorted(found)
