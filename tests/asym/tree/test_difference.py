"""Profile limits and P of the foreground difference (d of one group of
branches minus another's) against a direct search (the values in
difference_direct.tsv, from difference_direct.py: read its docstring), the
paired M-step, and the open side of a d the data never bound."""

import csv
import pathlib

import numpy as np
import pytest
from test_nonstationary import exact_counts, pulled_on_a

from asym.tree import difference, limits, nonstationary

STORED = pathlib.Path(__file__).with_name("difference_direct.tsv")


def four_species(seed, count):
    """pulled_on_a on four species; with the groups of the test: A against
    the other non-root branches (B, C, D)."""
    tree, base, rates, _, data = pulled_on_a(seed, count,
                                             "((A:0.2,B:0.3):0.1,(C:0.25,D:0.15):0.1);")
    groups = nonstationary.Groups.labelled(
        tree, [1 if name == "A" else 0 for name in tree.names])
    return tree, base, rates, data, groups


def fitted_pair(seed, count):
    """The two-group fit of four_species and the pair (A's group, the other)."""
    tree, base, rates, data, groups = four_species(seed, count)
    fit = nonstationary.fit(tree, data, tree.lengths, base, rates, groups, tolerance=1e-10)
    pair = (int(groups.group[tree.names.index("A")]), int(groups.group[tree.names.index("B")]))
    return tree, base, rates, data, groups, fit, pair


def profiled(seed, count):
    tree, base, rates, data, groups, fit, pair = fitted_pair(seed, count)
    hessian, basis = limits.group_hessian(tree, data, tree.lengths, base, rates, groups, fit.d,
                                          fit.root, pair, mapped=(fit.counts, fit.times))
    found = difference.profile_difference(tree, data, tree.lengths, base, rates, groups, fit.d,
                                          fit.root, pair, hessian, basis,
                                          (fit.log_likelihood, fit.counts, fit.times))
    return fit, pair, found


def test_limits_and_p_are_those_of_a_direct_search():
    fit, pair, found = profiled(5, 1000)
    rows = list(csv.DictReader(open(STORED), delimiter="\t"))
    assert len(rows) == 6
    for row in rows:
        residue = int(row["residue"])
        conditional, full = float(row["conditional"]), float(row["full"])
        if row["what"] == "p":
            assert found.p[residue] == pytest.approx(conditional, rel=2e-3, abs=1e-6)
            # Re-fitting the root's d and composition as well can only raise P.
            assert full > conditional
        else:
            side = 1.0 if row["what"] == "upper" else -1.0
            limit = (found.upper if side > 0 else found.lower)[residue]
            assert limit == pytest.approx(conditional, abs=2e-3)
            assert side * (full - conditional) > 0
    estimate = fit.d[pair[0]] - fit.d[pair[1]]
    np.testing.assert_array_equal(found.estimate, estimate)
    assert np.all(found.lower < estimate) and np.all(estimate < found.upper)
    # Each point an E-step: a few per search, not an EM per point.
    assert found.evaluations < 400 and found.unsettled == 0


def test_the_paired_m_step_holds_the_difference():
    rng = np.random.default_rng(3)
    base, first, counts, times = exact_counts(rng)
    second = rng.normal(0, 1, 20)
    second -= second.mean()
    counts_second = times[:, None] * base.rates * np.exp((second[None, :] - second[:, None]) / 2)
    both = np.array([counts, counts_second]), np.array([times, times])
    truth = np.concatenate([first, second])
    for residue, shift in ((None, 0.0), (4, 0.0), (4, 1.0), (19, -2.0)):
        constraints = difference.Constraints.of(residue)
        value = first[4 if residue is None else residue] - second[
            4 if residue is None else residue] + shift
        found = difference.pair_m_step(base.rates, *both, np.zeros(40), constraints, value)
        assert abs(found[:20].sum()) < 1e-10 and abs(found[20:].sum()) < 1e-10
        if shift == 0.0:
            np.testing.assert_allclose(found, truth, atol=1e-8)
        else:
            assert found[residue] - found[20 + residue] == pytest.approx(value)
            assert not np.allclose(found, truth, atol=1e-3)


def test_a_difference_the_data_do_not_bound_has_an_open_side():
    """A hundred columns: the d of a residue on A's branch is held at the
    bound; the side of the difference toward it is open, and searches that
    do not settle within their budget give open limits and no P."""
    fit, pair, found = profiled(4, 100)
    first, second = fit.d[pair[0]], fit.d[pair[1]]
    held = np.abs(first) >= nonstationary.D_LIMIT - 1e-6
    assert held.any()
    assert np.all(np.isinf(found.lower[held & (first < 0)]))
    assert np.all(np.isinf(found.upper[held & (first > 0)]))
    estimate = first - second
    assert np.all(found.lower <= estimate + 1e-9) and np.all(found.upper >= estimate - 1e-9)
    given = np.isfinite(found.p)
    assert np.all((found.p[given] >= 0) & (found.p[given] <= 1))
    unbounded = np.sum(np.isinf(found.lower)) + np.sum(np.isinf(found.upper))
    assert 0 < found.unsettled <= unbounded + np.sum(~given)
    assert found.evaluations <= 61 * difference.BUDGET
