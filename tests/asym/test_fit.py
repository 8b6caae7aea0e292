import os
import subprocess

import numpy as np
import pytest
from conftest import GOLDEN, LETTERS, ROOT

from asym import bootstrap, counts, identifiability, matrix_file, model, reports, simulate, tsv


@pytest.fixture(scope="module")
def rich():
    """A strongly connected simulated data set: (per-gene counts, matrix)."""
    generator = np.random.default_rng(7)
    data = simulate.simulate(generator, simulate.draw_truth(generator), genes=300)
    return data.gene_counts, data.matrix


def molbrint_fit(bin_dir, folder, matrix_file):
    """Molbrint at three decimal places, five replicates, its clock fixed."""
    (folder / "Molbrint").symlink_to(bin_dir / "Molbrint")
    (folder / "m.txt").write_bytes(matrix_file.read_bytes())
    subprocess.run(["faketime", "2026-01-01 00:00:00", "./Molbrint"], cwd=folder,
                   input="m\nfit\n5\n3\nq\n", capture_output=True, text=True, check=True,
                   timeout=600)
    return reports.read_fit_report(folder / "fit.txt")


# The sample is left out: M is never gained in it, so its index is unbounded.
@pytest.mark.parametrize("name", ["mt12_human_mouse", "env_sivcpz_vs_hiv1"])
def test_the_fit_agrees_with_molbrint_at_three_places(bin_dir, run_asym, tmp_path, name):
    matrix_path = GOLDEN / f"{name}.matrix.txt"
    report = molbrint_fit(bin_dir, tmp_path, matrix_path)
    result = run_asym("fit", matrix_path, "--out", tmp_path / "out")
    assert result.returncode == 0, result.stderr
    _, rows = tsv.read(tmp_path / "out" / "fit.tsv")
    summary = {row["name"]: row["value"]
               for row in tsv.read(tmp_path / "out" / "fit_summary.tsv")[1]}
    assert summary["identified"] == "yes"
    ours = np.array([float(row["index"]) for row in rows])
    theirs = np.array([float(value) for _, value in report.indices])
    matrix = matrix_file.read_matrix(matrix_path)
    ml_deviance = model.deviance(matrix, ours)
    assert float(summary["deviance"]) == pytest.approx(ml_deviance, abs=1e-6)
    # Molbrint's own D is printed rounded; the D of its printed indices bounds it.
    assert ml_deviance <= model.deviance(matrix, theirs) + 1e-9
    assert ml_deviance >= float(report.best) - 0.0005 - 0.01
    np.testing.assert_allclose(ours, theirs, atol=0.005)
    assert all(row["status"] == "estimated" and float(row["se"]) > 0 for row in rows)


def _case(rich, name):
    matrix = rich[1].copy()
    if name == "only gains":
        matrix[LETTERS.index("W"), :] = 0
    elif name == "two groups":
        matrix[:12, 12:] = matrix[12:, :12] = 0
    elif name == "all zero":
        matrix[:] = 0
    return matrix


@pytest.mark.parametrize("name, expected, identified, components", [
    ("strongly connected", {}, True, 1),
    ("only gains", {"W": identifiability.ABOVE}, False, 2),
    ("two groups", {letter: identifiability.NOT_IDENTIFIED for letter in LETTERS[12:]}, False, 2),
    ("all zero", {letter: identifiability.NO_DATA for letter in LETTERS}, False, 0),
])
def test_identifiability_cases(rich, name, expected, identified, components):
    result = model.fit(_case(rich, name))
    status = dict(zip(LETTERS, result.groups.status))
    assert {k: v for k, v in status.items() if v != identifiability.ESTIMATED} == expected
    assert result.groups.identified == identified
    assert len(result.groups.members) == components
    estimated = result.groups.estimated
    assert np.isnan(result.index[~estimated]).all()
    if estimated.any():
        # Bounded indices come out as their own group's fit, never pushed off
        # by the groups beside them.
        alone = _case(rich, name)[np.ix_(estimated, estimated)]
        refit = model.fit(np.pad(alone, (0, 20 - len(alone))))
        np.testing.assert_allclose(result.index[estimated], refit.index[:len(alone)], atol=1e-8)
        assert np.abs(result.index[estimated]).max() < 5
        assert abs(result.index[estimated].sum()) < 1e-9


def test_an_unbounded_index_is_reported_as_such(run_asym, rich, tmp_path):
    matrix_path = tmp_path / "gains.txt"
    matrix_path.write_text(matrix_file.matrix_text(_case(rich, "only gains")))
    result = run_asym("fit", matrix_path, "--out", tmp_path / "out")
    assert result.returncode == 0, result.stderr
    assert "W: unbounded above" in result.stdout
    rows = {row["amino_acid"]: row for row in tsv.read(tmp_path / "out" / "fit.tsv")[1]}
    assert rows["W"]["index"] == rows["W"]["se"] == "" and rows["W"]["status"] == "unbounded above"
    summary = dict(line.split("\t") for line in
                   (tmp_path / "out" / "fit_summary.tsv").read_text().splitlines()[1:])
    assert summary["identified"] == "no" and summary["components"] == "2"


def test_the_bootstrap_depends_on_its_seed_alone(rich):
    gene_counts, _ = rich
    reference = np.arange(20)
    one = bootstrap.run(gene_counts, reference, 30, seed=11, workers=1)
    two = bootstrap.run(gene_counts, reference, 30, seed=11, workers=2)
    np.testing.assert_array_equal(one.indices, two.indices)
    other = bootstrap.run(gene_counts, reference, 30, seed=12, workers=1)
    assert not np.array_equal(one.indices, other.indices)
    lower, upper = one.interval()
    assert (lower < upper).all()


def test_bootstrap_through_the_command(run_asym, rich, tmp_path):
    gene_counts, matrix = rich
    (tmp_path / "m.txt").write_text(matrix_file.matrix_text(matrix))
    (tmp_path / "c.tsv").write_text(counts.file_text(gene_counts))
    runs = [run_asym("fit", tmp_path / "m.txt", "--counts", tmp_path / "c.tsv", "--bootstrap",
                     50, "--seed", 3, "--out", tmp_path / name) for name in ("a", "b")]
    assert all(run.returncode == 0 for run in runs), runs[0].stderr
    assert (tmp_path / "a" / "fit.tsv").read_text() == (tmp_path / "b" / "fit.tsv").read_text()
    header, rows = tsv.read(tmp_path / "a" / "fit.tsv")
    assert header[-3:] == ["boot_lower", "boot_upper", "boot_bounded"]
    assert all(float(row["boot_lower"]) < float(row["index"]) < float(row["boot_upper"])
               for row in rows)


@pytest.mark.parametrize("arguments, message", [
    (["--bootstrap", "10"], "needs their counts"),
    (["--counts", "other.tsv"], "do not add up"),
    (["--bootstrap", "-1"], "'-1' is not a number of resamples (0 or more)"),
    (["--seed", "x"], "'x' is not a whole number (0 or more)"),
])
def test_fit_refusals(run_asym, rich, tmp_path, arguments, message):
    (tmp_path / "m.txt").write_text(matrix_file.matrix_text(rich[1]))
    (tmp_path / "other.tsv").write_text(counts.HEADER + "g1\tA\tC\t1\n")
    result = run_asym("fit", tmp_path / "m.txt", *arguments, "--out", tmp_path / "out",
                      cwd=tmp_path)
    assert result.returncode != 0 and message in result.stderr
    assert not os.path.exists(tmp_path / "out" / "fit.tsv")


def test_the_sample_counts_add_up_to_its_matrix():
    _, gene_counts = counts.read_gene_counts(ROOT / "sample" / "sample.counts.tsv")
    matrix = matrix_file.read_matrix(GOLDEN / "tessivar_sample.matrix.txt")
    np.testing.assert_array_equal(counts.summed(gene_counts), matrix)
