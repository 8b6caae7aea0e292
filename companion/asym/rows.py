"""Choosing the two rows of a gene: the one record of each species."""

import re

from asym.errors import AsymError


class Species:
    """The two patterns, and whether each has matched a record anywhere yet.

    With `species_pattern`, sp1 and sp2 name species instead: a record
    belongs to the species named by the first group of that pattern found in
    its ID, the way `asym run --all-pairs` tells species apart."""

    def __init__(self, sp1, sp2, species_pattern=None):
        if species_pattern is None:
            self.patterns = (compile_pattern(sp1, "--sp1"), compile_pattern(sp2, "--sp2"))
        else:
            grouped = compile_species_pattern(species_pattern)
            self.patterns = (SpeciesName(grouped, sp1), SpeciesName(grouped, sp2))
        self.matched = [False, False]

    def choose(self, ids):
        """Returns (row of sp. 1, row of sp. 2, None), or (None, None, reason)
        when a species has no record or several, or one record stands for both."""
        chosen = []
        for which, pattern in enumerate(self.patterns):
            hits = [row for row, name in enumerate(ids) if pattern.search(name)]
            if hits:
                self.matched[which] = True
            if len(hits) != 1:
                chosen.append(hits)
            else:
                chosen.append(hits[0])
        for which, hits in enumerate(chosen):
            if isinstance(hits, list):
                label = f"sp{which + 1}"
                if not hits:
                    return None, None, f"no {label} record"
                return None, None, f"several {label} records: " + ", ".join(ids[row] for row in hits)
        if chosen[0] == chosen[1]:
            return None, None, f"one record matches both species: {ids[chosen[0]]}"
        return chosen[0], chosen[1], None


def compile_pattern(text, option):
    try:
        return re.compile(text)
    except re.error as error:
        raise AsymError(f"{option} {text!r} is not a regular expression: {error}") from error


class SpeciesName:
    """Finds the records of one named species, as a compiled pattern finds its
    matches (`search`; `pattern` names it in messages)."""

    def __init__(self, grouped, name):
        self.grouped = grouped
        self.name = name
        self.pattern = f"{name} (species by {grouped.pattern})"

    def search(self, record_id):
        return species_of(self.grouped, record_id) == self.name


def compile_species_pattern(text):
    pattern = compile_pattern(text, "--species-pattern")
    if pattern.groups < 1:
        raise AsymError(f"--species-pattern {text!r} has no group: put the species name in "
                        "parentheses, e.g. '^([^_]+)_'")
    return pattern


def species_of(grouped, record_id):
    """The species of a record: the first group of `grouped` found in its ID
    (the whole ID when `grouped` is None); None when the pattern is not found."""
    if grouped is None:
        return record_id
    found = grouped.search(record_id)
    return found.group(1) if found and found.group(1) else None
