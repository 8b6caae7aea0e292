"""Reading, pruning, rooting and naming the species tree."""

import numpy as np
import pytest

from asym.errors import AsymError
from asym.tree import newick

UNROOTED = "((A_1:0.1,B:0.2)ab:0.3,(C:0.1,D:0.2):0.4,E:0.5);"


def rooted(text, outgroup=None):
    return newick.root_tree(newick.parse(text, "t.nwk"), outgroup, "t.nwk")


def test_outgroup_roots_on_the_middle_of_its_stem_and_names_the_nodes():
    tree = rooted(UNROOTED, ["C", "D"])
    assert tree.names == ["root", "n1", "ab", "A_1", "B", "E", "n2", "C", "D"]
    assert list(tree.parent) == [-1, 0, 1, 2, 2, 1, 0, 6, 6]
    # The stem of (C, D), 0.4, split in half between the two root branches.
    np.testing.assert_allclose(tree.lengths, [0, 0.2, 0.3, 0.1, 0.2, 0.5, 0.2, 0.1, 0.2])
    assert tree.root_share == 0.5
    assert tree.below(1) == ["A_1", "B", "E"]
    assert newick.newick(tree, tree.lengths) == \
        "(((A_1:0.1,B:0.2)ab:0.3,E:0.5)n1:0.2,(C:0.1,D:0.2)n2:0.2)root;\n"


def test_a_rooted_tree_is_taken_as_it_is_and_can_be_rerooted():
    text = "((A:0.1,B:0.2):0.3,(C:0.1,D:0.2):0.1);"
    tree = rooted(text)
    assert tree.names == ["root", "n1", "A", "B", "n2", "C", "D"]
    assert tree.root_share == pytest.approx(0.75)
    np.testing.assert_allclose(tree.lengths[[1, 4]], [0.3, 0.1])
    again = rooted(text, ["A"])
    assert [again.names[child] for child in again.children[0]] == ["n1", "A"]
    np.testing.assert_allclose(again.lengths[again.names.index("A")], 0.05)
    assert sorted(again.below(again.children[0][0])) == ["B", "C", "D"]


def test_pruning_joins_the_branches_around_a_dropped_leaf():
    pruned = newick.prune(newick.parse(UNROOTED, "t.nwk"), {"A_1", "C", "D", "E"})
    tree = newick.root_tree(pruned, ["E"], "t.nwk")
    assert sorted(tree.leaf_names()) == ["A_1", "C", "D", "E"]
    # A_1's branch takes that of its lost parent: 0.1 + 0.3.
    assert tree.lengths[tree.names.index("A_1")] == pytest.approx(0.4)


@pytest.mark.parametrize("text, outgroup, message", [
    ("((A,B),(C,D)", None, "not a Newick tree (it does not end with ';')"),
    ("((A,B);C);", None, "not a readable Newick tree"),
    ("", None, "empty"),
    ("(A,B);", None, "a tree of 2 leaves"),
    ("((A,B),(A,C));", None, "leaves named more than once: A"),
    ("(A,B,C,D);", None, "the tree is unrooted"),
    (UNROOTED, ["A_1", "C"], "not a clade of the tree"),
    (UNROOTED, ["F"], "F: not a leaf of the tree"),
    ("((A,B)n1,(C,D)n1);", None, "nodes share the names n1"),
])
def test_refusals(text, outgroup, message):
    with pytest.raises(AsymError) as refused:
        rooted(text, outgroup)
    assert message in str(refused.value)
    assert "\n" not in str(refused.value)
