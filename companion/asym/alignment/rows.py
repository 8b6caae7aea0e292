"""Choosing the two rows of a gene: the one record of each species."""

from __future__ import annotations

import re
from collections.abc import Sequence

from asym.errors import AsymError, quoted


class Species:
    """The two patterns, and whether each has matched a record anywhere yet.

    With `species_pattern`, sp1 and sp2 name species instead: a record
    belongs to the species named by the first group of that pattern found in
    its ID, the way `asym run --all-pairs` tells species apart."""

    def __init__(self, sp1: str, sp2: str, species_pattern: str | None = None) -> None:
        if species_pattern is None:
            self.patterns = (compile_pattern(sp1, "--sp1"), compile_pattern(sp2, "--sp2"))
        else:
            grouped = compile_species_pattern(species_pattern)
            self.patterns = (SpeciesName(grouped, sp1), SpeciesName(grouped, sp2))  # type: ignore[assignment]
        self.matched = [False, False]

    def choose(self, ids: Sequence[str]) -> tuple[int, int] | str:
        """Returns (row of sp. 1, row of sp. 2), or the reason there are none:
        a species has no record or several, or one record stands for both."""
        found = []
        for which, pattern in enumerate(self.patterns):
            hits = [row for row, name in enumerate(ids) if pattern.search(name)]
            if hits:
                self.matched[which] = True
            found.append(hits)
        for which, hits in enumerate(found):
            if len(hits) != 1:
                label = f"sp{which + 1}"
                if not hits:
                    return f"no {label} record"
                return f"several {label} records: " + ", ".join(ids[row] for row in hits)
        (first,), (second,) = found
        if first == second:
            return f"one record matches both species: {ids[first]}"
        return first, second


def compile_pattern(text: str, option: str) -> re.Pattern[str]:
    try:
        return re.compile(text)
    except (re.error, RecursionError, OverflowError) as error:
        raise AsymError(f"{option} {quoted(text)} is not a regular expression: "
                        f"{error}") from error


class SpeciesName:
    """Finds the records of one named species, as a compiled pattern finds its
    matches (`search`; `pattern` names it in messages)."""

    def __init__(self, grouped: re.Pattern[str], name: str) -> None:
        self.grouped = grouped
        self.name = name
        self.pattern = f"{name} (species by {grouped.pattern})"

    def search(self, record_id: str) -> bool:
        return species_of(self.grouped, record_id) == self.name


def compile_species_pattern(text: str) -> re.Pattern[str]:
    pattern = compile_pattern(text, "--species-pattern")
    if pattern.groups < 1:
        raise AsymError(f"--species-pattern {text!r} has no group: put the species name in "
                        "parentheses, e.g. '^([^_]+)_'")
    return pattern


def species_of(grouped: re.Pattern[str] | None, record_id: str) -> str | None:
    """The species of a record: the first group of `grouped` found in its ID
    (the whole ID when `grouped` is None); None when the pattern is not found."""
    if grouped is None:
        return record_id
    found = grouped.search(record_id)
    return found.group(1) if found and found.group(1) else None
