"""Everything `asym compare` writes for given sets: the comparison, its
P value, the tables and the figure, as files by name. The command and the
summary across the pairs of a run both write these."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np

from asym.compare import compare_tables, comparison, comparison_null, profiles
from asym.compare.compare_sets import CountSet
from asym.figures import figures

# Besag and Clifford's P is exact for any length of chain; a longer one mixes
# more and so gains power, at a cost in proportion. The power in the calibration
# (docs/calibration.md) is that of ten sweeps.
SWEEPS = 10
# ... and each chain makes at most this many proposals: with a hundred sets
# and more a sweep is hundreds of thousands of moves. A shorter chain keeps
# the samples nearer the observed tables, which costs power, not validity.
MAX_STEPS = 200_000
SUMMARY = "compare_summary.tsv"
TABLE = "compare.tsv"
FIGURE = "compare"


@dataclass
class Compared:
    result: comparison.Comparison
    null: comparison_null.NullResult | None
    files: dict[str, bytes | str]   # file name -> content


def compare(sets: Sequence[CountSet], baseline: int, between: str, samples: int, seed: int,
            ungrouped: int | None = None, notes: Sequence[tuple[str, object]] = (), draw: bool = True) -> Compared:
    """The comparison of `sets` against the one at `baseline`; its P value
    from `samples` permutations of genes (between "genes") or samples of the
    conditional chain (between "pairs"), none for 0. `notes` are further
    rows of the summary."""
    names = [count_set.name for count_set in sets]
    matrices = [count_set.matrix for count_set in sets]
    result = comparison.compare(names, matrices)
    null = None
    if samples:
        if between == "genes":
            gene_counts = [count_set.gene_counts for count_set in sets]
            null = comparison_null.permutation_p(result, gene_counts, samples, seed)
        else:
            null = comparison_null.chain_p(result, samples, seed, SWEEPS, max_steps=MAX_STEPS)
    results = profiles.set_results(result, baseline)
    texts = compare_tables.tables_of(result, results, baseline, between, null, seed, matrices,
                                     ungrouped, notes)
    files: dict[str, bytes | str] = dict(texts)
    if draw:
        parts = [(found.name, found.index, found.lower, found.upper) for found in results]
        others = [part for position, part in enumerate(parts) if position != baseline]
        for extension, content in figures.rendered_repeatable(
                figures.compare_figure(parts[baseline], others)).items():
            files[f"{FIGURE}.{extension}"] = content
    return Compared(result, null, files)


def p_text(compared: Compared) -> str:
    """The P value for a line of the terminal, with how it was computed."""
    null = compared.null
    if null is not None and not np.isnan(null.p):
        return f"P = {null.p:.4g} ({null.method.split(',')[0]})"
    return f"chi-square P = {compared.result.p_chisq:.4g}"
