"""asym tree end to end on a part of the mammals, and its refusals: one
line naming the file, exit status 2, nothing written."""

import csv
import pathlib
import shutil

import numpy as np
import pytest

from asym.cli import main
from asym.formats.npz import npz_bytes
from asym.tree import stages

ROOT = pathlib.Path(__file__).resolve().parents[3]
MAMMALS = ROOT / "tests" / "data" / "mt12_mammals"
TREE = ROOT / "tests" / "data" / "tree" / "mt12_mammals.nwk"
SIX = ["H.sapiens", "chimpanzee", "cow", "rat", "mouse", "platypus"]
TWO_GENES = (MAMMALS / "cox1.fasta", MAMMALS / "nd5.fasta")
# The genes mapped one at a time, so that a run in parts can take them in two blocks.
SIX_OPTIONS = ("--species", *SIX, "--prune", "--outgroup", "platypus", "--model", "mtREV",
               "--foreground", "rat,mouse+", "--gene-block", "1")


def table(path):
    return list(csv.DictReader(open(path), delimiter="\t"))


def run_tree(tmp_path, *options, tree=TREE, inputs=(MAMMALS / "cox1.fasta",)):
    out = tmp_path / "out"
    status = main(["tree", *map(str, inputs), "--translate", "2", "--tree", str(tree),
                   "--out", str(out), *options])
    return status, out


@pytest.fixture(scope="module")
def six_mammals(tmp_path_factory):
    tmp_path = tmp_path_factory.mktemp("six")
    status, out = run_tree(tmp_path, *SIX_OPTIONS, inputs=TWO_GENES)
    assert status == 0
    return out


def test_the_files_of_a_run(six_mammals, capsys):
    out = six_mammals
    branches = table(out / "branches.tsv")
    names = [row["branch"] for row in branches]
    # Rooted on the platypus' stem: its branch and the rest's are the root's two.
    assert {row["branch"] for row in branches if row["status"] == "root"} == {"platypus", "n1"}
    assert set(SIX) <= set(names) and len(names) == 2 * len(SIX) - 2
    counts = table(out / "branch_counts.tsv")
    assert len(counts) == 400 * len(names)
    summary = {row["name"]: row["value"] for row in table(out / "tree_summary.tsv")}
    assert summary["model"] == "mtREV+F+G4" and summary["indices"] == "ml"
    assert float(summary["log_likelihood_nonstationary"]) >= float(summary["log_likelihood"])
    # trend counts 19 per d and none for the root's composition: on stationary
    # data of six species its mean LR was 173.1 +- 6.2 at 3,000 columns, near 19 x 9 = 171
    # (190 with the root counted), the d's alone 162.7, shared 127.7 on 133 df
    # (bench/asym_tree_null_df.py 10 1000 3000; docs/calibration.md).
    for test, df in (("trend", 19 * (len(names) - 1)), ("shared", 19 * (len(names) - 3)),
                     ("foreground", 19)):
        assert int(summary[f"df_{test}"]) == df
        assert 0 <= float(summary[f"p_{test}"]) <= 1
        assert summary[f"p_{test}_method"].startswith("chi-square")
    # Two genes on six species are sparse data for a d per branch: the summary says so.
    assert "use --null-samples" in summary["chi_square_warning"]
    stem = next(row["branch"] for row in branches if row["leaves"] == "rat,mouse")
    assert summary["foreground"].split(",") == [stem, "rat", "mouse"]
    foreground = table(out / "foreground.tsv")
    assert len(foreground) == 20
    # Profile limits and P by default, the Wald limits beside them.
    assert all(row["method"].startswith("limits and P by the profile") for row in foreground)
    for row in foreground:
        difference = float(row["difference"])
        for lower, upper in ((row["lower"], row["upper"]), (row["wald_lower"], row["wald_upper"])):
            assert float(lower) <= difference <= float(upper)
        assert (float(row["p"]) <= 0.05) == (not float(row["lower"]) <= 0 <= float(row["upper"]))
    indices = table(out / "indices_by_branch.tsv")
    assert len(indices) == 20 * len(names)
    # A root branch's d takes no limits; a branch of its own has them.
    rat = [row for row in indices if row["branch"] == "rat"]
    assert all(row["d_lower"] and row["d_upper"] for row in rat)
    # Profile limits around d, beside the Wald ones; open only where the profile does not cross.
    for row in rat:
        d, lower, upper = float(row["d"]), float(row["d_lower"]), float(row["d_upper"])
        assert lower < d < upper and row["d_wald_lower"] and row["d_wald_upper"]
    assert summary["d_limits_method"].startswith("profile likelihood on the tree")
    assert all(not row["d_lower"] for row in indices if row["branch"] == "platypus")
    # A realised index is bounded no more tightly than its branch's d: its SE
    # is at least d's (the Wald limits of d are d +- 1.96 SE), its limits
    # about the index at least as far apart.
    assert "widened to the SE of the branch's d" in summary["index_limits_method"]
    for row in indices:
        if row["d_wald_lower"] and row["se"]:
            d_se = (float(row["d_wald_upper"]) - float(row["d_wald_lower"])) / (2 * 1.959964)
            assert float(row["se"]) >= d_se * (1 - 1e-5) - 1e-6
            assert float(row["upper"]) - float(row["lower"]) >= 2 * 1.959964 * d_se * 0.9
    assert (out / "tree.nwk").read_text().endswith(")root;\n")
    for figure in ("tree_indices", "indices_by_branch"):
        assert (out / f"{figure}.png").read_bytes().startswith(b"\x89PNG")
        assert b"<svg" in (out / f"{figure}.svg").read_bytes()


def test_counts_per_gene_add_up_to_the_branch_counts(six_mammals):
    stored = np.load(six_mammals / "gene_branch_counts.npz")
    branch = list(stored["branches"]).index("rat")
    rat = stored["gene"][stored["branch"] == branch]
    assert set(rat) == {0, 1} and list(stored["genes"]) == ["cox1", "nd5"]
    totals = np.zeros(400)
    np.add.at(totals, stored["cell"][stored["branch"] == branch],
              stored["n_millionths"][stored["branch"] == branch] / 1e6)
    written = {(row["from"], row["to"]): float(row["n"])
               for row in table(six_mammals / "branch_counts.tsv") if row["branch"] == "rat"}
    letters = "ACDEFGHIKLMNPQRSTVWY"
    expected = np.array([written[(a, b)] for a in letters for b in letters])
    np.testing.assert_allclose(totals, expected, atol=2e-6 * 400)


def files_of(folder):
    return {path.relative_to(folder): path.read_bytes() for path in folder.rglob("*")
            if path.is_file()}


def test_the_run_in_parts_gives_the_files_of_the_run_in_one_go(six_mammals, tmp_path, capsys):
    """The fit, the two genes as two blocks, the gather: the bytes of the run
    in one go (the .npz archives included); the gather refuses while a block
    is missing or comes from another fit, and a block refuses other data."""
    def part(*options, inputs=TWO_GENES):
        status = run_tree(tmp_path, *SIX_OPTIONS, *options, inputs=inputs)[0]
        return status, capsys.readouterr().err

    out = tmp_path / "out"
    assert part("--stage", "fit")[0] == 0
    assert not (out / "gene_branch_counts.npz").exists()
    status, error = part("--stage", "gather", "--blocks", "2")
    assert status == 2 and error.count("\n") == 1 and "block 1 of 2 of the genes is missing" in error
    status, error = part("--stage", "genes", "--block", "1/2", inputs=TWO_GENES[:1])
    assert status == 2 and "are not those of the fit" in error
    assert part("--stage", "genes", "--block", "2/2")[0] == 0
    assert "block 1 of 2" in part("--stage", "gather", "--blocks", "2")[1]
    assert part("--stage", "genes", "--block", "1/2")[0] == 0
    state = out / ".asym-tree-state.npz"
    fitted = state.read_bytes()
    with np.load(state) as arrays:
        other = {name: arrays[name] for name in arrays.files}
    other["lengths"] = other["lengths"] * 2
    state.write_bytes(npz_bytes(other))
    status, error = part("--stage", "gather", "--blocks", "2")
    assert status == 2 and "mapped from another fit" in error
    state.write_bytes(fitted)
    assert part("--stage", "gather", "--blocks", "2")[0] == 0
    whole, parts = files_of(six_mammals), files_of(out)
    assert whole.keys() == parts.keys()
    assert [name for name in whole if whole[name] != parts[name]] == [pathlib.Path("run.tsv")]


@pytest.mark.parametrize("options, message", [
    (["--block", "1/2"], "--block goes with --stage genes"),
    (["--stage", "genes"], "--block goes with --stage genes"),
    (["--stage", "gather"], "--blocks goes with --stage gather"),
    (["--stage", "genes", "--block", "3/2"], "--block 3/2: give K/N"),
    (["--stage", "genes", "--block", "1/2"], "no fit here"),
])
def test_refusals_of_the_parts(tmp_path, capsys, options, message):
    status, _ = run_tree(tmp_path, "--outgroup", "platypus", *options)
    error = capsys.readouterr().err
    assert status == 2 and message in error and error.count("\n") == 1


@pytest.mark.parametrize("genes, chunk, blocks, expected", [
    (12, 5, 3, [(0, 5), (5, 10), (10, 12)]),
    # Fewer runs of genes than blocks: the first blocks are empty.
    (12, 256, 3, [(0, 0), (0, 0), (0, 12)]),
    (10, 2, 3, [(0, 2), (2, 6), (6, 10)]),
])
def test_blocks_are_whole_runs_of_genes(genes, chunk, blocks, expected):
    assert [stages.block_genes(genes, chunk, block, blocks)
            for block in range(1, blocks + 1)] == expected


def numbers(path):
    """The numeric cells of a table, by row and column; the rest as text."""
    found = {}
    for number, row in enumerate(table(path)):
        for column, value in row.items():
            try:
                found[number, column] = float(value)
            except ValueError:
                found[number, column] = value
    return found


def assert_same_tables(first, second, names):
    for name in names:
        one, two = numbers(first / name), numbers(second / name)
        assert one.keys() == two.keys(), name
        for key, value in one.items():
            if isinstance(value, float):
                # The tables round the per-gene counts to 6 decimals; the .npz keeps them
                # whole. A bootstrap of two genes refits single genes' counts, whose
                # barely bounded indices magnify that rounding.
                loose = key[1].startswith("boot")
                assert two[key] == pytest.approx(value, rel=1e-4, abs=2e-3 if loose else 1e-5,
                                                 nan_ok=True), (name, key)
            else:
                assert two[key] == value, (name, key)


def test_asym_fit_and_compare_read_a_branch_from_the_table_or_the_npz(six_mammals, tmp_path):
    """The .npz route (FILE.npz:BRANCH) gives what the branch's counts table gives."""
    routes = {"tsv": [str(six_mammals / "branch_counts" / f"{name}.counts.tsv")
                      for name in ("n1", "rat")],
              "npz": [f"{six_mammals / 'gene_branch_counts.npz'}:{name}" for name in ("n1", "rat")]}
    for route, (stem, rat) in routes.items():
        assert main(["fit", "--counts", stem, "--bootstrap", "20", "--seed", "3",
                     "--null-samples", "0", "--out", str(tmp_path / route / "fit")]) == 0
        assert main(["compare", stem, rat, "--names", "n1,rat", "--permutations", "20",
                     "--seed", "3", "--out", str(tmp_path / route / "compare")]) == 0
    assert len(table(tmp_path / "npz" / "fit" / "fit.tsv")) == 20
    assert_same_tables(tmp_path / "tsv" / "fit", tmp_path / "npz" / "fit",
                       ["fit.tsv", "contrasts.tsv", "fit_summary.tsv"])
    assert_same_tables(tmp_path / "tsv" / "compare", tmp_path / "npz" / "compare",
                       ["compare.tsv", "compare_summary.tsv"])


def write(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    return path


UNROOTED = "((H.sapiens,chimpanzee),(rat,mouse),platypus);"


@pytest.mark.parametrize("tree_text, options, message", [
    (UNROOTED, ["--outgroup", "H.sapiens", "rat"], "not a clade of the tree"),
    (UNROOTED, [], "the tree is unrooted"),
    ("((H.sapiens,chimpanzee),(rat,mouse),opossum);", ["--outgroup", "opossum"],
     "species of the alignments missing from the tree: platypus; leaves without data: opossum"),
    ("((H.sapiens,chimpanzee),(rat,mouse);", ["--outgroup", "rat"], "not a readable Newick tree"),
    (UNROOTED, ["--outgroup", "platypus", "--fixed-lengths"], "--fixed-lengths: the tree does not give every branch"),
])
def test_refusals(tmp_path, capsys, tree_text, options, message):
    tree = write(tmp_path, "t.nwk", tree_text)
    five = ["H.sapiens", "chimpanzee", "rat", "mouse", "platypus"]
    status, out = run_tree(tmp_path, "--species", *five, *options, tree=tree)
    error = capsys.readouterr().err
    assert status == 2
    assert message in error and str(tree) in error
    assert error.count("\n") == 1
    assert not out.exists()


def test_prune_drops_what_the_tree_or_the_data_lack(tmp_path, capsys):
    tree = write(tmp_path, "t.nwk", "((H.sapiens,chimpanzee),(rat,(mouse,hamster)),platypus);")
    status, out = run_tree(tmp_path, "--species", "H.sapiens", "chimpanzee", "rat", "mouse",
                           "platypus", "cow", "--prune", "--outgroup", "platypus", "--indices",
                           "mapped", "--gamma", "0", tree=tree)
    assert status == 0
    assert "--prune dropped cow, hamster" in capsys.readouterr().err
    leaves = {row["branch"] for row in table(out / "branches.tsv")}
    assert "hamster" not in leaves and "cow" not in leaves and "mouse" in leaves
    assert not (out / "branch_counts_ml.tsv").exists()


FOREGROUND_TREE = "(((A,B)ab,(C,(D,E))),F);"


@pytest.mark.parametrize("chosen, expected", [
    (["ab"], ["ab"]),
    (["D,E"], ["n3"]),
    (["C,E+"], ["n2", "C", "n3", "D", "E"]),
    (["A", "ab"], ["A", "ab"]),
    (["ab+"], ["ab", "A", "B"]),
])
def test_foreground_names_branches_and_clades(chosen, expected):
    from asym.tree import analysis, newick

    tree = newick.root_tree(newick.parse(FOREGROUND_TREE, "t"), None, "t")
    nodes = analysis.foreground_nodes(tree, chosen)
    assert [tree.names[node] for node in nodes] == expected


@pytest.mark.parametrize("chosen, message", [
    (["F"], "a branch at the root cannot be foreground"),
    (["A,F"], "a branch at the root cannot be foreground"),
    (["G"], "G is neither a branch"),
])
def test_foreground_refusals(chosen, message):
    from asym.errors import AsymError
    from asym.tree import analysis, newick

    tree = newick.root_tree(newick.parse(FOREGROUND_TREE, "t"), None, "t")
    with pytest.raises(AsymError) as refused:
        analysis.foreground_nodes(tree, chosen)
    assert message in str(refused.value)


def test_a_species_of_gaps_only_is_a_leaf_without_data(tmp_path, capsys):
    alignment = write(tmp_path, "g.fasta", ">a\nACDE\n>b\nACDF\n>c\nACDE\n>d\n----\n")
    tree = write(tmp_path, "t.nwk", "((a,b),(c,d));")
    out = tmp_path / "out"
    status = main(["tree", str(alignment), "--tree", str(tree), "--out", str(out)])
    error = capsys.readouterr().err
    assert status == 2 and "leaves without data: d" in error and error.count("\n") == 1
    assert not out.exists()


def test_fixed_lengths_and_shape_give_iqtrees_log_likelihood(tmp_path):
    fixture = ROOT / "tests" / "data" / "tree"
    out = tmp_path / "out"
    assert main(["tree", str(fixture / "fixture.fasta"), "--tree", str(fixture / "fixed.treefile"),
                 "--outgroup", "platypus", "--fixed-lengths", "--gamma-shape", "0.2737",
                 "--indices", "mapped", "--out", str(out)]) == 0
    summary = {row["name"]: row["value"] for row in table(out / "tree_summary.tsv")}
    # IQ-TREE 2.0.7's log-likelihood at these lengths and shape (fixed.iqtree).
    assert float(summary["log_likelihood"]) == pytest.approx(-3719.7713, abs=1e-3)
    assert (summary["gamma_shape"], summary["patterns"], summary["columns"]) == \
        ("0.2737", "239", "553")


def test_without_a_tree_an_outgroup_is_required(tmp_path, capsys):
    out = tmp_path / "out"
    status = main(["tree", str(MAMMALS / "cox1.fasta"), "--translate", "2", "--out", str(out)])
    error = capsys.readouterr().err
    assert status == 2 and "name the outgroup with --outgroup" in error
    assert not out.exists()


@pytest.mark.skipif(shutil.which("iqtree2") is None, reason="iqtree2 is not installed")
def test_without_a_tree_iqtree_infers_it(tmp_path):
    fixture = ROOT / "tests" / "data" / "tree"
    out = tmp_path / "out"
    assert main(["tree", str(fixture / "fixture.fasta"), "--outgroup", "platypus", "--gamma", "0",
                 "--indices", "mapped", "--seed", "3", "--out", str(out)]) == 0
    run = {row["name"]: row["value"] for row in table(out / "run.tsv")}
    assert run["tree"] == "inferred by iqtree2"
    assert run["iqtree_command"].startswith("iqtree2 -s concatenation.fasta -m LG+F ")
    branches = table(out / "branches.tsv")
    leaves = {row["branch"] for row in branches if "," not in row["leaves"]}
    assert leaves == {"H.sapiens", "chimpanzee", "gorilla", "cat", "horse", "cow", "mouse",
                      "rat", "opossum", "platypus"}
    assert "platypus" in {row["branch"] for row in branches if row["status"] == "root"}
