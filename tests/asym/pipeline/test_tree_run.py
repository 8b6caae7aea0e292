"""asym run --tree: asym tree as one step of a run, its run table and
report, the options handed on, refusals, and the workflow's tree mode
giving the files of asym run."""

import filecmp
import os
import pathlib
import shutil
import subprocess

import pytest

from asym.cli import build_parser
from asym.errors import AsymError
from asym.pipeline import run, tree_run

ROOT = pathlib.Path(__file__).resolve().parents[3]
FIXTURE = ROOT / "tests" / "data" / "tree"
ALIGNMENT = FIXTURE / "fixture.fasta"
TREE = FIXTURE / "fixture_tree.nwk"
MAMMALS = ROOT / "tests" / "data" / "mt12_mammals"
MAMMALS_TREE = FIXTURE / "mt12_mammals.nwk"
# Quick: no gamma, and the counts mapped under the reversible model only.
QUICK = ("--outgroup", "platypus", "--gamma", "0", "--indices", "mapped", "--seed", "5")
# What asym tree writes; asym run --tree adds log.txt and report.html and
# writes its own run.tsv.
TREE_FILES = ("tree.nwk", "frequencies.tsv", "branches.tsv", "branch_counts.tsv",
              "indices_by_branch.tsv", "tree_summary.tsv", "gene_branch_counts.npz",
              "tree_indices.png", "tree_indices.svg", "indices_by_branch.png",
              "indices_by_branch.svg")


def run_table(folder):
    lines = (folder / "run.tsv").read_text().splitlines()[1:]
    return dict(line.split("\t", 1) for line in lines)


def run_command(bin_dir, *args):
    return subprocess.run([str(bin_dir / "asym"), *map(str, args)], capture_output=True,
                          text=True, timeout=600)


@pytest.fixture(scope="module")
def tree_runs(bin_dir, tmp_path_factory):
    """The same tree by asym run --tree and by asym tree."""
    base = tmp_path_factory.mktemp("tree-run")
    done = run_command(bin_dir, "run", ALIGNMENT, "--tree", TREE, *QUICK, "--out", base / "run")
    assert done.returncode == 0, done.stderr
    alone = run_command(bin_dir, "tree", ALIGNMENT, "--tree", TREE, *QUICK, "--out",
                        base / "tree")
    assert alone.returncode == 0, alone.stderr
    return base


def test_a_tree_run_writes_the_files_of_asym_tree_and_its_own(tree_runs):
    ran, alone = tree_runs / "run", tree_runs / "tree"
    for name in TREE_FILES:
        assert filecmp.cmp(ran / name, alone / name, shallow=False), name
    assert (ran / "report.html").is_file() and "== tree\n" in (ran / "log.txt").read_text()
    table = run_table(ran)
    assert table["command"].startswith("asym run ") and table["mode"] == "tree"
    assert table["tree_command"].startswith("asym tree ") and "--seed 5" in table["tree_command"]
    assert table["tree"] == str(TREE) and table["seed"] == "5" and table["status"] == "ok"
    assert float(table["time_tree"]) > 0 and table["asym"] and table["numpy"]
    assert not [name for name in os.listdir(ran) if name.startswith(".asym")]


def test_the_report_is_written_again_from_the_files(tree_runs, bin_dir):
    report = tree_runs / "run" / "report.html"
    first = report.read_bytes()
    report.unlink()
    done = run_command(bin_dir, "report", tree_runs / "run")
    assert done.returncode == 0, done.stderr
    assert report.read_bytes() == first
    # asym tree alone leaves no report, but its folder has one written on asking.
    assert run_command(bin_dir, "report", tree_runs / "tree").returncode == 0
    assert b'id="indices"' in (tree_runs / "tree" / "report.html").read_bytes()


def test_the_options_are_handed_on_to_asym_tree_as_typed():
    args = build_parser().parse_args([
        "run", "a.fa", "b.fa", "--tree", "t.nwk", "--out", "d", "--translate", "2",
        "--lowercase", "drop", "--model", "mtREV", "--null-samples", "9", "--gamma", "0",
        "--foreground", "rat,mouse+", "cow", "--prune", "--outgroup", "platypus", "opossum",
        "--species", "rat", "mouse"])
    assert tree_run.tree_arguments(args, run.handed_on(args), 7) == [
        "tree", "a.fa", "b.fa", "--out", "d", "--translate", "2", "--lowercase", "drop",
        "--model", "mtREV", "--null-samples", "9", "--prune", "--gamma", "0", "--foreground",
        "rat,mouse+", "cow", "--tree", "t.nwk", "--outgroup", "platypus", "opossum",
        "--species", "rat", "mouse", "--seed", "7"]


@pytest.mark.parametrize("options, message", [
    (["--tree", "t.nwk", "--sp1", "a", "--sp2", "b"], "--sp1, --sp2: not an option of a tree run"),
    (["--tree", "t.nwk", "--bootstrap", "10"], "--bootstrap: not an option of a tree run"),
    (["--tree", "t.nwk", "--polarise", "ml"], "--polarise: not an option of a tree run"),
    (["--tree", "t.nwk", "--infer-tree"], "give --tree TREE.nwk, or --infer-tree"),
    (["--tree", "t.nwk", "--seed", "-1"], "--seed must be a whole number"),
])
def test_options_a_tree_run_does_not_take_are_refused(options, message):
    args = build_parser().parse_args(["run", "a.fa", "--out", "d", *options])
    with pytest.raises(AsymError, match=message):
        tree_run.tree_arguments(args, {}, 1)


def test_a_refused_tree_is_a_failed_run_with_its_record(bin_dir, tmp_path):
    out = tmp_path / "out"
    # The tree lacks cow, gorilla, ... of the alignment: refused without --prune.
    tree = tmp_path / "small.nwk"
    tree.write_text("((H.sapiens,chimpanzee),mouse,platypus);\n")
    done = run_command(bin_dir, "run", ALIGNMENT, "--tree", tree, *QUICK, "--out", out)
    assert done.returncode == 2
    assert done.stderr.strip().count("\n") == 0 and "step tree failed:" in done.stderr
    assert sorted(os.listdir(out)) == ["log.txt", "report.html", "run.tsv"]
    assert run_table(out)["status"].startswith("tree: ") and "--prune" in run_table(out)["status"]
    assert 'data-kind="failed"' in (out / "report.html").read_text()
    # The folder is claimed as any run's: not again without --force.
    again = run_command(bin_dir, "run", ALIGNMENT, "--tree", TREE, *QUICK, "--out", out)
    assert again.returncode == 2 and "not empty" in again.stderr


def files_of(folder):
    return {path.relative_to(folder): path.read_bytes() for path in folder.rglob("*")
            if path.is_file()}


def test_the_workflow_runs_the_same_tree_in_blocks_of_genes(bin_dir, tmp_path):
    """The twelve mammal genes mapped five at a time in three jobs between the
    fit and the gather: every file of asym run --tree, byte for byte, but the
    run's own record (its command and times) and the report that shows it."""
    snakemake = shutil.which("snakemake")
    if snakemake is None:
        pytest.skip("snakemake is not installed")
    options = ["--translate", "2", *QUICK[:-2], "--gene-block", "5"]
    alone = tmp_path / "run"
    done = run_command(bin_dir, "run", MAMMALS, "--tree", MAMMALS_TREE, *options, "--seed", "5",
                       "--out", alone)
    assert done.returncode == 0, done.stderr
    work = tmp_path / "workflow"
    work.mkdir()
    flowed = subprocess.run(
        [snakemake, "-s", str(ROOT / "workflow" / "Snakefile"), "--directory", str(work),
         "--cores", "2", "--quiet", "--config", f"alignments=[{MAMMALS}]", "out=results",
         "seed=5", f"tree={MAMMALS_TREE}", "gene_blocks=3", "run_options=" + " ".join(options)],
        capture_output=True, text=True, timeout=600,
        env={**os.environ, "PATH": f"{bin_dir}{os.pathsep}{os.environ['PATH']}"})
    assert flowed.returncode == 0, flowed.stderr[-3000:]
    flowed_files = files_of(work / "results")
    assert flowed_files.keys() == files_of(alone).keys()
    record = {pathlib.Path(name) for name in ("run.tsv", "log.txt", "report.html")}
    assert [name for name, data in files_of(alone).items()
            if name not in record and flowed_files[name] != data] == []
    assert (work / "results" / "branch_counts" / "rat.counts.tsv").is_file()
    table = run_table(work / "results")
    assert table["status"] == "ok" and "--stage fit" in table["tree_command"]
    log = (work / "results" / "log.txt").read_text()
    assert "== tree --stage fit\n" in log and "== tree --stage gather\n" in log


def test_infer_tree_lets_iqtree_infer_it_inside_the_run(bin_dir, tmp_path):
    if shutil.which("iqtree2") is None:
        pytest.skip("iqtree2 is not installed")
    out = tmp_path / "out"
    done = run_command(bin_dir, "run", ALIGNMENT, "--infer-tree", *QUICK, "--out", out)
    assert done.returncode == 0, done.stderr
    table = run_table(out)
    assert table["tree"] == "inferred by iqtree2" and "-seed 5" in table["iqtree_command"]
    assert "--tree" not in table["tree_command"] and table["status"] == "ok"
    # IQ-TREE's scratch folder is gone with it.
    assert not [name for name in os.listdir(out) if name.startswith(".asym")]
