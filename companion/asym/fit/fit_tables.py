"""The tables of a fit: per amino acid, per pair, the contrasts, the
covariance matrix and the summary."""

from __future__ import annotations

from typing import Any

import numpy as np

from asym.alphabet import AMINO_ACIDS, SIZE
from asym.fit import property_tables
from asym.fit.bootstrap import Bootstrap
from asym.fit.fit_intervals import Intervals
from asym.fit.null_tests import NullTests
from asym.fit.property_model import PropertyFit
from asym.formats import tsv
from asym.stats import identifiability, model

FIT_HEADER = ["amino_acid", "index", "se", "lower", "upper", "wald_lower", "wald_upper",
              "status"]
CONTRASTS_HEADER = ["amino_acid", "contrast", "se", "lower", "upper", "wald_lower",
                    "wald_upper", "p"]
BOOT_HEADER = ["boot_lower", "boot_upper", "boot_unbounded_below", "boot_unbounded_above"]
EXPECTED_HEADER = ["a", "b", "n_ab", "n_ba", "N", "p", "E_p"]

INTERVALS = ("lower/upper: 95% profile-likelihood limits of the index centred over the "
             "estimated amino acids (fit.tsv) or of the contrast (contrasts.tsv), -inf/inf "
             "where the data do not bound that side; wald_lower/wald_upper: estimate +- 1.96 se")


def count(value: float) -> int | str:
    """A count as written: whole counts as integers, expected (real) ones to 6 decimals."""
    return int(value) if float(value).is_integer() else tsv.number(float(value))


def verdict(result: model.Fit) -> str:
    groups = result.groups
    if groups.identified:
        return f"all {int(groups.estimated.sum())} amino acids with data are bounded"
    return f"not identified ({groups.describe()})"


def fit_rows(result: model.Fit, intervals: Intervals) -> list[list[Any]]:
    rows = []
    for i, letter in enumerate(AMINO_ACIDS):
        rows.append([letter, tsv.number(result.index[i]), tsv.number(result.se[i]),
                     tsv.number(intervals.lower[i]), tsv.number(intervals.upper[i]),
                     tsv.number(intervals.wald_lower[i]), tsv.number(intervals.wald_upper[i]),
                     result.groups.status[i]])
    return rows


def contrast_rows(intervals: Intervals, resampled: Bootstrap | None) -> list[list[Any]]:
    rows: list[list[Any]] = []
    if resampled is not None:
        boot_lower, boot_upper = resampled.interval()
        below, above = resampled.unbounded_below(), resampled.unbounded_above()
    for i in intervals.members:
        if i == intervals.reference:
            continue
        row = [AMINO_ACIDS[i], tsv.number(intervals.contrast[i]),
               tsv.number(intervals.contrast_se[i]), tsv.number(intervals.contrast_lower[i]),
               tsv.number(intervals.contrast_upper[i]),
               tsv.number(intervals.contrast_wald_lower[i]),
               tsv.number(intervals.contrast_wald_upper[i]),
               tsv.probability(intervals.contrast_p[i])]
        if resampled is not None:
            row += [tsv.number(boot_lower[i]), tsv.number(boot_upper[i]),
                    f"{below[i]:.4f}", f"{above[i]:.4f}"]
        rows.append(row)
    return rows


def covariance_rows(intervals: Intervals) -> tuple[list[str], list[list[Any]]]:
    letters = [AMINO_ACIDS[i] for i in intervals.members]
    return letters, [[letter] + [tsv.number(value, 8) for value in row]
                     for letter, row in zip(letters, intervals.covariance)]


def expected_rows(matrix: np.ndarray, result: model.Fit) -> list[list[Any]]:
    """Every pair with substitutions, a before b in amino-acid order; E_p only
    where both indices are estimated."""
    shares = model.expected(np.nan_to_num(result.index))
    rows = []
    for i in range(SIZE):
        for j in range(i + 1, SIZE):
            forward, backward = matrix[i, j], matrix[j, i]
            total = forward + backward
            if total == 0:
                continue
            both = not (np.isnan(result.index[i]) or np.isnan(result.index[j]))
            rows.append([AMINO_ACIDS[i], AMINO_ACIDS[j], count(forward), count(backward),
                         count(total),
                         tsv.number(forward / total, 6),
                         tsv.number(shares[i, j], 6) if both else ""])
    return rows


def _method(tests: NullTests, text: str) -> str:
    return text if tests.samples else "not computed (--null-samples 0)"


def _rounding(tests: NullTests) -> str:
    if tests.whole_counts:
        return ""
    return ("; expected (real-valued) counts: N_ab rounded to a whole number for the draws, "
            "each draw scaled back to N_ab")


def summary_rows(matrix: np.ndarray, result: model.Fit, tests: NullTests, intervals: Intervals,
                 resampled: Bootstrap | None, seed: int | None) -> list[list[Any]]:
    counts = identifiability.off_diagonal(matrix)
    groups = result.groups
    samples = tests.samples
    fit_method = (f"conditional Monte Carlo, {samples} tables with the same N per pair and "
                  "the same substitutions towards each amino acid, sampled by a Markov chain "
                  f"of {tests.moves} directed 3-cycle moves, {tests.sweeps} sweeps "
                  "(Besag-Clifford parallel construction)")
    if not tests.whole_counts:
        # The chain moves whole substitutions; expected counts have no such table.
        fit_method = "not computed: expected (real-valued) counts"
    rows: list[list[Any]] = [["substitutions", count(counts.sum())],
            ["pairs_observed", tests.bowker_df],
            ["deviance", tsv.number(result.deviance)],
            ["df", result.df],
            ["p_fit", tsv.probability(tests.p_fit)],
            ["p_fit_method", _method(tests, fit_method)],
            ["p_fit_chisq", tsv.probability(tests.p_fit_chisq)],
            ["pearson", tsv.number(tests.pearson)],
            ["dispersion", tsv.number(tests.dispersion)],
            ["bowker", tsv.number(tests.bowker)],
            ["bowker_df", tests.bowker_df],
            ["p_bowker", tsv.probability(tests.p_bowker)],
            ["p_bowker_method", _method(tests, (
                f"Monte Carlo, {samples} tables drawn as n_ab ~ Binomial(N_ab, 1/2)"
                + _rounding(tests)))],
            ["p_bowker_chisq", tsv.probability(tests.p_bowker_chisq)],
            ["equal_indices", tsv.number(tests.equal_indices)],
            ["equal_indices_df", tests.equal_indices_df],
            ["p_equal", tsv.probability(tests.p_equal)],
            ["p_equal_method", _method(tests, (
                f"Monte Carlo, {samples} tables drawn as n_ab ~ Binomial(N_ab, 1/2), "
                "each refitted; likelihood ratio over the pairs among estimated amino acids"
                + _rounding(tests)))],
            ["p_equal_chisq", tsv.probability(tests.p_equal_chisq)],
            ["null_samples", samples],
            ["seed", seed if seed is not None else ""],
            ["intervals", INTERVALS],
            ["reference", AMINO_ACIDS[intervals.reference] if intervals.reference >= 0 else ""],
            ["identified", "yes" if groups.identified else "no"],
            ["components", len(groups.members)],
            ["groups", groups.describe()]]
    if resampled is not None:
        reference = AMINO_ACIDS[resampled.reference]
        rows += [["bootstrap", resampled.resamples],
                 ["boot_covers", (
                     f"index(b) - index({reference}) per estimated amino acid b "
                     "(contrasts.tsv); every resample kept, a contrast the resample does not "
                     "bound counted as -inf or inf, percentile 95% limits over all resamples")]]
    return rows


def tables(matrix: np.ndarray, result: model.Fit, tests: NullTests, intervals: Intervals,
           resampled: Bootstrap | None = None, seed: int | None = None,
           explained: PropertyFit | None = None) -> dict[str, str]:
    contrast_header = CONTRASTS_HEADER + (BOOT_HEADER if resampled is not None else [])
    letters, covariance = covariance_rows(intervals)
    fit_header, rows = FIT_HEADER, fit_rows(result, intervals)
    summary = summary_rows(matrix, result, tests, intervals, resampled, seed)
    if explained is not None:
        fit_header = FIT_HEADER + property_tables.FIT_COLUMNS
        rows = [row + extra for row, extra in
                zip(rows, property_tables.fit_columns(explained, result.index))]
        summary += property_tables.summary_rows(explained)
    return {"fit.tsv": tsv.table(fit_header, rows),
            "fit_summary.tsv": tsv.table(["name", "value"], summary),
            "contrasts.tsv": tsv.table(contrast_header, contrast_rows(intervals, resampled)),
            "covariance.tsv": tsv.table(["amino_acid"] + letters, covariance),
            "expected.tsv": tsv.table(EXPECTED_HEADER, expected_rows(matrix, result))}
