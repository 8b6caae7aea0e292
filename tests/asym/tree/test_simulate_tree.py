"""asym simulate --tree, and asym tree finding the pull it put on a branch."""

import csv

import numpy as np

from asym.cli import main

TREE = "(((A:0.1,B:0.1)ab:0.1,(C:0.1,D:0.6):0.1):0.1,E:0.1);"


def table(path):
    return list(csv.DictReader(open(path), delimiter="\t"))


def test_asym_tree_finds_the_pull_that_asym_simulate_put_on_a_branch(tmp_path):
    tree = tmp_path / "t.nwk"
    tree.write_text(TREE)
    data = tmp_path / "data"
    assert main(["simulate", "--tree", str(tree), "--genes", "10", "--sites", "400",
                 "--pull", "D", "--bias-spread", "1.0", "--seed", "3", "--out", str(data)]) == 0
    again = tmp_path / "again"
    assert main(["simulate", "--tree", str(tree), "--genes", "10", "--sites", "400",
                 "--pull", "D", "--bias-spread", "1.0", "--seed", "3", "--out", str(again)]) == 0
    assert (data / "G00007.fasta").read_bytes() == (again / "G00007.fasta").read_bytes()
    truth = {(row["branch"], row["amino_acid"]): float(row["d"])
             for row in table(data / "truth.tsv")}
    assert all(value == 0 for (branch, _), value in truth.items() if branch != "D")

    out = tmp_path / "out"
    assert main(["tree", str(data), "--tree", str(tree), "--out", str(out),
                 "--gamma-shape", "0.5"]) == 0
    summary = {row["name"]: row["value"] for row in table(out / "tree_summary.tsv")}
    assert float(summary["p_trend"]) < 1e-3
    rows = [row for row in table(out / "indices_by_branch.tsv") if row["branch"] == "D"]
    estimated = np.array([float(row["d"]) for row in rows])
    true = np.array([truth[("D", row["amino_acid"])] for row in rows])
    assert np.corrcoef(estimated, true)[0, 1] > 0.8
    # The truth lies within most of the Wald limits.
    inside = [float(row["d_lower"]) <= truth[("D", row["amino_acid"])] <= float(row["d_upper"])
              for row in rows]
    assert sum(inside) >= 15


def test_null_samples_give_the_same_p_on_one_and_two_workers(tmp_path):
    from asym.tree import analysis, bootstrap, newick, sites
    from asym.tree.reading import RowReader, gene_matrices, read_genes

    tree_path = tmp_path / "t.nwk"
    tree_path.write_text("((A:0.1,B:0.2):0.1,(C:0.1,D:0.3):0.1);")
    data = tmp_path / "data"
    assert main(["simulate", "--tree", str(tree_path), "--genes", "2", "--sites", "100",
                 "--seed", "4", "--out", str(data)]) == 0
    tree = newick.root_tree(newick.read(str(tree_path)), None, "t")
    genes = read_genes([str(data)], None, RowReader(), None, None)
    found = sites.patterns(gene_matrices(genes, tree.leaf_names()))
    result = analysis.analyse(tree, found, genes.names, analysis.Settings(categories=2),
                              say=lambda text: None)
    # 100 columns on four species: sparse; the chi-square P say so until replaced.
    assert "use --null-samples" in analysis.chi_square_warning(result)
    one = bootstrap.null_statistics(result, ["trend", "shared"], 3, seed=11, workers=1)
    two = bootstrap.null_statistics(result, ["trend", "shared"], 3, seed=11, workers=2)
    for test in ("trend", "shared"):
        np.testing.assert_array_equal(one[test], two[test])
        assert np.all(one[test] >= 0) and len(set(one[test])) == 3
    bootstrap.apply(result, 3, seed=11, workers=1)
    names = [test.name for test in result.tests]
    assert names == ["trend", "trend_chisq", "shared", "shared_chisq"]
    for test in result.tests[::2]:
        assert test.p in (0.25, 0.5, 0.75, 1.0) and "parametric bootstrap" in test.method
    assert analysis.chi_square_warning(result) is None
