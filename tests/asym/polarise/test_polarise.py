"""asym pairs --outgroup: the parsimony rule, the ML posterior and branch
lengths against IQ-TREE, the per-lineage files, real-valued counts through
asym fit, and the refusals."""

import csv
import pathlib
import re
import shutil
import subprocess

import numpy as np
import pytest

from asym.alphabet import AMINO_ACIDS, INDEX
from asym.cli import main
from asym.formats import counts
from asym.polarise import ancestors, lineage_null, rate_models, triplet_simulation
from scipy import sparse

ROOT = pathlib.Path(__file__).resolve().parents[3]
IQTREE = ROOT / "tests" / "data" / "iqtree_triplet"
NAMES = ("outgroup", "sp1", "sp2")


def read_fasta(path):
    records, name = {}, None
    for line in pathlib.Path(path).read_text().splitlines():
        if line.startswith(">"):
            name = line[1:].split()[0]
            records[name] = ""
        else:
            records[name] += line.strip()
    return records


def pattern_codes(records):
    o, x, y = (records[name] for name in NAMES)
    return np.array([400 * INDEX[a] + 20 * INDEX[b] + INDEX[c] for a, b, c in zip(o, x, y)])


def newick_lengths(path):
    text = pathlib.Path(path).read_text()
    return np.array([float(re.search(rf"{name}:([0-9.eE+-]+)", text).group(1)) for name in NAMES])


def iqtree_posterior(path):
    lines = [line for line in open(path) if not line.startswith("#")]
    rows = list(csv.DictReader(lines, delimiter="\t"))
    assert {row["Node"] for row in rows} == {"Node1"}
    return np.array([[float(row[f"p_{letter}"]) for letter in AMINO_ACIDS] for row in rows])


def lg_model(records):
    residues = np.bincount([INDEX[letter] for name in NAMES for letter in records[name]],
                           minlength=20)
    return rate_models.build("LG", rate_models.empirical_frequencies(residues))


def run_pairs(tmp_path, alignment_text, *options, name="g.fasta"):
    tmp_path.mkdir(parents=True, exist_ok=True)
    source = tmp_path / name
    source.write_text(alignment_text)
    out = tmp_path / "out" / "p.txt"
    out.parent.mkdir(exist_ok=True)
    status = main(["pairs", "--sp1", "^sp1", "--sp2", "^sp2", "--outgroup", "^out",
                   "--out", str(out), *options, str(source)])
    return status, out.parent


def table(path):
    return list(csv.DictReader(open(path), delimiter="\t"))


# (outgroup, sp. 1, sp. 2) -> ancestor, or None for an unpolarised column.
PARSIMONY_CASES = [
    ("AAA", "A"),   # nothing changed
    ("CAA", "A"),   # x = y: the ancestor whatever the outgroup holds
    ("AAC", "A"),   # o = x != y: the change A -> C on lineage 2
    ("CAC", "C"),   # o = y != x: the change C -> A on lineage 1
    ("WAC", None),  # all three differ
]


@pytest.mark.parametrize("triple, ancestor", PARSIMONY_CASES)
def test_the_parsimony_rule(triple, ancestor):
    code = 400 * INDEX[triple[0]] + 20 * INDEX[triple[1]] + INDEX[triple[2]]
    expected = -1 if ancestor is None else INDEX[ancestor]
    assert ancestors.PARSIMONY[code] == expected
    assert ancestors.UNPOLARISED[code] == (ancestor is None)


def test_parsimony_files_for_each_lineage(tmp_path, run_asym):
    # Columns: the five cases above in their order, then a gap, an X and a
    # lower-case letter (read as upper case).
    outgroup, sp1, sp2 = "ACACW-AM", "AAAAAAXl", "AACCCAAL"
    text = f">out_1\n{outgroup}\n>sp1_1\n{sp1}\n>sp2_1\n{sp2}\n"
    status, folder = run_pairs(tmp_path, text, "--polarise", "parsimony")
    assert status == 0
    lineages = {row["name"]: row["value"] for row in table(folder / "p.lineages.tsv")}
    assert lineages["method"] == "parsimony"
    assert (lineages["sites"], lineages["unpolarised"]) == ("6", "1")
    genes = table(folder / "p.lineage1.genes.tsv")[0]
    assert (genes["sites"], genes["unpolarised"], genes["dropped_gap"], genes["dropped_unknown"],
            genes["substitutions"], genes["status"]) == ("6", "1", "1", "1", "1", "used")
    assert genes["outgroup_id"] == "out_1"
    one = {(row["a"], row["b"]): row["n"] for row in table(folder / "p.lineage1.counts.tsv")}
    two = {(row["a"], row["b"]): row["n"] for row in table(folder / "p.lineage2.counts.tsv")}
    assert one == {("A", "A"): "3", ("C", "A"): "1", ("L", "L"): "1"}
    assert two == {("A", "A"): "2", ("A", "C"): "1", ("C", "C"): "1", ("L", "L"): "1"}
    # Tessivar's input: the ancestor as sp. 1, the descendant as sp. 2.
    pairs_text = (folder / "p.lineage1.txt").read_text()
    assert pairs_text == ">g ancestor\nAAACL\n>g sp1_1\nAAAAL\n"
    checked = run_asym("check", folder / "p.lineage2.txt")
    assert checked.returncode == 0, checked.stdout


def test_posterior_and_log_likelihood_agree_with_iqtree_at_fixed_branch_lengths():
    records = read_fasta(IQTREE / "triplet.fasta")
    model = lg_model(records)
    lengths = newick_lengths(IQTREE / "fixed.treefile")
    ours = ancestors.posterior(model, lengths, pattern_codes(records))
    theirs = iqtree_posterior(IQTREE / "fixed.state")
    # IQ-TREE prints five decimals.
    assert np.abs(ours - theirs).max() < 1e-4
    counts = np.bincount(pattern_codes(records), minlength=ancestors.PATTERNS)
    reported = float(re.search(r"Log-likelihood of the tree: (\S+)",
                               (IQTREE / "fixed.iqtree").read_text()).group(1))
    assert ancestors.log_likelihood(model, lengths, counts) == pytest.approx(reported, abs=1e-3)


def test_branch_lengths_agree_with_iqtree_within_one_percent():
    records = read_fasta(IQTREE / "triplet.fasta")
    counts = np.bincount(pattern_codes(records), minlength=ancestors.PATTERNS)
    fitted = ancestors.fit_star(lg_model(records), counts)
    theirs = newick_lengths(IQTREE / "fitted.treefile")
    assert fitted.converged
    np.testing.assert_allclose(fitted.lengths, theirs, rtol=0.01)
    reported = float(re.search(r"Log-likelihood of the tree: (\S+)",
                               (IQTREE / "fitted.iqtree").read_text()).group(1))
    assert fitted.log_likelihood == pytest.approx(reported, abs=1e-3)


def test_the_fit_converges_on_millions_of_columns():
    """Two million columns of the benchmark's ortholog set: a log-likelihood
    in the millions, where a line search held to tolerances on the summed
    log-likelihood stops short. The fit converges, to the optimum that a
    derivative-free search finds too."""
    from scipy import optimize
    pattern_counts = np.zeros(ancestors.PATTERNS)
    for line in open(ROOT / "tests" / "data" / "star_fit_triples.tsv"):
        if not line.startswith("#"):
            code, count = line.split()
            pattern_counts[int(code)] = int(count)
    residues = sum(np.bincount(leaf, weights=pattern_counts, minlength=20)
                   for leaf in (ancestors.OUTGROUP, ancestors.SP1, ancestors.SP2))
    model = rate_models.build("LG", rate_models.empirical_frequencies(residues))
    fitted = ancestors.fit_star(model, pattern_counts)
    assert fitted.converged
    search = optimize.minimize(
        lambda logs: -ancestors.log_likelihood(model, np.exp(logs), pattern_counts),
        np.log(fitted.lengths * 1.2), method="Nelder-Mead",
        options={"xatol": 1e-7, "fatol": 1e-6, "maxiter": 2000})
    np.testing.assert_allclose(fitted.lengths, np.exp(search.x), rtol=1e-4)
    assert fitted.log_likelihood >= -search.fun - 1e-6


@pytest.mark.skipif(shutil.which("iqtree2") is None, reason="iqtree2 is not installed")
def test_the_command_agrees_with_iqtree_run_now(tmp_path):
    """The whole command against a fresh IQ-TREE run on its own kept columns."""
    records = read_fasta(IQTREE / "triplet.fasta")
    # Gaps and X in a few columns: asym drops them, IQ-TREE gets the kept columns only.
    rows = {name: list(records[name]) for name in NAMES}
    rows["sp1"][5], rows["outgroup"][9], rows["sp2"][17] = "-", "X", "-"
    text = "".join(f">{name}_a\n{''.join(rows[name])}\n" for name in NAMES)
    text = text.replace(">outgroup_a", ">out_a")
    status, folder = run_pairs(tmp_path, text)
    assert status == 0
    kept = [column for column in range(300) if column not in (5, 9, 17)]
    iq = tmp_path / "iq"
    iq.mkdir()
    (iq / "kept.fasta").write_text("".join(
        f">{name}\n{''.join(rows[name][c] for c in kept)}\n" for name in NAMES))
    (iq / "tree.nwk").write_text("(outgroup:0.1,sp1:0.1,sp2:0.1);\n")
    subprocess.run(["iqtree2", "-s", "kept.fasta", "-te", "tree.nwk", "-m", "LG+F", "--prefix",
                    "fit", "-nt", "1", "-seed", "1", "-quiet"], cwd=iq, check=True, timeout=120)
    lineages = {row["name"]: row["value"] for row in table(folder / "p.lineages.tsv")}
    ours = np.array([float(lineages[f"branch_{name}"]) for name in NAMES])
    np.testing.assert_allclose(ours, newick_lengths(iq / "fit.treefile"), rtol=0.01)
    subprocess.run(["iqtree2", "-s", "kept.fasta", "-te", "fit.treefile", "-m", "LG+F",
                    "--ancestral", "-blfix", "--prefix", "anc", "-nt", "1", "-seed", "1",
                    "-quiet"], cwd=iq, check=True, timeout=120)
    theirs = iqtree_posterior(iq / "anc.state")
    # Lineage 1's expected counts are sum over columns of P(a) at cell (a, sp. 1's residue).
    expected = np.zeros((20, 20))
    for column, position in enumerate(kept):
        expected[:, INDEX[rows["sp1"][position]]] += theirs[column]
    written = {(row["a"], row["b"]): float(row["n"])
               for row in table(folder / "p.lineage1.counts.tsv")}
    ours = np.array([[written.get((a, b), 0.0) for b in AMINO_ACIDS] for a in AMINO_ACIDS])
    assert np.abs(ours - expected).max() < 1e-4 * len(kept)


def test_expected_counts_per_lineage_sum_the_posteriors(tmp_path):
    records = read_fasta(IQTREE / "triplet.fasta")
    text = f">out_a\n{records['outgroup']}\n>sp1_a\n{records['sp1']}\n>sp2_a\n{records['sp2']}\n"
    status, folder = run_pairs(tmp_path, text, "--model", "lg")
    assert status == 0
    lineages = {row["name"]: row["value"] for row in table(folder / "p.lineages.tsv")}
    assert (lineages["method"], lineages["model"], lineages["sites"]) == ("ml", "LG", "300")
    lengths = np.array([float(lineages[f"branch_{name}"]) for name in NAMES])
    posterior = ancestors.posterior(lg_model(records), lengths, pattern_codes(records))
    for lineage, name in ((1, "sp1"), (2, "sp2")):
        expected = np.zeros((20, 20))
        for row, letter in zip(posterior, records[name]):
            expected[:, INDEX[letter]] += row
        _, cells = counts.read_gene_counts(folder / f"p.lineage{lineage}.counts.tsv")
        written = cells.toarray().reshape(20, 20)
        # Six decimals written, each cell of a gene rounded once.
        assert np.abs(written - expected).max() < 1e-6
        genes = table(folder / f"p.lineage{lineage}.genes.tsv")[0]
        off = expected.sum() - np.trace(expected)
        assert float(genes["substitutions"]) == pytest.approx(off, abs=1e-5)
    assert not (folder / "p.lineage1.txt").exists()


def test_real_counts_text_round_trips_to_six_decimals(tmp_path, monkeypatch):
    # Two genes a batch, so that the third gene is formatted in a batch of its own.
    monkeypatch.setattr(counts, "REAL_BATCH", 2)
    generator = np.random.default_rng(3)
    values = generator.exponential(1.0, (3, 400)) * (generator.random((3, 400)) < 0.3)
    values[0, 0], values[1, 5], values[2, 7] = 12345.5, 1.0, 4e-7
    text = counts.real_counts_bytes(["g1", "g2", "g3"], sparse.csr_matrix(values)).decode()
    assert "g1\tA\tA\t12345.5\n" in text and "g2\tA\tG\t1\n" in text
    path = tmp_path / "c.tsv"
    path.write_text("gene\ta\tb\tn\n" + text)
    genes, cells = counts.read_gene_counts(path)
    assert genes == ["g1", "g2", "g3"]
    rounded = np.where(values < 5e-7, 0.0, values)
    assert np.abs(cells.toarray() - rounded).max() <= 5e-7 + 1e-12


def test_real_valued_counts_through_asym_fit(tmp_path):
    generator = np.random.default_rng(5)
    matrix = generator.gamma(0.7, 3.0, (20, 20))
    path = tmp_path / "c.tsv"
    rows = [f"g{1 + cell % 3}\t{AMINO_ACIDS[cell // 20]}\t{AMINO_ACIDS[cell % 20]}\t{value / 3:.6f}"
            for cell, value in enumerate(matrix.ravel()) for _ in range(3) if value / 3 >= 1e-6]
    path.write_text("gene\ta\tb\tn\n" + "\n".join(rows) + "\n")
    assert main(["fit", "--counts", str(path), "--out", str(tmp_path / "fit")]) == 0
    from asym.stats import model
    _, cells = counts.read_gene_counts(path)
    summed = np.asarray(cells.sum(axis=0)).reshape(20, 20)
    reference = model.fit(summed)
    fitted = {row["amino_acid"]: float(row["index"]) for row in table(tmp_path / "fit" / "fit.tsv")}
    np.testing.assert_allclose([fitted[a] for a in AMINO_ACIDS], reference.index, atol=2e-6)
    pair = table(tmp_path / "fit" / "expected.tsv")[0]
    assert float(pair["n_ab"]) == pytest.approx(summed[0, 1], abs=1e-6)
    # The figures take the real counts as they are.
    assert main(["plot", "--fit", str(tmp_path / "fit"), "--out", str(tmp_path / "plot")]) == 0
    assert (tmp_path / "plot" / "observed_expected.svg").exists()


@pytest.mark.parametrize("count", ["0", "-1.5", "nan", "inf", "two"])
def test_the_counts_reader_refuses_what_is_not_a_positive_count(tmp_path, count):
    path = tmp_path / "c.tsv"
    path.write_text(f"gene\ta\tb\tn\ng1\tA\tC\t2.5\ng1\tA\tD\t{count}\n")
    with pytest.raises(Exception, match=r"c.tsv: line 3: the count .* is not a number above 0 and at most 2147483647"):
        counts.read_gene_counts(path)


GOOD = ">out_1\nMKVLA\n>sp1_1\nMKVLA\n>sp2_1\nMRVLA\n"


@pytest.mark.parametrize("text, options, message", [
    (">sp1_1\nMKVLA\n>sp2_1\nMRVLA\n", [], "--outgroup '^out' matched no record ID"),
    (">out_1\nMKVLA\n>out_2\nMKVLA\n>sp1_1\nMKVLA\n>sp2_1\nMRVLA\n", [],
     "no gene could be used (1 several outgroup records)"),
    (GOOD, ["--model", "blosum"], "--model 'blosum': no such model"),
    (GOOD, ["--polarise", "parsimony", "--model", "WAG"],
     "--model and --null-samples apply to --polarise ml only"),
])
def test_bad_input_gets_one_line_and_no_output(tmp_path, capsys, text, options, message):
    status, folder = run_pairs(tmp_path, text, *options)
    error = capsys.readouterr().err
    assert status == 2
    assert error.count("\n") == 1 and message in error
    assert list(folder.iterdir()) == []


def test_polarise_needs_an_outgroup(tmp_path, capsys):
    (tmp_path / "g.fasta").write_text(GOOD)
    status = main(["pairs", "--sp1", "sp1", "--sp2", "sp2", "--polarise", "ml",
                   "--out", str(tmp_path / "p.txt"), str(tmp_path / "g.fasta")])
    assert status == 2 and "need an outgroup" in capsys.readouterr().err
    assert sorted(path.name for path in tmp_path.iterdir()) == ["g.fasta"]


def test_genes_without_exactly_one_outgroup_are_skipped_and_listed(tmp_path):
    folder = tmp_path / "genes"
    folder.mkdir()
    (folder / "a.fasta").write_text(GOOD)
    (folder / "b.fasta").write_text(">sp1_1\nMKVLA\n>sp2_1\nMRVLA\n")
    (folder / "c.fasta").write_text(">out_1\nMKVLA\n>out_2\nMKVLA\n>sp1_1\nMKVLA\n>sp2_1\nMRVLA\n")
    out = tmp_path / "p.txt"
    assert main(["pairs", "--sp1", "^sp1", "--sp2", "^sp2", "--outgroup", "^out",
                 "--polarise", "parsimony", "--out", str(out), str(folder)]) == 0
    status = {row["gene"]: row["status"] for row in table(tmp_path / "p.lineage2.genes.tsv")}
    assert status == {"a": "used", "b": "no outgroup record",
                      "c": "several outgroup records: out_1, out_2"}


@pytest.mark.parametrize("to_d, from_d, status", [
    (0.2, 0.1, "no data"),          # less than half a substitution either way: no evidence
    (0.6, 0.1, "unbounded above"),  # D seen gained only
    (0.6, 0.7, "estimated"),
])
def test_expected_counts_link_amino_acids_from_half_a_substitution(to_d, from_d, status):
    from asym.stats import identifiability
    matrix = np.zeros((20, 20))
    a, c, d = INDEX["A"], INDEX["C"], INDEX["D"]
    matrix[a, c], matrix[c, a], matrix[a, d], matrix[d, a] = 3.0, 2.0, to_d, from_d
    assert identifiability.analyse(matrix).status[d] == status


def test_asym_fit_says_how_it_treats_expected_counts(tmp_path):
    records = read_fasta(IQTREE / "triplet.fasta")
    text = f">out_a\n{records['outgroup']}\n>sp1_a\n{records['sp1']}\n>sp2_a\n{records['sp2']}\n"
    status, folder = run_pairs(tmp_path, text)
    assert status == 0
    assert main(["fit", "--counts", str(folder / "p.lineage2.counts.tsv"), "--null-samples", "99",
                 "--seed", "1", "--out", str(tmp_path / "fit")]) == 0
    summary = {row["name"]: row["value"] for row in table(tmp_path / "fit" / "fit_summary.tsv")}
    assert summary["p_fit"] == "" and "expected (real-valued) counts" in summary["p_fit_method"]
    assert "N_ab rounded" in summary["p_equal_method"] and summary["p_equal"] != ""
    assert float(summary["substitutions"]) == pytest.approx(
        float(table(folder / "p.lineage2.genes.tsv")[0]["substitutions"]), abs=1e-5)


def test_the_lineage_test_reads_the_fit_as_asym_fit_does(tmp_path):
    """equal_indices of the parametric test is the LR that asym fit writes."""
    records = read_fasta(IQTREE / "triplet.fasta")
    text = f">out_a\n{records['outgroup']}\n>sp1_a\n{records['sp1']}\n>sp2_a\n{records['sp2']}\n"
    status, folder = run_pairs(tmp_path, text)
    assert status == 0
    assert main(["fit", "--counts", str(folder / "p.lineage1.counts.tsv"), "--null-samples", "0",
                 "--out", str(tmp_path / "fit")]) == 0
    summary = {row["name"]: row["value"] for row in table(tmp_path / "fit" / "fit_summary.tsv")}
    _, cells = counts.read_gene_counts(folder / "p.lineage1.counts.tsv")
    statistic, df = lineage_null.equal_indices(counts.summed(cells))
    assert statistic == pytest.approx(float(summary["equal_indices"]), abs=1e-5)
    assert df == int(summary["equal_indices_df"])


def test_null_data_sets_find_the_biased_lineage_and_repeat_with_their_seed(tmp_path):
    model = rate_models.build("LG", np.full(20, 0.05))
    generator = np.random.default_rng(8)
    indices = generator.normal(0.0, 1.0, 20)
    triplet = triplet_simulation.simulate(generator, model, (0.2, 0.05, 0.05), 6000, 2,
                                          indices - indices.mean())
    text = "".join(f">{name}_a\n{''.join(AMINO_ACIDS[i] for i in row)}\n" for name, row in
                   (("out", triplet.outgroup), ("sp1", triplet.sp1), ("sp2", triplet.sp2)))
    results = []
    for attempt in range(2):
        status, folder = run_pairs(tmp_path / str(attempt), text, "--null-samples", "19",
                                   "--seed", "4")
        assert status == 0
        results.append({row["name"]: row["value"] for row in table(folder / "p.lineages.tsv")})
    assert results[0] == results[1]
    assert float(results[0]["p_equal_lineage2"]) == pytest.approx(0.05)
    assert float(results[0]["p_equal_lineage1"]) > 0.05
    assert "parametric bootstrap: 19 data sets" in results[0]["p_equal_method"]
