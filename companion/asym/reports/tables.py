"""The reports as tables: pair tests with exact P and q, composition, and
the fitting report's indices, pairs and replicates."""

from __future__ import annotations

from typing import Any

import numpy as np
from scipy import stats

from asym.formats import tsv
from asym.reports.report_files import FitReport, TallyReport
from asym.stats.multiple_testing import benjamini_hochberg

# Tessivar's threshold between its exact binomial test and its G-test.
G_TEST_FROM = 50


def pair_tests(report: TallyReport) -> list[list[Any]]:
    """Rows of pairs.tsv: the 190 pairs of different amino acids in report order.

    p_exact is the exact two-sided binomial P against 1:1 for every pair with
    N > 0, whatever test the report printed; p_min is the smallest P any
    split of that N can give (2 / 2^N), so a pair whose p_min is above the
    level of a test could never be called asymmetric by it."""
    rows: list[list[Any]] = []
    for pair in report.pairs:
        if pair.a == pair.b:
            continue
        total = pair.n_ab + pair.n_ba
        if total == 0:
            test, statistic, p_exact, p_min = "none", "", np.nan, np.nan
        else:
            test = "binomial" if total < G_TEST_FROM else "G"
            statistic = "" if total < G_TEST_FROM else pair.statistic
            # P underflows to 0 for counts in the billions, as it should.
            with np.errstate(divide="ignore", under="ignore"):
                p_exact = stats.binomtest(pair.n_ab, total, 0.5).pvalue
            p_min = min(1.0, 2.0 * 0.5 ** total)
        rows.append([pair.a, pair.b, pair.n_ab, pair.n_ba, test, statistic, pair.p_report,
                     p_exact, p_min])
    tested = [i for i, row in enumerate(rows) if row[4] != "none"]
    q_values = np.full(len(rows), np.nan)
    q_values[tested] = benjamini_hochberg([rows[i][7] for i in tested])
    for row, q in zip(rows, q_values):
        row[7] = tsv.probability(row[7])
        row[8] = tsv.probability(row[8])
        row.append(tsv.probability(q))
    return rows


def composition(report: TallyReport) -> list[list[Any]]:
    """Rows of composition.tsv. A count is recovered from its printed share
    only while the share's five decimals pin it down (a total below 100000)."""
    rows = []
    for letter, *shares in report.composition:
        row: list[Any] = [letter]
        for share, total in zip(shares, report.totals):
            value = float(share) if share not in ("Nan", "+Inf", "-Inf") else np.nan
            exact = total < 100000 and not np.isnan(value)
            row += [int(round(value * total)) if exact else "", share if share != "Nan" else ""]
        rows.append(row)
    return rows


PAIRS_HEADER = ["a", "b", "n_ab", "n_ba", "test", "statistic", "p_report", "p_exact", "p_min",
                "q"]
COMPOSITION_HEADER = ["amino_acid", "count_sp1", "fraction_sp1", "count_sp2", "fraction_sp2"]
INDICES_HEADER = ["amino_acid", "index", "rank"]
FIT_PAIRS_HEADER = ["a", "b", "N", "p", "E_p"]
REPLICATES_HEADER = ["replicate", "d_score"]


def tally_tables(report: TallyReport) -> dict[str, str]:
    return {"pairs.tsv": tsv.table(PAIRS_HEADER, pair_tests(report)),
            "composition.tsv": tsv.table(COMPOSITION_HEADER, composition(report))}


def fit_report_tables(report: FitReport) -> dict[str, str]:
    """indices, pairs and replicates of a fitting report, values as printed."""
    rank = {letter: position for position, letter in enumerate(report.ranked, start=1)}
    indices = [[letter, value, rank[letter]] for letter, value in report.indices]
    return {"indices.tsv": tsv.table(INDICES_HEADER, indices),
            "fit_pairs.tsv": tsv.table(FIT_PAIRS_HEADER, report.pairs),
            "replicates.tsv": tsv.table(REPLICATES_HEADER, report.replicates)}

