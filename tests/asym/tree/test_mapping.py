"""Expected counts per branch against two second computations: Van Loan's
block exponential with the internal states enumerated, and the
outgroup triplet of `asym pairs --polarise ml`."""

import itertools
import pathlib

import numpy as np
import pytest
from scipy import linalg

from asym.polarise import ancestors as polarise, rate_models
from asym.runtime import parallel
from asym.tree import analysis, likelihood, mapping, newick, optimise, reading, sites

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"


def lg(seed):
    frequencies = np.random.default_rng(seed).dirichlet(np.full(20, 5.0))
    return likelihood.spectrum(rate_models.build("LG", frequencies).rates, frequencies)


def van_loan(rate_matrix, time):
    """E[N_ab, end j | start i] for every a != b: (20, 20, 20, 20) indexed
    [a, b, i, j], from expm([[Q, Q_ab E_ab], [0, Q]] t) (Van Loan 1978)."""
    found = np.zeros((20, 20, 20, 20))
    block = np.zeros((40, 40))
    block[:20, :20] = block[20:, 20:] = rate_matrix
    for a, b in itertools.permutations(range(20), 2):
        block[:20, 20:] = 0.0
        block[a, 20 + b] = rate_matrix[a, b]
        found[a, b] = linalg.expm(block * time)[:20, 20:]
    return found


def test_counts_agree_with_the_block_exponential_on_a_small_tree():
    # root -> (n1 -> A, B), (n2 -> C, D): three internal states to enumerate.
    tree = newick.root_tree(newick.parse("((A:0.1,B:0.3):0.2,(C:0.15,D:0.05):0.25);", "t"),
                            None, "t")
    spectrum = lg(1)
    rates = likelihood.gamma_rates(0.7, 2)
    process = likelihood.reversible(spectrum, tree.size, rates)
    states = sites.byte_states()
    columns = ["AAAA", "ACAW", "LIJV", "K-KR", "BDNE", "MMZQ", "FYWH", "ST?T"]
    codes = np.array([[states[ord(letter)] for letter in column] for column in columns],
                     dtype=np.uint8)
    weights = np.arange(1.0, len(columns) + 1)
    ours = mapping.map_tree(tree, likelihood.Data(codes, weights), tree.lengths, process)

    names = tree.names
    n1, n2 = names.index("n1"), names.index("n2")
    leaf_nodes = {name: names.index(name) for name in "ABCD"}
    events = {(node, k): van_loan(spectrum.rates * rate, tree.lengths[node])
              for node in tree.branches for k, rate in enumerate(rates)}
    expected = np.zeros((tree.size, 20, 20))
    total_log = 0.0
    for column, weight in zip(codes, weights):
        tips = dict(zip(tree.leaf_names(), sites.TIPS[column]))
        column_counts = np.zeros((tree.size, 20, 20))
        column_likelihood = 0.0
        for k, rate in enumerate(rates):
            P = {node: spectrum.transitions(np.array([tree.lengths[node] * rate]))[0]
                 for node in tree.branches}
            leaf = {name: P[leaf_nodes[name]] @ tips[name] for name in "ABCD"}
            below = {n1: leaf["A"] * leaf["B"], n2: leaf["C"] * leaf["D"]}
            # Every internal state enumerated: joint[root, n1, n2].
            joint = (spectrum.stationary[:, None, None] * (P[n1] * below[n1])[:, :, None]
                     * (P[n2] * below[n2])[:, None, :])
            column_likelihood += joint.sum() / len(rates)
            # P(data without the branch, state above = i, state below = j).
            pairs = {}
            for node, other in ((n1, n2), (n2, n1)):
                pairs[node] = (spectrum.stationary * (P[other] @ below[other]))[:, None] \
                    * below[node][None, :]
            for name, node in leaf_nodes.items():
                summed = (0, 2) if name in "AB" else (0, 1)
                parent = joint.sum(axis=summed) / leaf[name]
                pairs[node] = parent[:, None] * tips[name][None, :]
            for node, pair in pairs.items():
                column_counts[node] += np.einsum("ij,abij->ab", pair,
                                                 events[(node, k)]) / len(rates)
                # The diagonal: P(above = a, below = a).
                column_counts[node][np.diag_indices(20)] += np.diag(pair * P[node]) / len(rates)
        expected += weight * column_counts / column_likelihood
        total_log += weight * np.log(column_likelihood)
    for node in tree.branches:
        np.testing.assert_allclose(ours.counts[node], expected[node], rtol=1e-6, atol=1e-12)
    assert ours.log_likelihood == pytest.approx(total_log, rel=1e-12)


def test_three_species_agree_with_the_outgroup_triplet():
    """On three species without gamma, the tree's fit is the star fit of
    `asym pairs --outgroup --polarise ml`, and a lineage branch's counts are
    sum_ix C_ix E[N_ab | i, x, t] from that command's counts C of (ancestor,
    descendant) pairs."""
    tree = newick.root_tree(newick.parse("(outgroup,sp1,sp2);", "t"), ["outgroup"], "t")
    genes = reading.read_genes([str(DATA / "iqtree_triplet" / "triplet.fasta")], None,
                               reading.RowReader(), None, None)
    found = sites.patterns(reading.gene_matrices(genes, tree.leaf_names()))
    records = {name: bytes(genes.rows[0][name]) for name in ("outgroup", "sp1", "sp2")}
    frequencies = rate_models.empirical_frequencies(found.residue_counts())
    model = rate_models.build("LG", frequencies)
    spectrum = likelihood.spectrum(model.rates, frequencies)
    data = likelihood.Data(found.codes, found.weights)
    fit = optimise.fit(tree, data, spectrum, 1)

    # State codes are the amino acids' positions in the programs' order.
    triples = np.array([400 * o + 20 * x + y for o, x, y in
                        zip(records["outgroup"], records["sp1"], records["sp2"])])
    counts = np.bincount(triples, minlength=polarise.PATTERNS)
    star = polarise.fit_star(model, counts)
    outgroup, sp1, sp2 = (tree.names.index(name) for name in ("outgroup", "sp1", "sp2"))
    n1 = tree.names.index("n1")
    ours = [fit.lengths[outgroup] + fit.lengths[n1], fit.lengths[sp1], fit.lengths[sp2]]
    np.testing.assert_allclose(ours, star.lengths, rtol=1e-4)
    assert fit.log_likelihood == pytest.approx(star.log_likelihood, abs=1e-6)

    mapped = mapping.map_tree(tree, data, fit.lengths, likelihood.reversible(
        spectrum, tree.size, np.ones(1)))
    patterns = np.flatnonzero(counts)
    ancestors = polarise.posterior(model, ours, patterns)
    for node, leaf in ((sp1, polarise.SP1), (sp2, polarise.SP2)):
        # C: the lineage's (ancestor, descendant) pairs, weighted by the posterior.
        pairs = np.zeros((20, 20))
        for row, code in enumerate(patterns):
            pairs[:, leaf[code]] += counts[code] * ancestors[row]
        events = van_loan(spectrum.rates, fit.lengths[node])
        P = spectrum.transitions(np.array([fit.lengths[node]]))[0]
        expected = np.einsum("ix,abix->ab", pairs / P, events)
        expected[np.diag_indices(20)] = np.diag(pairs)
        np.testing.assert_allclose(mapped.counts[node], expected, rtol=1e-6, atol=1e-10)


@pytest.mark.parametrize("native", [True, False], ids=["gene by gene", "numpy"])
def test_counts_per_gene_add_up_to_the_counts_of_all_genes(native, monkeypatch):
    if not native:
        monkeypatch.setattr(likelihood, "NATIVE", None)
    tree = newick.root_tree(newick.parse("((A:0.1,B:0.3):0.2,(C:0.15,D:0.05):0.25);", "t"),
                            None, "t")
    rng = np.random.default_rng(3)
    genes = [rng.integers(0, sites.STATES, size=(4, length)).astype(np.uint8)
             for length in (30, 1, 45)]
    found = sites.patterns(genes)
    data = likelihood.Data(found.codes, found.weights)
    process = likelihood.reversible(lg(2), tree.size, likelihood.gamma_rates(0.5, 4))
    whole = mapping.map_tree(tree, data, tree.lengths, process)
    per_gene, = mapping.map_genes(tree, data, found.by_gene, tree.lengths, [process])
    np.testing.assert_allclose(per_gene.sum(axis=0), whole.counts, rtol=1e-10, atol=1e-12)
    # A gene alone is mapped as the gene's columns alone are.
    alone = sites.patterns(genes[2:])
    single = mapping.map_tree(tree, likelihood.Data(alone.codes, alone.weights), tree.lengths,
                              process)
    np.testing.assert_allclose(per_gene[2], single.counts, rtol=1e-10, atol=1e-12)
    # A chunk of one gene at a time, the chunks shared among one worker or two.
    chunked = []
    for workers in (1, 2):
        monkeypatch.setattr(parallel, "_worker_limit", workers)
        chunked.append(analysis.map_genes(tree, data, found, tree.lengths, [process], 0, 3, 1)[0])
    assert np.array_equal(chunked[0], chunked[1])
    np.testing.assert_allclose(chunked[0], per_gene, rtol=1e-10, atol=1e-12)
