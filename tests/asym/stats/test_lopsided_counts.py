"""Counts so lopsided that the arithmetic cannot resolve them (found by
fuzzing the matrix reader): the fit gives a status or an open limit, never
a traceback or a warning on standard error."""

import warnings

import numpy as np

from asym.cli import main
from asym.fit import bootstrap, fit_intervals
from asym.formats import matrix_file
from asym.stats import identifiability, model


def matrix_with(block, members):
    matrix = np.zeros((20, 20), dtype=np.int64)
    matrix[np.ix_(members, members)] = np.array(block, dtype=np.int64)
    return matrix


# 10^18 against 1: a share of the expected pair rounds to 1, its weight in
# the Hessian to 0, and the Newton step meets a singular matrix (int64
# counts as summed from per-gene counts; no matrix file holds them).
SINGULAR = matrix_with([[0, 0, 2], [10**12, 0, 1], [10**18, 2**62, 0]], [12, 16, 17])
# Counts within Molbrint's range whose profile limits of the contrasts
# cannot be bracketed: the profile at the estimate is already above the cut.
UNBRACKETED = matrix_with([[0, 0, 2], [0, 0, 2**31 - 1], [10**9, 2, 0]], [14, 19, 9])


def test_a_singular_information_matrix_leaves_the_group_not_identified():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = model.fit(SINGULAR)
        intervals = fit_intervals.compute(SINGULAR, result, -1)
    assert [result.groups.status[i] for i in (12, 16, 17)] == [identifiability.NOT_IDENTIFIED] * 3
    assert result.groups.reference is None
    assert np.isnan(result.index).all() and np.isnan(intervals.lower).all()


def test_a_bootstrap_resample_that_cannot_be_resolved_is_kept_with_open_contrasts():
    value, side = bootstrap.contrasts(SINGULAR, 17)
    assert side[12] == side[16] == bootstrap.UNLINKED and side[17] == bootstrap.FINITE
    assert value[17] == 0.0 and np.isnan(value[[12, 16]]).all()


def test_a_limit_that_cannot_be_bracketed_is_open(tmp_path, capsys):
    path = tmp_path / "m.txt"
    path.write_text(matrix_file.matrix_text(UNBRACKETED))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        status = main(["fit", str(path), "--out", str(tmp_path / "fit"), "--null-samples", "0"])
    assert status == 0 and capsys.readouterr().err == ""
    rows = [line.split("\t") for line in (tmp_path / "fit" / "contrasts.tsv").read_text().splitlines()]
    assert rows[0][:5] == ["amino_acid", "contrast", "se", "lower", "upper"]
    # R and Y against L: estimates and Wald limits are numbers, the profile
    # limits open.
    assert [(row[0], row[3], row[4]) for row in rows[1:]] == [("R", "-inf", "inf"),
                                                             ("Y", "-inf", "inf")]
    assert all(np.isfinite(float(row[1])) for row in rows[1:])
