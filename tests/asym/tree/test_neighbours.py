"""The widening of a branch's limits of d for its neighbours: who the
neighbours are, the Hessian's blocks from coloured E-steps against the
whole Hessian, the widened limits against the full profile of a direct
search (profile_direct.tsv, from profile_direct.py), and the subsample."""

import csv
import pathlib

import numpy as np
import pytest
from test_nonstationary import pulled_on_a

from asym.tree import analysis, limits, neighbours, newick, nonstationary, profile

STORED = pathlib.Path(__file__).with_name("profile_direct.tsv")
MAMMALS = ("((((A:1,B:1)n3:1,(C:1,(D:1,E:1)n5:1)n4:1)n2:1,(F:1,G:1)n6:1)n1:1,"
           "(H:1,(I:1,J:1)n8:1)n7:1);")


@pytest.fixture(scope="module")
def pulled():
    tree, base, rates, groups, data = pulled_on_a(5, 1000)
    fit = nonstationary.fit(tree, data, tree.lengths, base, rates, groups, tolerance=1e-10)
    return tree, base, rates, groups, data, fit


def test_neighbours_meet_at_either_end_and_no_colour_holds_two_within_reach():
    tree = newick.root_tree(newick.parse(MAMMALS, "t"), None, "t")
    groups = nonstationary.Groups.per_branch(tree)
    adjacent = neighbours.adjacent_groups(tree, groups)
    name = {int(groups.group[node]): tree.names[node] for node in tree.branches}
    named = {name[g]: {name[h] for h in adjacent[g]} for g in name}
    # The root's edge is one group, named here by the last of its two branches (n7).
    assert named["n3"] == {"A", "B", "n4", "n2"}
    assert named["D"] == {"E", "n5"}
    assert named["n2"] == {"n3", "n4", "n6", "n7"}
    assert named["n7"] == {"n2", "n6", "H", "n8"}
    colour = neighbours.colouring(adjacent)
    for g in range(len(adjacent)):
        for h in range(len(adjacent)):
            if g != h and colour[g] == colour[h]:
                assert h not in adjacent[g] and not adjacent[g] & adjacent[h]


def test_blocks_from_coloured_e_steps_are_those_of_the_whole_hessian(pulled):
    """Three species: every parameter its own colour, so every block is
    measured alone, as the whole Hessian's columns are."""
    tree, base, rates, groups, data, fit = pulled
    adjacent = neighbours.adjacent_groups(tree, groups)
    blocks = neighbours.adjacent_hessian(tree, data, tree.lengths, base, rates, groups, fit.d,
                                         fit.root, adjacent)
    whole, _ = limits.group_hessian(tree, data, tree.lengths, base, rates, groups, fit.d,
                                    fit.root, list(range(groups.count)))
    whole = (whole + whole.T) / 2.0
    for g in range(groups.count):
        for h in range(groups.count):
            np.testing.assert_allclose(blocks[(g, h)], whole[19 * g:19 * g + 19,
                                                             19 * h:19 * h + 19],
                                       rtol=1e-6, atol=1e-6 * np.abs(whole).max())


def test_widened_limits_come_closer_to_the_full_profile(pulled):
    """On three species the full profile (a direct search re-fitting every
    d and the root's composition) lies beyond the held limits; the widened
    ones lie between, on every side at least a third of the way."""
    tree, base, rates, groups, data, fit = pulled
    node = tree.names.index("A")
    held = profile.branch_limits(tree, data, tree.lengths, base, rates, groups, fit.d,
                                 fit.root, node)
    _, widened = analysis.branch_d_limits(tree, data, tree.lengths, base, rates, groups, fit,
                                          [node], say=lambda _: None)
    for row in csv.DictReader(open(STORED), delimiter="\t"):
        side = 1 if row["side"] == "+1" else 0
        residue, full = int(row["residue"]), float(row["full"])
        moved = widened[node][side][residue] - held[side][residue]
        assert 1 / 3 < moved / (full - held[side][residue]) < 1


def test_blocks_that_leave_a_d_unbounded_are_taken_again_one_group_at_a_time(pulled,
                                                                               monkeypatch):
    tree, base, rates, groups, data, fit = pulled
    every = range(groups.count)
    found = neighbours.widening(tree, data, tree.lengths, base, rates, groups, fit.d, fit.root,
                                every)
    assert np.all(found >= 1.0) and np.all(np.isfinite(found))
    measured = neighbours.adjacent_hessian

    def swamped(*args, **kwargs):
        # What groups moved beside a neighbour add, made to outweigh everything.
        blocks = measured(*args, **kwargs)
        return {key: block * (100.0 if key[0] != key[1] else 1.0) for key, block in blocks.items()}

    monkeypatch.setattr(neighbours, "adjacent_hessian", swamped)
    again = neighbours.widening(tree, data, tree.lengths, base, rates, groups, fit.d, fit.root,
                                every)
    np.testing.assert_allclose(again, found, rtol=1e-6)


@pytest.mark.parametrize("lower, upper, factor, expected", [
    (-1.0, 2.0, 1.5, (-1.5, 3.0)),
    (-np.inf, 2.0, 2.0, (-np.inf, 4.0)),
    (-1.0, 2.0, np.inf, (-np.inf, np.inf)),
    (-1.0, 2.0, 1.0, (-1.0, 2.0)),
])
def test_a_limit_moves_from_the_estimate_by_its_factor(lower, upper, factor, expected):
    found = neighbours.widened_limits(np.zeros(1), np.array([lower]), np.array([upper]),
                                      np.array([factor]))
    assert (found[0][0], found[1][0]) == expected


def test_the_subsample_draws_columns_without_replacement_and_the_same_each_time(pulled):
    data = pulled[4]
    assert neighbours.subsample(data, 1000) is data
    drawn = neighbours.subsample(data, 300)
    again = neighbours.subsample(data, 300)
    assert drawn.weights.sum() == 300 and np.array_equal(drawn.weights, again.weights)
    rows = {row.tobytes(): weight for row, weight in zip(data.codes, data.weights)}
    assert all(weight <= rows[row.tobytes()] for row, weight in zip(drawn.codes, drawn.weights))
