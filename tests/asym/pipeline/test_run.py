"""asym run: one pair from alignments to every result, many pairs with a
summary across them, failures, and the Snakemake workflow giving the same
files."""

import csv
import filecmp
import os
import pathlib
import shutil
import subprocess

import pytest

from asym.cli import build_parser
from asym.errors import AsymError
from asym.pipeline import plan, run

ROOT = pathlib.Path(__file__).resolve().parents[3]
SAMPLE_ALIGNMENTS = ROOT / "sample" / "alignments"
MAMMALS = ROOT / "tests" / "data" / "mt12_mammals"
HUMAN_MOUSE = ROOT / "tests" / "data" / "mt12_human_mouse.fa"
SPECIES = ("--species-pattern", "^([^_]+)_")
SUMMARY_FILES = ("pairs_plan.tsv", "indices_by_pair.tsv", "pairs_summary.tsv",
                 "indices_by_pair.png", "indices_by_pair.svg", "compare/compare_summary.tsv",
                 "compare/compare.tsv", "compare/compare.png", "compare/compare.svg")

# Beside what asym fit and asym tables write (compared with running them by hand).
ONE_PAIR_FILES = ["pairs.txt", "pairs.genes.tsv", "pairs.counts.tsv", "tally.txt", "matrix.txt",
                  *(f"figures/{name}.{kind}" for name in ("indices", "asymmetry",
                                                         "observed_expected")
                    for kind in ("png", "svg")),
                  "log.txt", "run.tsv", "report.html"]


def listing(folder):
    return sorted(str(path.relative_to(folder)) for path in folder.rglob("*") if path.is_file())


def table(path):
    with open(path, encoding="utf-8") as stream:
        return list(csv.DictReader(stream, delimiter="\t"))


def summary_table(path):
    return {row["name"]: row["value"] for row in table(path)}


def run_table(folder):
    return summary_table(folder / "run.tsv")


def residues(path):
    return "".join(line.strip() for line in open(path) if not line.startswith(">"))


def test_one_pair_writes_every_file_and_tessivar_as_by_hand(run_asym, run_program, tmp_path):
    out = tmp_path / "human-mouse"
    done = run_asym("run", MAMMALS, "--translate", "2", "--sp1", "sapiens", "--sp2", "mouse",
                    "--seed", "5", "--null-samples", "19", "--out", out)
    assert done.returncode == 0, done.stderr
    # The codon alignments of 20 mammals give, for human and mouse, the
    # residues of the two-species file the tests have used all along.
    assert residues(out / "pairs.txt") == residues(HUMAN_MOUSE)

    by_hand = tmp_path / "by-hand"
    by_hand.mkdir()
    shutil.copy(out / "pairs.txt", by_hand / "pairs.txt")
    assert run_program("Tessivar", ["pairs", "tally", "matrix", "q"], folder=by_hand).returncode == 0
    for name in ("tally.txt", "matrix.txt"):
        assert (out / name).read_bytes() == (by_hand / name).read_bytes(), name
    fitted = run_asym("fit", by_hand / "matrix.txt", "--counts", out / "pairs.counts.tsv",
                      "--seed", "5", "--null-samples", "19", "--out", by_hand / "fit")
    tabled = run_asym("tables", by_hand / "tally.txt", "--out", by_hand / "tables")
    assert fitted.returncode == 0 and tabled.returncode == 0, fitted.stderr + tabled.stderr
    by_hand_files = [name for name in listing(by_hand) if name.startswith(("fit/", "tables/"))]
    assert listing(out) == sorted(ONE_PAIR_FILES + by_hand_files)
    for name in by_hand_files:
        assert filecmp.cmp(out / name, by_hand / name, shallow=False), name

    recorded = run_table(out)
    assert recorded["status"] == "ok" and recorded["seed"] == "5"
    assert recorded["command"].startswith("asym run ") and "--translate 2" in recorded["command"]
    for name in ("asym", "tessivar", "tessivar_sha256", "python", "numpy", "scipy",
                 "matplotlib", "biopython", "time_pairs", "time_tessivar", "time_fit",
                 "time_tables", "time_plot"):
        assert recorded[name], name


def test_molbrint_runs_when_asked_and_its_report_becomes_tables(run_asym, tmp_path):
    out = tmp_path / "run"
    done = run_asym("run", SAMPLE_ALIGNMENTS, "--sp1", "^human", "--sp2", "^mouse",
                    "--molbrint", "2,1", "--no-plots", "--null-samples", "0", "--out", out)
    assert done.returncode == 0, done.stderr
    assert "D-score" in (out / "molbrint.txt").read_text()
    assert (out / "tables" / "indices.tsv").exists()
    recorded = run_table(out)
    assert recorded["molbrint_sha256"] and recorded["molbrint_started_utc"] and recorded["time_molbrint"]


FAILING_TESSIVAR = "#!/bin/sh\necho 'Runtime error 101 at $00401A2B'\nexit 101\n"


@pytest.mark.parametrize("tessivar, message, pairs_written", [
    (None, "asym run: error: cannot find Tessivar", False),
    (FAILING_TESSIVAR, "step tessivar failed: Tessivar ended with status 101: Runtime error 101", True),
])
def test_a_failed_step_stops_with_its_name_and_keeps_earlier_files(bin_dir, tmp_path, tessivar,
                                                                   message, pairs_written):
    # A launcher with no program, or a failing one, beside it, and none on PATH.
    alone = tmp_path / "alone"
    alone.mkdir()
    shutil.copy(bin_dir / "asym", alone / "asym")
    if tessivar:
        (alone / "Tessivar").write_text(tessivar)
        (alone / "Tessivar").chmod(0o755)
    out = tmp_path / "run"
    done = subprocess.run([str(alone / "asym"), "run", str(SAMPLE_ALIGNMENTS), "--sp1", "^human",
                           "--sp2", "^mouse", "--out", str(out)], capture_output=True, text=True,
                          env={**os.environ, "PATH": "/usr/bin:/bin"}, timeout=300)
    assert done.returncode == 2
    assert message in done.stderr
    # A missing program refuses the run before anything is written.
    assert out.exists() == pairs_written
    if pairs_written:
        assert sorted(os.listdir(out)) == ["log.txt", "pairs.counts.tsv", "pairs.genes.tsv",
                                           "pairs.txt", "report.html", "run.tsv"]
        assert run_table(out)["status"].startswith("tessivar: ")
        assert "failed at step tessivar: " in (out / "report.html").read_text()


@pytest.mark.parametrize("args, message", [
    (["--sp1", "^nobody", "--sp2", "^mouse"], "step pairs failed: --sp1 '^nobody' matched no record"),
    (["--sp1", "^human"], "name the pair with --sp1 and --sp2"),
    (["--sp1", "^human", "--sp2", "^mouse", "--all-pairs"], "not both"),
    (["--all-pairs", "--species", "human", "yeti"], "--species: yeti not found"),
    (["--pairs", "missing.tsv"], "missing.tsv: cannot read"),
    (["--pairs", "long.tsv"], "its folder name would be 300 characters"),
])
def test_bad_runs_are_refused_with_one_line(run_asym, tmp_path, args, message):
    if "--all-pairs" in args and "--sp1" not in args:
        args = [*args, *SPECIES]
    (tmp_path / "long.tsv").write_text(f"sp1\tsp2\tname\n^human\t^mouse\t{'n' * 300}\n")
    done = run_asym("run", SAMPLE_ALIGNMENTS, *args, "--out", tmp_path / "run", cwd=tmp_path)
    assert done.returncode == 2
    assert message in done.stderr
    # Refused before anything was written; a step that fails keeps what came before.
    assert (tmp_path / "run").exists() == message.startswith("step ")


def test_an_existing_folder_is_refused_unless_forced(run_asym, tmp_path):
    out = tmp_path / "run"
    out.mkdir()
    (out / "mine.txt").write_text("keep me\n")
    args = ["run", SAMPLE_ALIGNMENTS, "--sp1", "^human", "--sp2", "^mouse", "--no-plots",
            "--null-samples", "0", "--out", out]
    refused = run_asym(*args)
    assert refused.returncode == 2 and "--force" in refused.stderr
    assert sorted(os.listdir(out)) == ["mine.txt"]
    first = run_asym(*args, "--force")
    again = run_asym(*args, "--force")
    assert first.returncode == 0 and again.returncode == 0, again.stderr
    assert (out / "mine.txt").read_text() == "keep me\n" and (out / "tally.txt").exists()


def test_all_pairs_of_three_species_the_same_on_any_number_of_workers(run_asym, tmp_path):
    results = {}
    for jobs in ("1", "2"):
        out = tmp_path / f"jobs{jobs}"
        done = run_asym("run", SAMPLE_ALIGNMENTS, "--all-pairs", *SPECIES, "--seed", "3",
                        "--jobs", jobs, "--bootstrap", "20", "--null-samples", "19", "--no-plots",
                        "--out", out)
        assert done.returncode == 0, done.stderr
        results[jobs] = out
    out = results["2"]
    summary = table(out / "pairs_summary.tsv")
    assert list(summary[0]) == ["pair", "sp1", "sp2", "genes", "sites", "substitutions",
                                "deviance", "df", "p_equal", "identified", "status"]
    assert [(row["pair"], row["sp1"], row["sp2"], row["status"]) for row in summary] == [
        ("chicken_vs_human", "chicken", "human", "ok"),
        ("chicken_vs_mouse", "chicken", "mouse", "ok"),
        ("human_vs_mouse", "human", "mouse", "ok")]
    # The fit's test of equal indices, read from fit_summary.tsv by name.
    assert all(row["p_equal"] for row in summary)
    # The human-mouse pair as asym pairs makes it by hand (docs/tutorial.md: 357 sites, 66 substitutions).
    assert (summary[2]["genes"], summary[2]["sites"], summary[2]["substitutions"]) == ("3", "357", "66")
    indices = table(out / "indices_by_pair.tsv")
    assert list(indices[0]) == ["pair", "amino_acid", "index", "se", "lower", "upper", "status"]
    assert len(indices) == 60
    for name in SUMMARY_FILES:
        assert filecmp.cmp(results["1"] / name, out / name, shallow=False), name
    for pair in ("chicken_vs_human", "human_vs_mouse"):
        assert filecmp.cmp(results["1"] / pair / "fit" / "fit.tsv", out / pair / "fit" / "fit.tsv",
                           shallow=False)
    seeds = {row["pair"]: row["seed"] for row in table(out / "pairs_plan.tsv")}
    assert len(set(seeds.values())) == 3
    assert run_table(out / "human_vs_mouse")["seed"] == seeds["human_vs_mouse"]
    # Across pairs: asym compare over the three, by the conditional chain,
    # and the warning that they share species.
    compared = summary_table(out / "compare" / "compare_summary.tsv")
    assert compared["sets"] == "chicken_vs_human,chicken_vs_mouse,human_vs_mouse"
    assert compared["status"] == "compared" and compared["df"] == "30"
    assert compared["method"].startswith("conditional Monte Carlo")
    assert 0 < float(compared["p"]) <= 1 and compared["samples"] == "999"
    assert compared["shared_species"].startswith("3 of the 3 couples of sets share a species")
    assert "across pairs: 3 sets share one set of indices? LR = 17.609 on 30 df" in done.stdout


def test_a_failing_pair_is_reported_and_the_others_go_on(run_asym, tmp_path):
    pairs = tmp_path / "pairs.tsv"
    pairs.write_text("sp1\tsp2\tname\n^human\t^mouse\t\n^human\t^yeti\tnobody\n"
                     "^chicken\t^mouse\tbird-mouse\n")
    out = tmp_path / "run"
    done = run_asym("run", SAMPLE_ALIGNMENTS, "--pairs", pairs, "--seed", "1", "--no-plots",
                    "--null-samples", "0", "--out", out)
    assert done.returncode == 0, done.stderr
    assert "1 failed" in done.stdout
    summary = {row["pair"]: row for row in table(out / "pairs_summary.tsv")}
    assert list(summary) == ["_human_vs__mouse", "nobody", "bird-mouse"]
    assert summary["nobody"]["status"].startswith("pairs: --sp2 '^yeti' matched no record")
    assert summary["nobody"]["deviance"] == ""
    assert summary["_human_vs__mouse"]["status"] == summary["bird-mouse"]["status"] == "ok"
    assert {row["pair"] for row in table(out / "indices_by_pair.tsv")} == {"_human_vs__mouse",
                                                                            "bird-mouse"}
    # The comparison across pairs takes the fitted pairs only.
    compared = summary_table(out / "compare" / "compare_summary.tsv")
    assert compared["sets"] == "_human_vs__mouse,bird-mouse" and compared["status"] == "compared"


@pytest.mark.parametrize("sp1, sp2, name, folder", [
    ("human", "mouse", "", "human_vs_mouse"),
    ("^Homo sapiens$", "Mus|Rattus", "", "_Homo_sapiens__vs_Mus_Rattus"),
    ("a", "b", "my pair/1", "my_pair_1"),
    ("H.sapiens", "x-1", "", "H.sapiens_vs_x-1"),
])
def test_folder_names(sp1, sp2, name, folder):
    assert plan.folder_name(sp1, sp2, name) == folder


@pytest.mark.parametrize("text, message", [
    ("sp1\tname\nhuman\tx\n", "line 1: no column sp2"),
    ("sp1\tsp2\tcolour\nhuman\tmouse\tred\n", "line 1: unknown column colour"),
    ("sp1\tsp2\nhuman\n", "line 2: 1 fields, the header has 2"),
    ("sp1\tsp2\nhuman\t(mouse\n", "line 2: sp2 '(mouse' is not a regular expression"),
    ("sp1\tsp2\n", "no pair listed"),
    ("sp1\tsp2\nhuman\tmouse\nhuman\tcow\nhuman\tmouse\n",
     "line 4: this pair would share the folder 'human_vs_mouse' with the pair of line 2"),
])
def test_bad_pairs_tables(tmp_path, text, message):
    path = tmp_path / "pairs.tsv"
    path.write_text(text)
    with pytest.raises(AsymError, match=message.replace("(", r"\(")):
        plan.read_pairs_table(str(path))


def test_two_pairs_sharing_a_folder_are_refused():
    with pytest.raises(AsymError, match="would share the folder a_b_vs_c"):
        plan.make_plan([("a b", "c", "", ""), ("a/b", "c", "", "")], seed=1)


def test_options_are_handed_on_to_their_steps_as_typed():
    args = build_parser().parse_args([
        "run", "x", "--sp1", "a", "--sp2", "b", "--out", "d", "--translate", "2",
        "--lowercase", "drop", "--bootstrap", "10", "--null-samples", "5",
        "--lineage-null-samples", "7"])
    assert run.handed_on(args) == {
        "pairs": ["--translate", "2", "--lowercase", "drop", "--null-samples", "7"],
        "fit": ["--null-samples", "5", "--bootstrap", "10"]}
    defaults = build_parser().parse_args(["run", "x", "--sp1", "a", "--sp2", "b", "--out", "d"])
    assert run.handed_on(defaults) == {}


def test_the_workflow_gives_the_files_of_asym_run(run_asym, bin_dir, tmp_path):
    snakemake = shutil.which("snakemake")
    if snakemake is None:
        pytest.skip("snakemake is not installed")
    direct = tmp_path / "direct"
    done = run_asym("run", SAMPLE_ALIGNMENTS, "--all-pairs", *SPECIES, "--seed", "9",
                    "--bootstrap", "10", "--null-samples", "9", "--no-plots", "--out", direct)
    assert done.returncode == 0, done.stderr
    # Snakemake keeps its records in .snakemake/ of its working folder.
    work = tmp_path / "workflow"
    work.mkdir()
    flowed = subprocess.run(
        [snakemake, "-s", str(ROOT / "workflow" / "Snakefile"), "--directory", str(work),
         "--cores", "2", "--quiet", "--config", f"alignments=[{SAMPLE_ALIGNMENTS}]",
         "out=results", "seed=9", "all_pairs=true", f"species_pattern={SPECIES[1]}",
         "run_options=--bootstrap 10 --null-samples 9 --no-plots"],
        capture_output=True, text=True, timeout=600,
        env={**os.environ, "PATH": f"{bin_dir}{os.pathsep}{os.environ['PATH']}"})
    assert flowed.returncode == 0, flowed.stderr[-3000:]
    for name in SUMMARY_FILES:
        assert filecmp.cmp(direct / name, work / "results" / name, shallow=False), name


def test_pairs_are_ordered_by_distances_over_the_indices_both_estimate():
    import math

    import numpy as np
    from scipy.cluster import hierarchy

    from asym.pipeline.pairs_summary import similarity_order

    generator = np.random.default_rng(4)
    values = generator.normal(size=(25, 20))
    values[generator.random(values.shape) < 0.3] = np.nan
    values[3] = np.nan  # a pair with nothing estimated stands apart from all
    count = len(values)
    # The same distances, computed pair by pair.
    distances = np.zeros((count, count))
    for first in range(count):
        for second in range(count):
            both = ~np.isnan(values[first]) & ~np.isnan(values[second])
            distances[first, second] = (math.sqrt(np.mean((values[first][both]
                                                           - values[second][both]) ** 2))
                                        if both.any() and first != second else
                                        (0.0 if first == second else math.inf))
    finite = distances[np.isfinite(distances)]
    distances[~np.isfinite(distances)] = 2.0 * finite.max() + 1.0
    linkage = hierarchy.linkage(distances[np.triu_indices(count, 1)], "average",
                                optimal_ordering=True)
    assert similarity_order(values) == hierarchy.leaves_list(linkage).tolist()


@pytest.mark.parametrize("method, tallied", [("parsimony", True), ("ml", False)])
def test_with_an_outgroup_every_lineage_is_fitted(run_asym, tmp_path, method, tallied):
    out = tmp_path / "run"
    done = run_asym("run", MAMMALS, "--translate", "2", "--sp1", "sapiens", "--sp2", "mouse",
                    "--outgroup", "platypus", "--polarise", method, "--null-samples", "0",
                    "--no-plots", "--seed", "1", "--out", out)
    assert done.returncode == 0, done.stderr
    for lineage in ("lineage1", "lineage2"):
        assert (out / f"fit.{lineage}" / "fit.tsv").exists()
        # Tessivar tallies the lineages that parsimony writes as residues;
        # expected counts are fitted from the counts alone.
        assert (out / f"tally.{lineage}.txt").exists() == tallied
        assert (out / f"tables.{lineage}" / "pairs.tsv").exists() == tallied
    recorded = run_table(out)
    assert recorded["status"] == "ok" and recorded["time_fit.lineage2"]


def test_the_lineages_of_an_outgroup_pair_are_summarised_each(run_asym, tmp_path):
    pairs = tmp_path / "pairs.tsv"
    pairs.write_text("sp1\tsp2\toutgroup\tname\nsapiens\tmouse\tplatypus\thm\n"
                     "sapiens\tmouse\t\thm-plain\n")
    out = tmp_path / "run"
    done = run_asym("run", MAMMALS, "--translate", "2", "--pairs", pairs, "--null-samples", "0",
                    "--no-plots", "--seed", "1", "--out", out)
    assert done.returncode == 0, done.stderr
    summary = {row["pair"]: row for row in table(out / "pairs_summary.tsv")}
    assert list(summary) == ["hm.lineage1", "hm.lineage2", "hm-plain"]
    assert all(row["status"] == "ok" and row["deviance"] for row in summary.values())
    # The lineages' substitutions are expected counts, real numbers.
    assert not all(float(summary[f"hm.{lineage}"]["substitutions"]).is_integer()
                   for lineage in ("lineage1", "lineage2"))
    assert {row["pair"] for row in table(out / "indices_by_pair.tsv")} == set(summary)
    # Each lineage is a set of the comparison; expected counts get the
    # chi-square P alone, labelled, since the chain moves whole substitutions.
    compared = summary_table(out / "compare" / "compare_summary.tsv")
    assert compared["sets"] == "hm.lineage1,hm.lineage2,hm-plain"
    assert compared["method"].startswith("none: the conditional chain moves whole")
    assert compared["p"] == "" and float(compared["p_chisq"]) > 0


def test_one_fitted_pair_is_not_compared(run_asym, tmp_path):
    pairs = tmp_path / "pairs.tsv"
    pairs.write_text("sp1\tsp2\tname\n^human\t^mouse\thm\n^human\t^yeti\tnobody\n")
    out = tmp_path / "run"
    done = run_asym("run", SAMPLE_ALIGNMENTS, "--pairs", pairs, "--seed", "1", "--no-plots",
                    "--null-samples", "0", "--out", out)
    assert done.returncode == 0, done.stderr
    compared = summary_table(out / "compare" / "compare_summary.tsv")
    assert compared == {"sets": "hm", "status": "not compared: a comparison needs two fitted "
                        "pairs (or lineages), and there is 1"}
    assert sorted(os.listdir(out / "compare")) == ["compare_summary.tsv"]
