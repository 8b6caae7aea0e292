"""Choosing the two rows of a gene: the one record of each species."""

import re

from asym.errors import AsymError


class Species:
    """The two patterns, and whether each has matched a record anywhere yet."""

    def __init__(self, sp1, sp2):
        self.patterns = (compile_pattern(sp1, "--sp1"), compile_pattern(sp2, "--sp2"))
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
