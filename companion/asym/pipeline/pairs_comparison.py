"""Across pairs: do all the pairs of a run share one set of indices? The
comparison of `asym compare` over every pair that was fitted (each lineage
of a pair with an outgroup is a set of its own), written to DIR/compare.

Pairs of one run often share a species (every pair of --all-pairs shares
one with 2(s - 2) others). The substitutions on a shared lineage are counted
in each pair that holds it, so such sets are not the independent samples the
P values assume, and in simulation they reject too often; the summary says
so when it happens.
"""

from __future__ import annotations

import itertools
import os
from collections.abc import Sequence

from asym.errors import AsymError
from asym.formats import tsv
from asym.formats.output import prepare_folder, write_texts
from asym.formats.run_folder import COMPARE as FOLDER
from asym.formats.run_folder import LINEAGES, PAIRS
from asym.pipeline.plan import PlannedPair

# The figure has a panel per set against the baseline; beyond this many the
# heatmap of indices by pair is the figure to read.
MOST_DRAWN = 6
DEFAULT_SAMPLES = 999


def comparison_seed(planned: Sequence[PlannedPair]) -> int:
    """A seed drawn from the seeds of the plan, so that `asym run` and the
    workflow's summary job, which both read the plan, draw the same chain."""
    import numpy as np

    return int(np.random.SeedSequence([pair.seed for pair in planned]).generate_state(1)[0])


def fitted_sets(out: str, planned: Sequence[PlannedPair], fitted: set[str]
                ) -> list[tuple[str, str, list[str]]]:
    """(set name, counts file, species) of every fitted pair or lineage, in
    the order of the plan; a lineage belongs to its own species only."""
    sets = []
    for pair in planned:
        parts = (zip(LINEAGES, ([pair.sp1], [pair.sp2])) if pair.outgroup
                 else [("", [pair.sp1, pair.sp2])])
        for suffix, species in parts:
            if pair.name + suffix in fitted:
                sets.append((pair.name + suffix,
                             os.path.join(out, pair.name, PAIRS + suffix + ".counts.tsv"), species))
    return sets


def shared_species(sets: Sequence[tuple[str, str, list[str]]]) -> str:
    """How the sets share species, for the summary: 'none', or the first two
    that do and how many do."""
    sharing = [(first[0], second[0], sorted(set(first[2]) & set(second[2])))
               for first, second in itertools.combinations(sets, 2)
               if set(first[2]) & set(second[2])]
    if not sharing:
        return "none"
    first, second, species = sharing[0]
    return (f"{len(sharing)} of the {len(sets) * (len(sets) - 1) // 2} couples of sets share a "
            f"species (the first: {first} and {second} share {','.join(species)}); the "
            "substitutions on a shared lineage count in both, so these sets are not "
            "independent as the P values assume, and the P values come out too small "
            "(see docs/many-pairs.md)")


def compare_pairs(out: str, planned: Sequence[PlannedPair], fitted: set[str],
                  samples: int = DEFAULT_SAMPLES) -> str:
    """Writes DIR/compare (its summary says why when there is nothing to
    compare) and returns a line for the terminal."""
    from asym.compare import compare_results, compare_sets

    sets = fitted_sets(out, planned, fitted)
    folder = os.path.join(out, FOLDER)
    prepare_folder(folder)
    # A run again into the folder (--force) must not leave an older run's
    # table or figure beside this one's summary.
    for name in (compare_results.TABLE, *(f"{compare_results.FIGURE}.{extension}"
                                          for extension in ("png", "svg"))):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    names = [name for name, _, _ in sets]
    if len(sets) < 2:
        status = ("not compared: a comparison needs two fitted pairs (or lineages), and "
                  f"there {'is' if len(sets) == 1 else 'are'} {len(sets)}")
    else:
        try:
            count_sets = [compare_sets.read_set(path, name) for name, path, _ in sets]
            seed = comparison_seed(planned)
            compared = compare_results.compare(
                count_sets, 0, "pairs", samples, seed,
                notes=[("status", "compared"), ("shared_species", shared_species(sets)),
                       ("figure", "drawn" if len(sets) <= MOST_DRAWN else
                        f"not drawn for {len(sets)} sets (a panel each); see indices_by_pair")],
                draw=len(sets) <= MOST_DRAWN)
        except AsymError as error:
            status = f"not compared: {error}"
        else:
            write_texts({os.path.join(folder, name): content
                         for name, content in compared.files.items()})
            result = compared.result
            return (f"{len(sets)} sets share one set of indices? LR = {result.lr:.3f} on "
                    f"{result.df} df, {compare_results.p_text(compared)}")
    write_texts({os.path.join(folder, compare_results.SUMMARY): tsv.table(
        ["name", "value"], [["sets", ",".join(names)], ["status", status]])})
    return status
