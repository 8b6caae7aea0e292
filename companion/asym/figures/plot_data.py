"""What the figures of `asym plot` show, taken from the tables that
`asym fit` and `asym tables` write."""

from __future__ import annotations

import math

import numpy as np

from asym.alphabet import INDEX, SIZE

IndexRow = tuple[str, float, float, float, str]


def _real(text: str) -> float:
    return float(text) if text else math.nan


def index_rows(fit_rows: list[dict[str, str]]) -> tuple[list[IndexRow], str]:
    """(letter, index, lower, upper, status) per amino acid, with the name of
    the interval: profile likelihood, or Wald in the fit.tsv of an older asym
    (no wald_lower column)."""
    rows = [(row["amino_acid"], _real(row["index"]), _real(row["lower"]), _real(row["upper"]),
             row["status"]) for row in fit_rows]
    return rows, "profile-likelihood" if "wald_lower" in fit_rows[0] else "Wald"


def pair_matrices(pair_rows: list[dict[str, str]],
                  with_q: bool) -> tuple[np.ndarray, np.ndarray | None]:
    """forward[a, b] = n_ab, and (with q values) the pairs with q < 0.05.
    Counts may be real: the expected counts of a lineage."""
    forward = np.zeros((SIZE, SIZE))
    significant = np.zeros((SIZE, SIZE), dtype=bool) if with_q else None
    for row in pair_rows:
        a, b = INDEX[row["a"]], INDEX[row["b"]]
        forward[a, b], forward[b, a] = float(row["n_ab"]), float(row["n_ba"])
        if significant is not None and row["q"] and float(row["q"]) < 0.05:
            significant[a, b] = significant[b, a] = True
    return forward, significant


def observed_expected(expected_rows: list[dict[str, str]]) -> tuple[np.ndarray, np.ndarray,
                                                                     np.ndarray]:
    """(N, p, E(p)) of the pairs with an expected share, each turned towards
    the higher index (E >= 0.5)."""
    shown = [row for row in expected_rows if row["E_p"]]
    totals = np.array([float(row["N"]) for row in shown])
    shares = np.array([float(row["p"]) for row in shown])
    expected = np.array([float(row["E_p"]) for row in shown])
    flip = expected < 0.5
    shares[flip], expected[flip] = 1.0 - shares[flip], 1.0 - expected[flip]
    return totals, shares, expected


PropertyRow = tuple[str, float, float, float, float]


def property_rows(fit_rows: list[dict[str, str]], summary_rows: list[dict[str, str]]
                  ) -> tuple[str, float, list[PropertyRow]]:
    """(property name, beta, (letter, x, index, lower, upper) per estimated
    amino acid) of a fit with --property."""
    summary = {row["name"]: row["value"] for row in summary_rows}
    return (summary.get("property", ""), _real(summary.get("beta", "")),
            [(row["amino_acid"], _real(row["property"]), _real(row["index"]),
              _real(row["lower"]), _real(row["upper"]))
             for row in fit_rows if row["status"] == "estimated"])
