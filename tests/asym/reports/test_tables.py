import math

import numpy as np
import pytest
from conftest import GOLDEN, LETTERS
from scipy import stats

from asym.formats import matrix_file, tsv
from asym.reports import report_files, tables

TALLIES = ["tessivar_sample", "mt12_human_mouse", "env_sivcpz_vs_hiv1"]


@pytest.mark.parametrize("name", TALLIES)
def test_pair_table_of_each_golden_tally_report(run_asym, tmp_path, name):
    result = run_asym("tables", GOLDEN / f"{name}.report.txt", "--out", tmp_path)
    assert result.returncode == 0, result.stderr
    header, rows = tsv.read(tmp_path / "pairs.tsv")
    assert header == tables.PAIRS_HEADER and len(rows) == 190
    matrix = matrix_file.read_matrix(GOLDEN / f"{name}.matrix.txt")
    tested = []
    for row in rows:
        a, b = LETTERS.index(row["a"]), LETTERS.index(row["b"])
        assert (int(row["n_ab"]), int(row["n_ba"])) == (matrix[a, b], matrix[b, a])
        total = matrix[a, b] + matrix[b, a]
        assert row["test"] == ("none" if total == 0 else "binomial" if total < 50 else "G")
        if row["test"] == "none":
            assert row["p_exact"] == row["p_min"] == row["q"] == ""
            continue
        p_exact, p_report, q = float(row["p_exact"]), float(row["p_report"]), float(row["q"])
        # The exact binomial P whatever test the report made: twice the
        # smaller tail, summed by hand.
        small = min(matrix[a, b], matrix[b, a])
        tail = sum(math.comb(int(total), k) for k in range(int(small) + 1)) / 2.0 ** total
        assert p_exact == pytest.approx(min(1.0, 2 * tail), rel=1e-9)
        assert float(row["p_min"]) == pytest.approx(min(1.0, 2 * 0.5 ** total), rel=1e-9)
        assert float(row["p_min"]) <= p_exact
        if row["test"] == "binomial":
            assert p_exact == pytest.approx(p_report, abs=6e-8)
        else:
            statistic = float(row["statistic"])
            # Tessivar interpolates ln P linearly in a table, which is coarse
            # below G = 1, where ln P curves steeply.
            if statistic >= 1:
                assert stats.chi2.sf(statistic, 1) == pytest.approx(p_report, rel=0.01)
        assert p_exact <= q <= 1.0
        tested.append((p_exact, q))
    tested.sort()
    assert all(q1 <= q2 for (_, q1), (_, q2) in zip(tested, tested[1:]))
    _, composition = tsv.read(tmp_path / "composition.tsv")
    assert [row["amino_acid"] for row in composition] == list(LETTERS + "X")
    report = report_files.read_tally_report(GOLDEN / f"{name}.report.txt")
    for species, total in zip(("sp1", "sp2"), report.totals):
        assert sum(int(row[f"count_{species}"]) for row in composition) == total


def g_statistic(forward: int, backward: int) -> float:
    """Tessivar's G against 1:1, Williams-corrected when both counts are positive."""
    total = forward + backward
    terms = [count * np.log(2.0 * count / total) for count in (forward, backward) if count > 0]
    g = 2.0 * sum(terms)
    if forward > 0 and backward > 0:
        g /= 1.0 + 1.0 / (2.0 * total)
    return g


def test_g_statistic_matches_the_programs_values():
    assert g_statistic(30, 20) == pytest.approx(1.9936152, abs=1e-7)
    assert g_statistic(0, 50) == pytest.approx(69.3147181, abs=1e-7)


def _with_unfinished_rows(tmp_path):
    """The 2-place golden report with a replicate that ran out of sweeps."""
    lines = (GOLDEN / "molbrint_sample_2dp.report.txt").read_text().splitlines(keepends=True)
    lines.insert(4, "       2 not finished\n")
    lines[5] = lines[5].replace("       2", "       3")
    path = tmp_path / "unfinished.txt"
    path.write_text("".join(lines))
    return path


def test_fitting_reports_as_tables(run_asym, tmp_path):
    tally = GOLDEN / "tessivar_sample.report.txt"
    out = tmp_path / "out"
    result = run_asym("tables", tally, _with_unfinished_rows(tmp_path), "--out", out)
    assert result.returncode == 0, result.stderr
    _, indices = tsv.read(out / "indices.tsv")
    assert [row["amino_acid"] for row in indices] == list(LETTERS)
    assert indices[0] == {"amino_acid": "A", "index": "-0.66750", "rank": "3"}
    assert sorted(int(row["rank"]) for row in indices) == list(range(1, 21))
    _, pairs = tsv.read(out / "fit_pairs.tsv")
    assert len(pairs) == 190
    assert pairs[1] == {"a": "P", "b": "A", "N": "6", "p": "0.8333", "E_p": "0.5963"}
    _, replicates = tsv.read(out / "replicates.tsv")
    assert [(row["replicate"], row["d_score"]) for row in replicates] == [
        ("1", "147.577"), ("2", "not finished"), ("3", "147.585")]


def test_a_report_where_no_replicate_finished(run_asym, tmp_path):
    report = tmp_path / "none.txt"
    report.write_text("D-score after each initial condition.\nReplicate     D-score\n"
                      "---------  ----------\n       1 not finished\n       2 not finished\n\n"
                      "No replicate finished.\nEvery replicate ran out of sweeps: the counts\n"
                      "leave some indices unbounded.\n")
    for fit in (report, GOLDEN / "molbrint_no_best.report.txt"):
        out = tmp_path / fit.stem
        result = run_asym("tables", GOLDEN / "tessivar_sample.report.txt", fit, "--out", out)
        assert result.returncode == 0, result.stderr
        assert (out / "indices.tsv").read_text() == "amino_acid\tindex\trank\n"
    _, replicates = tsv.read(tmp_path / "none" / "replicates.tsv")
    assert [row["d_score"] for row in replicates] == ["not finished", "not finished"]


@pytest.mark.parametrize("source, keep, message", [
    ("mt12_human_mouse.report.txt", 100, "line 101: the file ends"),
    ("mt12_human_mouse.report.txt", 262, "line 263: the file ends"),
    ("molbrint_sample_2dp.report.txt", 60, "line 61: the file ends"),
    ("tessivar_sample.matrix.txt", 22, "line 1: expected"),
])
def test_a_cut_short_or_foreign_file_is_refused_with_its_line(run_asym, tmp_path, source, keep,
                                                             message):
    lines = (GOLDEN / source).read_text().splitlines(keepends=True)[:keep]
    path = tmp_path / "report.txt"
    path.write_text("".join(lines))
    tally = path if "molbrint" not in source else GOLDEN / "mt12_human_mouse.report.txt"
    fit = [path] if "molbrint" in source else []
    result = run_asym("tables", tally, *fit, "--out", tmp_path / "out")
    assert result.returncode != 0
    assert message in result.stderr and result.stderr.count("\n") == 1
    assert not (tmp_path / "out").exists() or not list((tmp_path / "out").iterdir())


def test_probabilities_in_scientific_form_and_beyond_the_table(run_asym, tmp_path):
    lines = (GOLDEN / "tessivar_sample.report.txt").read_text().splitlines(keepends=True)
    first = lines.index(next(line for line in lines if line.startswith("A-->C")))
    lines[first] = "A-->C        0    C-->A       49       ----   3.5527E-015***\n"
    lines[first + 1] = "A-->D        0    D-->A      400   554.5177    <1.00E-100***\n"
    report = tmp_path / "report.txt"
    report.write_text("".join(lines))
    assert run_asym("tables", report, "--out", tmp_path / "out").returncode == 0
    rows = tsv.read(tmp_path / "out" / "pairs.tsv")[1]
    assert (rows[0]["test"], rows[0]["p_report"]) == ("binomial", "3.5527E-015")
    assert float(rows[0]["p_exact"]) == pytest.approx(2 * 0.5 ** 49)
    assert (rows[1]["test"], rows[1]["statistic"], rows[1]["p_report"]) == (
        "G", "554.5177", "<1.00E-100")
    assert float(rows[1]["p_exact"]) == pytest.approx(2 * 0.5 ** 400)
