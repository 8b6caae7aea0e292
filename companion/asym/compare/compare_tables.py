"""The tables of `asym compare`: the summary and one row per amino acid and set."""

from collections.abc import Sequence

import numpy as np

from asym.alphabet import AMINO_ACIDS, SIZE
from asym.compare import comparison
from asym.compare.comparison_null import NullResult
from asym.compare.profiles import SetResult
from asym.formats import tsv
from asym.stats import identifiability
from asym.stats.multiple_testing import benjamini_hochberg

COMPARE_HEADER = ["set", "amino_acid", "status", "index", "se", "lower", "upper",
                  "difference", "difference_se", "difference_lower", "difference_upper",
                  "p_chisq", "q"]
DIFFERENCE_METHOD = ("likelihood ratio of the separate model against it with this amino "
                     "acid's index equal in the two sets, chi-square on 1 df; q: "
                     "Benjamini-Hochberg over the amino acids of the set")


def uncompared(status: str, baseline_status: str) -> list[str]:
    """Difference columns of an amino acid that not every set bounds: its
    side where the statuses tell it, and open limits, for the comparison
    vouches for no bound; nothing where a set has no data on it."""
    if identifiability.NO_DATA in (status, baseline_status):
        return [""] * 6
    up = status == identifiability.ABOVE or baseline_status == identifiability.BELOW
    down = status == identifiability.BELOW or baseline_status == identifiability.ABOVE
    side = "inf" if up and not down else "-inf" if down and not up else ""
    return [side, "", "-inf", "inf", "", ""]


def compare_rows(results: list[SetResult], baseline: SetResult) -> list[list]:
    rows = []
    for found in results:
        q = {}
        if found.differences:
            positions = sorted(found.differences)
            adjusted = benjamini_hochberg([found.differences[i].p_chisq
                                                  for i in positions])
            q = dict(zip(positions, adjusted))
        for i, letter in enumerate(AMINO_ACIDS):
            row = [found.name, letter, found.status[i], tsv.number(found.index[i]),
                   tsv.number(found.se[i]), tsv.number(found.lower[i]),
                   tsv.number(found.upper[i])]
            difference = found.differences.get(i) if found.differences else None
            if found.differences is None:
                row += [""] * 6
            elif difference is None:
                row += uncompared(found.status[i], baseline.status[i])
            else:
                row += [tsv.number(difference.estimate), tsv.number(difference.se),
                        tsv.number(difference.lower), tsv.number(difference.upper),
                        tsv.probability(difference.p_chisq), tsv.probability(q[i])]
            rows.append(row)
    return rows


def summary_rows(result: comparison.Comparison, baseline: int, between: str,
                 null: NullResult | None,
                 seed: int, matrices: list[np.ndarray], ungrouped: int | None,
                 notes: Sequence[tuple[str, object]] = ()) -> list[list]:
    members = result.layout.members
    with_data = np.zeros(SIZE, dtype=bool)
    for matrix in matrices:
        counts = identifiability.off_diagonal(matrix)
        with_data |= (counts + counts.T).sum(axis=0) > 0
    left_out = [AMINO_ACIDS[i] for i in np.flatnonzero(with_data) if i not in set(members)]
    rows: list[list] = [["sets", ",".join(result.names)],
                        ["baseline", result.names[baseline]],
                        ["between", between],
                        ["amino_acids", "".join(AMINO_ACIDS[i] for i in members)],
                        ["k", len(members)],
                        ["left_out", "".join(left_out) or "none"]]
    for name, matrix in zip(result.names, matrices):
        substitutions = float(identifiability.off_diagonal(matrix).sum())
        rows.append([f"substitutions:{name}", int(substitutions) if substitutions.is_integer()
                     else tsv.number(substitutions)])
    rows += [["pairs_compared", len(result.layout.n)],
             ["deviance_shared", tsv.number(result.shared.deviance)],
             ["deviance_separate", tsv.number(result.separate_deviance)],
             ["lr", tsv.number(result.lr)],
             ["df", result.df],
             ["p", tsv.probability(null.p) if null is not None else ""],
             ["p_chisq", tsv.probability(result.p_chisq)],
             ["method", null.method if null is not None else "none (no resamples asked)"],
             ["samples", null.samples if null is not None else 0],
             ["seed", seed],
             ["difference_method", DIFFERENCE_METHOD]]
    if ungrouped is not None:
        rows.append(["genes_ungrouped", ungrouped])
    return rows + [list(note) for note in notes]


def tables_of(result: comparison.Comparison, results: list[SetResult], baseline: int,
              between: str, null: NullResult | None, seed: int, matrices: list[np.ndarray],
              ungrouped: int | None, notes: Sequence[tuple[str, object]] = ()
              ) -> dict[str, str]:
    return {"compare_summary.tsv": tsv.table(["name", "value"], summary_rows(
                result, baseline, between, null, seed, matrices, ungrouped, notes)),
            "compare.tsv": tsv.table(COMPARE_HEADER, compare_rows(results, results[baseline]))}
