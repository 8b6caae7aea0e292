"""The likelihood, node marginals and fitted lengths and shape against
IQ-TREE 2.0.7 on a stored fixture (tests/data/tree: make.sh made IQ-TREE's
files; the tests read them and need no IQ-TREE)."""

import csv
import pathlib
import re

import numpy as np
import pytest

from asym.polarise import rate_models
from asym.tree import likelihood, newick, optimise, reading, sites

ROOT = pathlib.Path(__file__).resolve().parents[3]
FIXTURE = ROOT / "tests" / "data" / "tree"
# IQ-TREE's amino-acid order, as in its .state file.
IQTREE_ORDER = "ARNDCQEGHILKMFPSTWYV"
LETTERS = "ACDEFGHIKLMNPQRSTVWY"


def rooted(path):
    return newick.root_tree(newick.read(str(path)), ["platypus"], str(path))


def reported(path, what):
    return float(re.search(rf"{what}:\s*(\S+)", pathlib.Path(path).read_text()).group(1))


@pytest.fixture(scope="module")
def fixture():
    tree = rooted(FIXTURE / "fixed.treefile")
    genes = reading.read_genes([str(FIXTURE / "fixture.fasta")], None, reading.RowReader(),
                               None, None)
    (columns,) = reading.gene_matrices(genes, tree.leaf_names())
    found = sites.patterns([columns])
    frequencies = rate_models.empirical_frequencies(found.residue_counts())
    spectrum = likelihood.spectrum(rate_models.build("LG", frequencies).rates, frequencies)
    data = likelihood.Data(found.codes, found.weights)
    pattern_of_column = {tuple(row): number for number, row in enumerate(found.codes)}
    column_patterns = [pattern_of_column[tuple(column)] for column in columns.T]
    return tree, data, spectrum, column_patterns


def iqtree_marginals(path):
    lines = [line for line in open(path) if not line.startswith("#")]
    found = {}
    for row in csv.DictReader(lines, delimiter="\t"):
        found.setdefault(row["Node"], []).append([float(row[f"p_{letter}"]) for letter in LETTERS])
    return {node: np.array(rows) for node, rows in found.items()}


def test_log_likelihood_and_marginals_at_iqtrees_lengths_and_shape(fixture):
    tree, data, spectrum, column_patterns = fixture
    shape = reported(FIXTURE / "fixed.iqtree", "Gamma shape alpha")
    process = likelihood.reversible(spectrum, tree.size, likelihood.gamma_rates(shape, 4))
    result = likelihood.evaluate(tree, data, tree.lengths, process, marginals=True)
    assert result.log_likelihood == pytest.approx(
        reported(FIXTURE / "fixed.iqtree", "Log-likelihood of the tree"), abs=1e-3)
    theirs = iqtree_marginals(FIXTURE / "fixed.state")
    # IQ-TREE names its internal nodes Node1, Node2, ... in fixed.treefile;
    # the rooted tree keeps those labels.
    assert sorted(theirs) == sorted(name for name in tree.names if name.startswith("Node"))
    for name, probabilities in theirs.items():
        ours = result.marginals[tree.names.index(name)][column_patterns]
        # IQ-TREE prints five decimals.
        assert np.abs(ours - probabilities).max() < 1e-4, name


def splits(tree, lengths):
    return {frozenset(tree.below(node)): lengths[node] for node in tree.branches}


def test_fitted_lengths_and_shape_agree_with_iqtree(fixture):
    tree, data, spectrum, _ = fixture
    # Start from lengths of one tenth, far from the optimum.
    fit = optimise.fit(tree, data, spectrum, 4, lengths=np.full(tree.size, 0.1), shape=1.0)
    assert fit.converged
    assert fit.log_likelihood == pytest.approx(
        reported(FIXTURE / "fitted.iqtree", "Log-likelihood of the tree"), abs=1e-2)
    assert fit.shape == pytest.approx(reported(FIXTURE / "fitted.iqtree", "Gamma shape alpha"),
                                      rel=0.01)
    theirs_tree = rooted(FIXTURE / "fitted.treefile")
    theirs = splits(theirs_tree, theirs_tree.lengths)
    ours = splits(tree, fit.lengths)
    assert ours.keys() == theirs.keys()
    for split, length in ours.items():
        assert abs(length - theirs[split]) <= max(0.01 * theirs[split], 1e-4), sorted(split)


def test_the_gradient_is_the_slope_of_the_log_likelihood(fixture):
    tree, data, spectrum, _ = fixture
    process = likelihood.reversible(spectrum, tree.size, likelihood.gamma_rates(0.5, 4))
    lengths = tree.lengths.copy()
    result = likelihood.evaluate(tree, data, lengths, process, gradient=True)
    for node in (1, 5, tree.size - 1):
        step = 1e-6
        higher, lower = lengths.copy(), lengths.copy()
        higher[node] += step
        lower[node] -= step
        numeric = (likelihood.evaluate(tree, data, higher, process).log_likelihood
                   - likelihood.evaluate(tree, data, lower, process).log_likelihood) / (2 * step)
        assert result.gradient[node] == pytest.approx(numeric, rel=1e-5, abs=1e-4)
    # The slope by each category's rate, checked through the shape.
    step = 1e-5
    values = [likelihood.evaluate(tree, data, lengths, likelihood.reversible(
        spectrum, tree.size, likelihood.gamma_rates(shape, 4))).log_likelihood
        for shape in (0.5 + step, 0.5 - step)]
    moved = (likelihood.gamma_rates(0.5 + step, 4) - likelihood.gamma_rates(0.5 - step, 4))
    assert np.dot(result.rate_slopes, moved) / (2 * step) == pytest.approx(
        (values[0] - values[1]) / (2 * step), rel=1e-5)


def test_gamma_category_means_match_iqtree():
    text = (FIXTURE / "fixed.iqtree").read_text()
    table = text[text.index("Category  Relative_rate"):].splitlines()[1:5]
    theirs = [float(line.split()[1]) for line in table]
    rates = likelihood.gamma_rates(reported(FIXTURE / "fixed.iqtree", "Gamma shape alpha"), 4)
    assert rates.mean() == pytest.approx(1.0)
    # IQ-TREE prints four decimals.
    np.testing.assert_allclose(rates, theirs, atol=5e-5)
