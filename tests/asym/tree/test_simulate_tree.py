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
