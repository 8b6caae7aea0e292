"""asym fit --property: beta against R's glm, the scales, the tables and the
refusals."""

import json

import numpy as np
import pytest
from conftest import GOLDEN, LETTERS, R_REFERENCE

from asym import cli
from asym.fit import properties, property_model
from asym.formats import matrix_file, tsv

AMINO_ACIDS = LETTERS
SAMPLE = GOLDEN / "tessivar_sample.matrix.txt"
GLM = json.loads((R_REFERENCE / "compare_property_glm.json").read_text())
SUMMARY_NAMES = ["property", "beta", "beta_se", "beta_lower", "beta_upper", "lr_property",
                 "df_property", "p_property", "p_property_chisq", "lr_lack_of_fit",
                 "df_lack_of_fit", "p_lack_of_fit", "p_lack_of_fit_chisq", "share_explained"]


@pytest.fixture(scope="module")
def sample():
    return matrix_file.read_matrix(SAMPLE)


@pytest.mark.parametrize("name", ["codon_gc", "hydrophobicity"])
def test_beta_and_its_limits_match_r_glm(sample, name):
    """Coefficient of ~ 0 + I(x_b - x_a), its SE, and its profile limits found
    by root finding on R's deviance (r_reference/compare_property_glm.R)."""
    reference = GLM[name]
    explained = property_model.fit_property(sample, *properties.load(name), null_samples=0,
                                            seed=0)
    for field in ("beta", "beta_se", "beta_lower", "beta_upper"):
        assert getattr(explained, field) == pytest.approx(reference[field], rel=1e-6), field
    assert explained.d_property == pytest.approx(reference["deviance"], abs=1e-6)
    assert explained.d_equal == pytest.approx(reference["deviance_equal"], abs=1e-6)
    assert explained.df_lack_of_fit == 17


def test_codon_scales_follow_the_genetic_code():
    """codon_gc against R's computation from the standard code written out in
    full; codon numbers of the standard and the vertebrate mitochondrial code."""
    _, _, gc = properties.load("codon_gc", 1)
    np.testing.assert_allclose(gc, GLM["codon_gc_values"], atol=1e-11)
    _, _, standard = properties.load("codons", 1)
    _, _, mitochondrial = properties.load("codons", 2)
    assert standard.sum() == 61 and mitochondrial.sum() == 60
    count = dict(zip(AMINO_ACIDS, mitochondrial))
    assert (count["M"], count["W"], count["R"]) == (2, 2, 4)
    _, _, volume = properties.load("volume")
    assert not np.isnan(volume).any() and volume[AMINO_ACIDS.index("G")] == 60.1


def test_monte_carlo_p_values_repeat_on_any_number_of_workers(sample):
    found = [property_model.fit_property(sample, *properties.load("codon_gc"), null_samples=300,
                                         seed=9, workers=workers) for workers in (1, 2)]
    for field in ("p_property", "p_lack_of_fit", "p_permutation"):
        assert getattr(found[0], field) == getattr(found[1], field), field
        assert 0 < getattr(found[0], field) <= 1


def test_fit_writes_the_property_rows_and_columns(run_asym, tmp_path):
    out = tmp_path / "out"
    result = run_asym("fit", SAMPLE, "--property", "codon_gc", "--null-samples", 99,
                      "--seed", 3, "--out", out)
    assert result.returncode == 0, result.stderr
    summary = {row["name"]: row["value"] for row in tsv.read(out / "fit_summary.tsv")[1]}
    assert all(name in summary for name in SUMMARY_NAMES)
    assert summary["property"] == "codon_gc" and summary["df_property"] == "1"
    reference = GLM["codon_gc"]
    # Six significant digits at least, whatever the size of beta.
    for field in ("beta", "beta_se", "beta_lower", "beta_upper"):
        assert float(summary[field]) == pytest.approx(reference[field], rel=5e-7), field
    share = (reference["deviance_equal"] - reference["deviance"]) / float(
        summary["equal_indices"])
    assert float(summary["share_explained"]) == pytest.approx(share, abs=1e-5)
    header, rows = tsv.read(out / "fit.tsv")
    assert header[-3:] == ["property", "property_fit", "residual"]
    beta = float(summary["beta"])
    for row in rows:
        if row["status"] != "estimated":
            assert row["residual"] == ""
            continue
        assert float(row["property_fit"]) == pytest.approx(beta * float(row["property"]),
                                                           abs=1e-6)
        assert float(row["residual"]) == pytest.approx(
            float(row["index"]) - float(row["property_fit"]), abs=2e-6)
    drawn = run_asym("plot", "--fit", out, "--out", tmp_path / "figures")
    assert drawn.returncode == 0, drawn.stderr
    for name in ("property.png", "property.svg", "indices.png"):
        assert (tmp_path / "figures" / name).stat().st_size > 1000


def test_a_file_of_ones_own_is_read(sample, tmp_path):
    path = tmp_path / "scale.tsv"
    path.write_text("# made up\namino_acid\tvalue\n"
                    + "".join(f"{a}\t{i % 5}\n" for i, a in enumerate(AMINO_ACIDS)))
    name, source, values = properties.load(str(path))
    assert source == "made up" and values[AMINO_ACIDS.index("D")] == 2
    explained = property_model.fit_property(sample, name, source, values, 0, 0)
    assert np.isnan(explained.x[AMINO_ACIDS.index("M")])  # M is not estimated
    assert explained.x[~np.isnan(explained.x)].sum() == pytest.approx(0, abs=1e-12)


@pytest.mark.parametrize("text, message", [
    ("amino_acid\tvalue\nA\t1\nC\t2\n", "no value for the estimated amino acids D, E"),
    ("amino_acid\tvalue\nA\t1\nA\t2\n", "line 3: A has a value already"),
    ("amino_acid\tvalue\nA\tbig\n", "line 2: 'big' is not a number"),
    ("letter\tvalue\nA\t1\n", "line 1: expected the header"),
])
def test_bad_property_file_is_one_line_and_status_2(capsys, tmp_path, text, message):
    path = tmp_path / "scale.tsv"
    path.write_text(text)
    status = cli.main(["fit", str(SAMPLE), "--property", str(path), "--null-samples", "0",
                       "--out", str(tmp_path / "out")])
    error = capsys.readouterr().err
    assert status == 2 and error.count("\n") == 1 and message in error, error
    assert not (tmp_path / "out").exists()


def test_unknown_property_and_code(capsys, tmp_path):
    assert cli.main(["fit", str(SAMPLE), "--property", "charm", "--out", str(tmp_path)]) == 2
    assert "neither a built-in scale" in capsys.readouterr().err
    assert cli.main(["fit", str(SAMPLE), "--property", "codons", "--code", "99",
                     "--out", str(tmp_path)]) == 2
    assert "no such NCBI genetic code" in capsys.readouterr().err


def test_list_properties(capsys):
    assert cli.main(["fit", "--list-properties", "--code", "2"]) == 0
    listed = capsys.readouterr().out
    for name in properties.NAMES:
        assert f"{name}: " in listed
    assert "Kyte" in listed and "Zamyatnin" in listed and "code 2" in listed
