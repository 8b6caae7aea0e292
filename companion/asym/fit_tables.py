"""The tables of a fit: per amino acid, per pair, and the summary."""

import numpy as np

from asym import identifiability, model, tsv
from asym.alphabet import AMINO_ACIDS

FIT_HEADER = ["amino_acid", "index", "se", "lower", "upper", "status"]
BOOT_HEADER = ["boot_lower", "boot_upper", "boot_bounded"]
EXPECTED_HEADER = ["a", "b", "n_ab", "n_ba", "N", "p", "E_p"]


def count(value):
    """A count as written: whole counts as integers, expected (real) ones to 6 decimals."""
    return int(value) if float(value).is_integer() else tsv.number(float(value))


def verdict(result):
    groups = result.groups
    if groups.identified:
        return f"all {int(groups.estimated.sum())} amino acids with data are bounded"
    return f"not identified ({groups.describe()})"


def fit_rows(result, resampled):
    rows = []
    if resampled is not None:
        boot_lower, boot_upper = resampled.interval()
        share = resampled.bounded.mean(axis=0)
    for i, letter in enumerate(AMINO_ACIDS):
        row = [letter, tsv.number(result.index[i]), tsv.number(result.se[i]),
               tsv.number(result.lower[i]), tsv.number(result.upper[i]),
               result.groups.status[i]]
        if resampled is not None:
            estimated = result.groups.status[i] == identifiability.ESTIMATED
            row += [tsv.number(boot_lower[i]) if estimated else "",
                    tsv.number(boot_upper[i]) if estimated else "",
                    f"{share[i]:.4f}"]
        rows.append(row)
    return rows


def expected_rows(matrix, result):
    """Every pair with substitutions, a before b in amino-acid order; E_p only
    where both indices are estimated."""
    shares = model.expected(np.nan_to_num(result.index))
    rows = []
    for i in range(20):
        for j in range(i + 1, 20):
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


def summary_rows(matrix, result, resampled):
    counts = identifiability.off_diagonal(matrix)
    statistic, df, p_value = model.bowker(matrix)
    groups = result.groups
    rows = [["substitutions", count(counts.sum())],
            ["pairs_observed", df],
            ["deviance", tsv.number(result.deviance)],
            ["df", result.df],
            ["p_fit", tsv.probability(result.p_fit)],
            ["bowker", tsv.number(statistic)],
            ["bowker_df", df],
            ["p_bowker", tsv.probability(p_value)],
            ["identified", "yes" if groups.identified else "no"],
            ["components", len(groups.members)],
            ["groups", groups.describe()]]
    if resampled is not None:
        rows += [["bootstrap", resampled.resamples],
                 ["seed", resampled.seed],
                 ["boot_usable", int(resampled.usable.sum())]]
    return rows


def tables(matrix, result, resampled=None):
    header = FIT_HEADER + (BOOT_HEADER if resampled is not None else [])
    return {"fit.tsv": tsv.table(header, fit_rows(result, resampled)),
            "fit_summary.tsv": tsv.table(["name", "value"],
                                         summary_rows(matrix, result, resampled)),
            "expected.tsv": tsv.table(EXPECTED_HEADER, expected_rows(matrix, result))}
