"""asym compare: the LR against R's glm, the exactness of its permutation
and chain, its tables and figure, and its refusals."""

import itertools
import json

import numpy as np
import pytest
from conftest import DATA, LETTERS, R_REFERENCE, ROOT
from scipy import sparse

from asym import cli
from asym.compare import compare_sets, comparison, comparison_null
from asym.formats import counts, matrix_file, tsv
from asym.stats import simulate

INDEX = {letter: position for position, letter in enumerate(LETTERS)}
SAMPLE_COUNTS = ROOT / "sample" / "sample.counts.tsv"
MT12_COUNTS = DATA / "mt12_human_mouse.counts.tsv"
CASES = {"sample_halves": (SAMPLE_COUNTS, "sample_halves.groups.tsv"),
         "mt12_complex1": (MT12_COUNTS, "mt12_complex1.groups.tsv"),
         "mt12_three": (MT12_COUNTS, "mt12_three.groups.tsv")}


def compared(name):
    counts, groups = CASES[name]
    sets, _ = compare_sets.read_sets([str(counts)], None, str(R_REFERENCE / groups))
    return sets, comparison.compare([s.name for s in sets], [s.matrix for s in sets])


@pytest.mark.parametrize("name", sorted(CASES))
def test_lr_is_the_deviance_difference_of_r_glm(name):
    """~ 0 + X against ~ 0 + X:set, values from r_reference/compare_property_glm.R."""
    reference = json.loads((R_REFERENCE / "compare_property_glm.json").read_text())[name]
    _, result = compared(name)
    assert result.shared.deviance == pytest.approx(reference["deviance_shared"], abs=1e-6)
    assert result.separate_deviance == pytest.approx(reference["deviance_separate"], abs=1e-6)
    assert result.lr == pytest.approx(reference["lr"], abs=1e-6)
    assert result.df == reference["df"]


def test_permutation_p_is_the_exact_share_of_all_splits():
    """Eight genes in two sets of four: 70 splits, each equally likely under
    the null; the Monte-Carlo P must estimate the share of them that reach
    the observed LR, and resamples must not depend on the number of workers."""
    sets, result = compared("sample_halves")
    parts = [s.gene_counts for s in sets]
    genes = sparse.vstack(parts).tocsr()
    values = []
    for first in itertools.combinations(range(8), 4):
        rest = [g for g in range(8) if g not in first]
        tables = np.array([np.asarray(genes[list(rows)].sum(axis=0)).reshape(20, 20)
                           for rows in (first, rest)])
        values.append(comparison.lr_of_tables(tables, result.layout.members,
                                              result.shared_indices))
    exact = np.mean(np.array(values) >= result.lr - 1e-9)
    one = comparison_null.permutation_p(result, parts, 999, seed=5, workers=1)
    two = comparison_null.permutation_p(result, parts, 999, seed=5, workers=2)
    np.testing.assert_array_equal(one.values, two.values)
    assert one.observed == pytest.approx(result.lr, abs=1e-8)
    # The null values are LRs of the splits themselves.
    assert set(np.round(one.values, 6)) <= set(np.round(values, 6))
    assert abs(one.p - exact) < 0.05


def test_chain_moves_keep_what_the_test_conditions_on():
    """Every move keeps each set's N per pair (the cells are bounded by it)
    and the pooled substitutions towards each amino acid."""
    _, result = compared("mt12_three")
    stacked = result.layout
    moves = comparison_null.chain_moves(stacked)
    first = np.concatenate([p.first for p in stacked.pairs])
    second = np.concatenate([p.second for p in stacked.pairs])
    kinds = set()
    for cells, signs in zip(moves.cells, moves.signs):
        used = cells >= 0
        towards = np.zeros(20)
        # A cell counts a -> b; one more of it is one fewer b -> a.
        np.add.at(towards, second[cells[used]], signs[used])
        np.add.at(towards, first[cells[used]], -signs[used])
        assert not towards.any()
        kinds.add(int(used.sum()))
    assert kinds == {2, 3}


def test_swaps_reach_every_split_of_a_pair():
    """Five sets, one pair A-R, N = 2, 1, 0, 3, 2 (the third lacks it): from
    one split of the 4 substitutions towards R, the chain's five swaps (each
    set to those 1 and 2 places on among the four holding A-R) reach every
    split within the sets' N, as swaps between all sets would."""
    members = np.array([0, 1])
    matrices = []
    for n, total in ((2, 2), (0, 1), (0, 0), (2, 3), (0, 2)):
        matrix = np.zeros((20, 20))
        matrix[0, 1], matrix[1, 0] = n, total - n
        matrices.append(matrix)
    stacked = comparison.layout(matrices, members)
    moves = comparison_null.chain_moves(stacked)
    upper = stacked.total.astype(int)
    start = tuple(stacked.n.astype(int))
    reached, frontier = {start}, [start]
    while frontier:
        state = np.array(frontier.pop())
        for cells, signs in zip(moves.cells, moves.signs):
            for direction in (1, -1):
                moved = state.copy()
                moved[cells[cells >= 0]] += direction * signs[cells >= 0]
                if (moved >= 0).all() and (moved <= upper).all() and tuple(moved) not in reached:
                    reached.add(tuple(moved))
                    frontier.append(tuple(moved))
    every = {split for split in itertools.product(*(range(size + 1) for size in upper))
             if sum(split) == sum(start)}
    assert len(moves) == 5 and reached == every


def test_chain_p_repeats_and_holds_its_size_on_a_small_null():
    """Two species pairs simulated with the same indices: the chain P is the
    same on one and two workers, and the chi-square P is beside it."""
    generator = np.random.default_rng(3)
    truth = simulate.draw_truth(generator)
    matrices = [simulate.simulate(generator, truth, genes=40).matrix for _ in range(2)]
    result = comparison.compare(["x", "y"], matrices)
    one = comparison_null.chain_p(result, 200, seed=2, sweeps=5, workers=1)
    two = comparison_null.chain_p(result, 200, seed=2, sweeps=5, workers=2)
    np.testing.assert_array_equal(one.values, two.values)
    assert one.observed == pytest.approx(result.lr, abs=1e-6)
    assert 0 < one.p <= 1 and "conditional" in one.method


def test_differences_agree_with_their_own_intervals():
    """The LR P of a difference is below 0.05 exactly when its profile
    interval leaves out 0; the estimate is the difference of the set's
    indices and lies inside its interval."""
    _, result = compared("mt12_complex1")
    index0, _ = comparison.set_indices(result, 0)
    index1, _ = comparison.set_indices(result, 1)
    for amino_acid, found in comparison.differences(result, 1, 0).items():
        assert found.estimate == pytest.approx(index1[amino_acid] - index0[amino_acid])
        assert found.lower < found.estimate < found.upper
        assert (found.p_chisq < 0.05) == (found.lower > 0 or found.upper < 0)


def test_a_difference_is_that_of_the_model_of_every_set():
    """Set by set fits and the two sets' rows alone give what the separate
    model over all three sets gives, fitted whole by logit_model."""
    from scipy import linalg, stats

    from asym.stats import logit_model
    _, result = compared("mt12_three")
    stacked = result.layout
    design = linalg.block_diag(*stacked.designs)
    whole = logit_model.fit(stacked.n, stacked.total, design)
    assert whole.deviance == pytest.approx(result.separate_deviance, abs=1e-6)
    block = stacked.block
    for member in (0, 5):
        contrast = np.zeros(design.shape[1])
        centring = logit_model.centring_contrast(stacked.members, member)
        contrast[2 * block:3 * block], contrast[:block] = centring, -centring
        lower, upper = logit_model.profile_limits(stacked.n, stacked.total, design, contrast,
                                                  whole)
        lr = logit_model.Profile(stacked.n, stacked.total, design, contrast)(0.0) - whole.deviance
        found = comparison.difference(result, 2, 0, member)
        assert found.estimate == pytest.approx(contrast @ whole.theta, abs=1e-6)
        assert (found.lower, found.upper) == pytest.approx((lower, upper), abs=1e-5)
        assert found.p_chisq == pytest.approx(stats.chi2.sf(lr, 1), rel=1e-5)


def test_compare_writes_its_tables_and_figure(run_asym, tmp_path):
    out = tmp_path / "out"
    result = run_asym("compare", MT12_COUNTS, "--groups", R_REFERENCE / "mt12_complex1.groups.tsv",
                      "--baseline", "complex_I", "--permutations", 99, "--seed", 4, "--out", out)
    assert result.returncode == 0, result.stderr
    summary = {row["name"]: row["value"] for row in tsv.read(out / "compare_summary.tsv")[1]}
    assert summary["sets"] == "other,complex_I" and summary["baseline"] == "complex_I"
    assert summary["method"] == "permutation of genes between sets"
    assert float(summary["lr"]) == pytest.approx(14.359915, abs=1e-5)
    assert summary["df"] == "18" and summary["left_out"] == "R" and summary["seed"] == "4"
    assert 0 < float(summary["p"]) <= 1 and 0 < float(summary["p_chisq"]) <= 1
    header, rows = tsv.read(out / "compare.tsv")
    assert len(rows) == 40
    baseline_rows = [row for row in rows if row["set"] == "complex_I"]
    assert all(row["difference"] == "" for row in baseline_rows)
    other = {row["amino_acid"]: row for row in rows if row["set"] == "other"}
    # R: unbounded above in 'other', so its difference to complex_I is not bounded.
    assert other["R"]["status"] == "unbounded above"
    assert (other["R"]["difference_lower"], other["R"]["difference_upper"]) == ("-inf", "inf")
    compared_rows = [row for row in other.values() if row["status"] == "compared"]
    assert len(compared_rows) == 19 and all(row["q"] for row in compared_rows)
    for name in ("compare.png", "compare.svg"):
        assert (out / name).stat().st_size > 1000


def test_separate_matrix_files_use_the_chain(run_asym, tmp_path):
    generator = np.random.default_rng(11)
    truth = simulate.draw_truth(generator)
    paths = []
    for name in ("mouse_rat", "human_chimp"):
        path = tmp_path / f"{name}.txt"
        path.write_text(matrix_file.matrix_text(simulate.simulate(generator, truth, 60).matrix))
        paths.append(path)
    result = run_asym("compare", *paths, "--permutations", 50, "--seed", 1, "--out",
                      tmp_path / "out")
    assert result.returncode == 0, result.stderr
    summary = {row["name"]: row["value"] for row in tsv.read(tmp_path / "out" /
                                                             "compare_summary.tsv")[1]}
    assert summary["sets"] == "mouse_rat,human_chimp" and summary["between"] == "pairs"
    assert summary["method"].startswith("conditional Monte Carlo")


def test_expected_counts_get_no_chain_p(run_asym, tmp_path):
    # Expected counts from polarisation are real-valued: the chain cannot move
    # them, so only the labelled chi-square P is given.
    generator = np.random.default_rng(12)
    truth = simulate.draw_truth(generator)
    paths = []
    for name in ("lineage1", "lineage2"):
        cells = sparse.csr_matrix(simulate.simulate(generator, truth, 60).matrix.reshape(1, -1)
                                  * 0.75)
        path = tmp_path / f"{name}.counts.tsv"
        path.write_bytes(counts.HEADER.encode() + counts.real_counts_bytes(["g1"], cells))
        paths.append(path)
    result = run_asym("compare", *paths, "--seed", 1, "--out", tmp_path / "out")
    assert result.returncode == 0, result.stderr
    summary = {row["name"]: row["value"] for row in tsv.read(tmp_path / "out" /
                                                             "compare_summary.tsv")[1]}
    assert summary["method"].startswith("none: the conditional chain moves whole")
    assert summary["p"] == "" and float(summary["p_chisq"]) > 0
    assert not summary["substitutions:lineage1"].isdigit()


def _write(path, text):
    path.write_text(text)
    return path


def _bad_input(tmp_path, case):
    counts = _write(tmp_path / "c.counts.tsv", "gene\ta\tb\tn\ng1\tA\tC\t3\ng1\tC\tA\t1\n"
                    "g2\tA\tC\t1\ng2\tC\tA\t2\n")
    matrix = reports_matrix(tmp_path)
    if case == "one set":
        return [counts], "two sets or more"
    if case == "one group":
        groups = _write(tmp_path / "g.tsv", "gene\tgroup\ng1\tx\ng2\tx\n")
        return [counts, "--groups", groups], "two sets or more"
    if case == "gene in two groups":
        groups = _write(tmp_path / "g.tsv", "gene\tgroup\ng1\tx\ng2\ty\ng1\ty\n")
        return [counts, "--groups", groups], "line 4: gene g1 is in group x already"
    if case == "group without a gene":
        groups = _write(tmp_path / "g.tsv", "gene\tgroup\ng1\tx\ng2\ty\ng9\tz\n")
        return [counts, "--groups", groups], "line 4: group 'z' has no gene"
    if case == "gene in two files":
        return [counts, counts, "--names", "a,b", "--between", "genes"], \
            "gene g1 is in set a and in set b"
    if case == "matrix for a permutation":
        return [counts, matrix, "--between", "genes"], "is a matrix file"
    if case == "no common alphabet":
        other = tmp_path / "other.txt"
        table = np.zeros((20, 20), dtype=int)
        table[INDEX["L"], INDEX["S"]] = 2
        table[INDEX["S"], INDEX["L"]] = 3
        other.write_text(matrix_file.matrix_text(table))
        return [matrix, other], "do not bound two indices in common"
    if case == "unknown baseline":
        return [matrix, matrix, "--names", "a,b", "--baseline", "c"], "--baseline c"
    raise AssertionError(case)


def reports_matrix(tmp_path):
    table = np.zeros((20, 20), dtype=int)
    table[INDEX["A"], INDEX["C"]], table[INDEX["C"], INDEX["A"]] = 4, 3
    table[INDEX["C"], INDEX["D"]], table[INDEX["D"], INDEX["C"]] = 2, 5
    path = tmp_path / "m.txt"
    path.write_text(matrix_file.matrix_text(table))
    return path


@pytest.mark.parametrize("case", ["one set", "one group", "gene in two groups",
                                  "group without a gene", "gene in two files",
                                  "matrix for a permutation", "no common alphabet",
                                  "unknown baseline"])
def test_bad_input_is_one_line_and_status_2(capsys, tmp_path, case):
    arguments, message = _bad_input(tmp_path, case)
    out = tmp_path / "out"
    status = cli.main(["compare", *map(str, arguments), "--out", str(out)])
    error = capsys.readouterr().err
    assert status == 2
    assert error.count("\n") == 1 and message in error, error
    assert not out.exists() or not any(out.iterdir())
