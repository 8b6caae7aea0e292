"""Profile limits of a branch's d against a direct search (the values in
profile_direct.tsv, from profile_direct.py: read its docstring; the full
profile's column is filled where that slow search finished), and their
open sides."""

import csv
import pathlib

import numpy as np
import pytest
from test_nonstationary import exact_counts, pulled_on_a

from asym.tree import limits, nonstationary, profile

STORED = pathlib.Path(__file__).with_name("profile_direct.tsv")


@pytest.fixture(scope="module")
def pulled():
    tree, base, rates, groups, data = pulled_on_a(5, 1000)
    fit = nonstationary.fit(tree, data, tree.lengths, base, rates, groups, tolerance=1e-10)
    return tree, base, rates, groups, data, fit


def branch_a_limits(pulled):
    tree, base, rates, groups, data, fit = pulled
    node = tree.names.index("A")
    covariance = limits.branch_covariances(tree, data, tree.lengths, base, rates, groups, fit.d,
                                           fit.root, [node])[node]
    se, wald_lower, wald_upper = limits.wald(fit.d[groups.group[node]], covariance)
    lower, upper = profile.branch_limits(tree, data, tree.lengths, base, rates, groups, fit.d,
                                         fit.root, node)
    return lower, upper, wald_lower, wald_upper


def test_limits_are_those_of_a_direct_search(pulled):
    lower, upper, wald_lower, wald_upper = branch_a_limits(pulled)
    rows = list(csv.DictReader(open(STORED), delimiter="\t"))
    assert len(rows) == 4
    for row in rows:
        found = (upper if row["side"] == "+1" else lower)[int(row["residue"])]
        assert found == pytest.approx(float(row["conditional"]), abs=2e-3)
        # Re-fitting the other branches' d's and the root as well can only widen the
        # interval: the profile held on the rest is the narrower one.
        side = 1.0 if row["side"] == "+1" else -1.0
        if row["full"]:
            assert side * (float(row["full"]) - found) > 0.05
    # The profile is not the Wald interval, but close to it on 1,000 columns.
    assert np.all(lower < upper)
    np.testing.assert_allclose(lower, wald_lower, atol=0.1)
    np.testing.assert_allclose(upper, wald_upper, atol=0.1)
    assert not np.allclose(lower, wald_lower, atol=1e-3)


def test_the_m_step_holds_one_d_and_finds_the_maximum_elsewhere():
    rng = np.random.default_rng(1)
    base, d, counts, times = exact_counts(rng)
    # Held at its own optimum, the rest returns to the truth.
    found = nonstationary.m_step(counts, times, base.rates, np.zeros(20), (4, d[4]))
    np.testing.assert_allclose(found, d, atol=1e-8)
    moved = nonstationary.m_step(counts, times, base.rates, np.zeros(20), (4, d[4] + 1.0))
    assert moved[4] == pytest.approx(d[4] + 1.0) and abs(moved.sum()) < 1e-10
    # Held away from it, the likelihood is lower by the profile's fall.
    off = 1.0 - np.eye(20)
    exposure = times[:, None] * base.rates * off
    best = nonstationary.poisson_terms(found, counts * off, exposure)[0]
    assert nonstationary.poisson_terms(moved, counts * off, exposure)[0] < best - 0.1


def test_a_residue_the_branch_never_reaches_has_an_open_side():
    """Twenty columns: every residue's d is barely bounded, one held at the
    bound; its side toward the bound is open."""
    tree, base, rates, groups, data = pulled_on_a(11, 20)
    fit = nonstationary.fit(tree, data, tree.lengths, base, rates, groups, tolerance=1e-8)
    node = tree.names.index("A")
    d = fit.d[groups.group[node]]
    lower, upper = profile.branch_limits(tree, data, tree.lengths, base, rates, groups, fit.d,
                                         fit.root, node)
    assert np.isinf(lower).any() or np.isinf(upper).any()
    assert np.all(lower <= d + 1e-9) and np.all(upper >= d - 1e-9)
    held = np.abs(d) >= nonstationary.D_LIMIT - 1e-6
    assert np.all(np.isinf(lower[held & (d < 0)])) and np.all(np.isinf(upper[held & (d > 0)]))
