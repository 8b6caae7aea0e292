"""The C++ sweeps of the tree likelihood (asym_native), over patterns and
over classes of patterns, against the NumPy sweeps, on a small tree with a
polytomy of three inner branches and a leaf (the sweep back up over
classes sets aside the adjoints of all but one), gamma categories,
ambiguous and missing residues, a rate matrix of its own on every branch
(the directional model) and patterns shared among genes; and one branch's
held likelihood, its classes against the patterns one by one."""

import numpy as np
import pytest
from scipy import sparse

from asym.alphabet import SIZE
from asym.polarise import rate_models
from asym.tree import branch, likelihood, newick, sites

pytestmark = pytest.mark.skipif(likelihood.NATIVE is None, reason="asym_native is not built")

# More patterns than one block of the C++ sweeps, so that blocks are added up.
PATTERNS = 3 * likelihood.NATIVE_BLOCK + 17
GENES = 5
OUTPUTS = ("site_log_likelihoods", "gradient", "rate_slopes", "sums", "gene_sums", "root_states")


# Residues drawn from all twenty, or from three: then most classes below
# a node hold many patterns.
@pytest.fixture(scope="module", params=[SIZE, 3], ids=["twenty", "three"])
def case(request):
    rng = np.random.default_rng(20261217)
    tree = newick.root_tree(newick.parse(
        "(((a:0.1,b:0.25):0.05,c:0.05,(g:0.2,h:0.1):0.1,(i:0.3,j:0.02):0.02):0.1,"
        "(d:0.3,(e:0.02,f:0.6):0.05):0.2);", "test"), None, "test")
    codes = rng.integers(0, request.param, (PATTERNS, len(tree.leaves)))
    odd = rng.random(codes.shape) < 0.15
    codes[odd] = rng.integers(SIZE, sites.STATES, int(odd.sum()))  # B, Z, J and missing
    codes[0] = sites.MISSING
    data = likelihood.Data(codes.astype(np.uint8), rng.integers(1, 4, PATTERNS).astype(float))
    # Each pattern in one to three genes, with counts of their own.
    owners = [rng.choice(GENES, rng.integers(1, 4), replace=False) for _ in range(PATTERNS)]
    rows = np.concatenate(owners)
    columns = np.repeat(np.arange(PATTERNS), [len(genes) for genes in owners])
    by_gene = sparse.csr_matrix((rng.integers(1, 3, len(rows)).astype(float), (rows, columns)),
                                shape=(GENES, PATTERNS))
    spectra = []
    for _ in range(tree.size):
        pi = rng.dirichlet(np.full(SIZE, 5.0))
        spectra.append(likelihood.spectrum(rate_models.build("LG", pi).rates, pi))
    process = likelihood.Process(spectra, rng.dirichlet(np.full(SIZE, 5.0)),
                                 likelihood.gamma_rates(0.7, 4))
    return tree, data, process, by_gene


def run(case, genes=True, **options):
    """With the sums per gene the C++ sweeps go pattern by pattern, without
    them class by class."""
    tree, data, process, by_gene = case
    return likelihood.evaluate(tree, data, tree.lengths, process, gradient=True, sums=True,
                               gene_matrix=by_gene if genes else None, **options)


def outputs(genes):
    return OUTPUTS if genes else tuple(name for name in OUTPUTS if name != "gene_sums")


@pytest.mark.parametrize("genes", [True, False], ids=["patterns", "classes"])
def test_every_output_agrees_with_the_numpy_sweeps(case, genes, monkeypatch):
    native = run(case, genes)
    monkeypatch.setattr(likelihood, "NATIVE", None)
    reference = run(case, genes)
    assert native.log_likelihood == pytest.approx(reference.log_likelihood, rel=1e-12)
    for name in outputs(genes):
        ours, theirs = getattr(native, name), getattr(reference, name)
        assert np.abs(theirs).max() > 0, name
        np.testing.assert_allclose(ours, theirs, rtol=1e-10, atol=1e-12 * np.abs(theirs).max(),
                                   err_msg=name)


@pytest.mark.parametrize("genes", [True, False], ids=["patterns", "classes"])
def test_the_numbers_do_not_depend_on_the_threads(case, genes):
    one, two = run(case, genes, threads=1), run(case, genes, threads=2)
    assert one.log_likelihood == two.log_likelihood
    for name in outputs(genes):
        assert np.array_equal(getattr(one, name), getattr(two, name)), name


@pytest.mark.parametrize("native", [True, False], ids=["classes", "numpy"])
def test_a_branch_held_by_classes_is_the_branch_pattern_by_pattern(case, native, monkeypatch):
    """The held likelihood of a leaf's branch, of an inner branch and of a
    branch at the root (lifted per class of the end with fewer classes,
    either end; or without the C++ sweeps, from every pattern's partials)
    against the partials of every pattern from the NumPy sweep; at
    matrices moved from those of the pass."""
    tree, data, process, _ = case
    if not native:
        monkeypatch.setattr(likelihood, "NATIVE", None)
    nodes = [tree.names.index("a"), tree.children[0][1], tree.children[0][0]]
    held = dict(branch.branch_likelihoods(tree, data, tree.lengths, process.spectra[1],
                                          process, nodes))
    if native and data.codes[data.codes < SIZE].max() >= 3:
        # Twenty residues: the inner branch has more classes below than outside.
        assert {held[node].flipped for node in nodes} == {False, True}
    moved = likelihood.Process(process.spectra[::-1], process.root, process.rates)
    for node in nodes:
        kept = []

        def visit(at, outside, down, coefficient):
            if at == node:
                kept.append((outside, np.array(down), coefficient))

        likelihood.evaluate(tree, data, tree.lengths, process, visit=visit)
        outside, down, coefficient = (np.concatenate(part, axis=-2 if number < 2 else 0)
                                      for number, part in enumerate(zip(*kept)))
        current = likelihood.transitions(tree, tree.lengths, process)[node]
        matrices = np.array([current, likelihood.transitions(tree, tree.lengths, moved)[node]])
        logs, sums = held[node].sums(matrices)
        weight = 1.0 / len(process.rates)
        here, there = (weight * np.einsum("kpa,kpa->p", outside,
                                          down @ np.transpose(matrix, (0, 2, 1)))
                       for matrix in matrices)
        # The held log-likelihood is known up to a constant: its change is exact.
        assert logs[1] - logs[0] == pytest.approx(data.weights @ np.log(there / here), rel=1e-10)
        expected = np.transpose(outside * (data.weights / there)[None, :, None], (0, 2, 1)) @ down
        np.testing.assert_allclose(sums[1], expected, rtol=1e-10, atol=1e-14 * expected.max())
        # Eleven sets in one pass (in chunks of eight, four side by side, the rest one by
        # one): each set's numbers to the bit as in a pass of its own.
        batch = np.array([matrices[number % 2] for number in range(11)])
        batch_logs, batch_sums = held[node].sums(batch)
        for number in range(11):
            alone_logs, alone_sums = held[node].sums(batch[number:number + 1])
            assert batch_logs[number] == alone_logs[0]
            assert np.array_equal(batch_sums[number], alone_sums[0])


def test_the_likelihood_alone_and_a_bad_code():
    tree = newick.root_tree(newick.parse("(a:0.1,(b:0.2,c:0.3):0.1);", "test"), None, "test")
    pi = np.full(SIZE, 1.0 / SIZE)
    process = likelihood.reversible(likelihood.spectrum(rate_models.build("LG", pi).rates, pi),
                                    tree.size, np.ones(1))
    data = likelihood.Data(np.array([[0, 0, 0], [sites.MISSING] * 3], dtype=np.uint8),
                           np.ones(2))
    result = likelihood.evaluate(tree, data, tree.lengths, process)
    assert result.root_states is None and result.sums is None
    # All missing: the likelihood is 1.
    assert result.site_log_likelihoods[1] == pytest.approx(0.0, abs=1e-12)
    with pytest.raises(ValueError, match="state code 24"):
        likelihood.evaluate(tree, likelihood.Data(np.full((1, 3), 24, np.uint8), np.ones(1)),
                            tree.lengths, process)


def test_one_branch_at_other_matrices_agrees_with_numpy_on_any_threads(case, monkeypatch):
    """A leaf's branch: below per class of its state code, outside per pattern."""
    tree, data, process, _ = case
    rng = np.random.default_rng(5)
    categories = len(process.rates)
    outside = rng.random((PATTERNS, categories, SIZE))
    codes, class_of = np.unique(data.codes[:, 0], return_inverse=True)
    order = np.argsort(class_of, kind="stable")
    down = np.ascontiguousarray(np.repeat(sites.TIPS[codes][:, None, :], categories, axis=1))
    arguments = (outside, down, class_of[order], data.weights[order])
    matrices = likelihood.transitions(tree, tree.lengths, process)[1:4]
    one = likelihood.branch_sums(*arguments, matrices, threads=1)
    two = likelihood.branch_sums(*arguments, matrices, threads=2)
    monkeypatch.setattr(likelihood, "NATIVE", None)
    reference = likelihood.branch_sums(*arguments, matrices)
    for ours, again, theirs in zip(one, two, reference):
        assert np.array_equal(ours, again)
        np.testing.assert_allclose(ours, theirs, rtol=1e-10)
