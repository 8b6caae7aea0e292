"""Choosing the two rows of a gene: the one record of each species."""

from __future__ import annotations

import re
from collections.abc import Sequence

from asym.errors import AsymError


class Species:
    """The two patterns, and whether each has matched a record anywhere yet."""

    def __init__(self, sp1: str, sp2: str) -> None:
        self.patterns = (compile_pattern(sp1, "--sp1"), compile_pattern(sp2, "--sp2"))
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
    except re.error as error:
        raise AsymError(f"{option} {text!r} is not a regular expression: {error}") from error
