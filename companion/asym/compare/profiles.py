"""The profile work of a comparison: every set's indices with their profile
limits, and every difference from the baseline set, fitted on both cores."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from asym.alphabet import SIZE
from asym.compare import comparison
from asym.runtime import parallel
from asym.stats import identifiability

COMPARED = "compared"
NOT_COMMON = "estimated, not in every set"


@dataclass
class SetResult:
    """What the tables and the figure show of one set."""
    name: str
    index: np.ndarray
    se: np.ndarray
    lower: np.ndarray
    upper: np.ndarray
    status: list[str]
    # amino-acid position -> comparison.Difference; None for the baseline
    differences: dict[int, comparison.Difference] | None


def set_results(result: comparison.Comparison, baseline: int,
                workers: int | None = None) -> list[SetResult]:
    """Indices, profile limits and differences of every set; the profiles,
    some sixty fits each, go to both cores."""
    members = [int(i) for i in result.layout.members]
    items = [("index", position, member) for position in range(len(result.names))
             for member in range(len(members))]
    items += [("difference", position, member) for position in range(len(result.names))
              if position != baseline for member in range(len(members))]

    def job(item: tuple[str, int, int]) -> tuple[float, float] | comparison.Difference:
        kind, position, member = item
        if kind == "index":
            return comparison.index_limit(result, position, member)
        return comparison.difference(result, position, baseline, member)

    found = dict(zip(items, parallel.run_blocks(job, items, workers, "profile limits")))
    results = []
    for position, name in enumerate(result.names):
        index, se = comparison.set_indices(result, position)
        lower, upper = np.full(SIZE, np.nan), np.full(SIZE, np.nan)
        for member, amino_acid in enumerate(members):
            lower[amino_acid], upper[amino_acid] = found[("index", position, member)]
        status = [COMPARED if i in members
                  else NOT_COMMON if own == identifiability.ESTIMATED else own
                  for i, own in enumerate(result.statuses[position])]
        differences = None if position == baseline else {
            amino_acid: found[("difference", position, member)]
            for member, amino_acid in enumerate(members)}
        results.append(SetResult(name, index, se, lower, upper, status, differences))
    return results
