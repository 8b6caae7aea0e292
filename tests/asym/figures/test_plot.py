import numpy as np
from conftest import GOLDEN

from asym.formats import matrix_file
FIGURES = ["indices", "asymmetry", "observed_expected"]


def test_figures_of_the_sample_and_of_an_empty_fit(run_asym, tmp_path):
    zero = tmp_path / "zero.txt"
    zero.write_text(matrix_file.matrix_text(np.zeros((20, 20), dtype=int)))
    cases = {"sample": [GOLDEN / "tessivar_sample.matrix.txt"], "zero": [zero]}
    assert run_asym("tables", GOLDEN / "tessivar_sample.report.txt",
                    "--out", tmp_path / "tables").returncode == 0
    for name, matrix in cases.items():
        fit = run_asym("fit", *matrix, "--out", tmp_path / f"fit-{name}")
        assert fit.returncode == 0, fit.stderr
        tables = ["--tables", tmp_path / "tables"] if name == "sample" else []
        plot = run_asym("plot", "--fit", tmp_path / f"fit-{name}", *tables,
                        "--out", tmp_path / f"plot-{name}")
        assert plot.returncode == 0, plot.stderr
        for figure in FIGURES:
            assert (tmp_path / f"plot-{name}" / f"{figure}.png").read_bytes()[:4] == b"\x89PNG"
            assert b"<svg" in (tmp_path / f"plot-{name}" / f"{figure}.svg").read_bytes()[:1000]


def test_plot_refuses_a_folder_without_a_fit(run_asym, tmp_path):
    result = run_asym("plot", "--fit", tmp_path, "--out", tmp_path / "out")
    assert result.returncode != 0 and "fit.tsv" in result.stderr
    assert not (tmp_path / "out").exists()
