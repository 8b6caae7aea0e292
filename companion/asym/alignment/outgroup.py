"""Choosing the three rows of a gene: the one record of sp. 1, of sp. 2 and of
the outgroup."""

from collections.abc import Sequence

from asym.alignment.rows import compile_pattern

ROLES = (("sp1", "--sp1"), ("sp2", "--sp2"), ("outgroup", "--outgroup"))


class SpeciesWithOutgroup:
    """The three patterns, and whether each has matched a record anywhere yet."""

    def __init__(self, sp1: str, sp2: str, outgroup: str):
        self.patterns = tuple(compile_pattern(text, option)
                              for text, (_, option) in zip((sp1, sp2, outgroup), ROLES))
        self.matched = [False, False, False]

    def choose(self, ids: Sequence[str]) -> tuple[tuple[int, int, int] | None, str | None]:
        """Returns ((outgroup row, sp. 1 row, sp. 2 row), None), or (None, reason)
        when a species has no record or several, or one record stands for two."""
        chosen: list[list[int]] = []
        for which, pattern in enumerate(self.patterns):
            hits = [row for row, name in enumerate(ids) if pattern.search(name)]
            if hits:
                self.matched[which] = True
            chosen.append(hits)
        for (label, _), hits in zip(ROLES, chosen):
            if not hits:
                return None, f"no {label} record"
            if len(hits) > 1:
                return None, f"several {label} records: " + ", ".join(ids[row] for row in hits)
        rows = [hits[0] for hits in chosen]
        if len(set(rows)) < 3:
            shared = next(row for row in rows if rows.count(row) > 1)
            return None, f"one record matches two species: {ids[shared]}"
        return (rows[2], rows[0], rows[1]), None

    def unmatched(self) -> list[str]:
        """The options whose pattern matched no record in any input, with the pattern."""
        return [f"{option} {pattern.pattern!r}" for (_, option), pattern, matched
                in zip(ROLES, self.patterns, self.matched) if not matched]
