"""Tessivar's substitution matrix file: the counts of every amino acid in
sp. 1 (rows) against every amino acid in sp. 2 (columns).

A count takes a field of six characters, right-aligned; a count that would
fill its field (100000 or more) is set apart from the one before it by a
blank, since Molbrint reads a row as counts separated by blanks.
"""

from __future__ import annotations

from os import PathLike

import numpy as np

from asym.alphabet import AMINO_ACIDS, SIZE
from asym.errors import quoted
from asym.formats.lines import Lines

HEADING = "           amino acid in sp. 2"
FIELD = 6
# The largest count Molbrint reads from a matrix file (its whole numbers are
# signed 32-bit); the companion reads no larger count, in a matrix file or
# in per-gene counts.
COUNT_LIMIT = 2**31 - 1
DIGITS = frozenset("0123456789")


def whole_count(text: str) -> int | None:
    """The count `text` spells in ASCII digits, or None when it is not one
    or exceeds COUNT_LIMIT. str.isdigit() would let "²" through and int()
    would refuse (or take seconds over) thousands of digits."""
    if not text or len(text) > 12 or not DIGITS.issuperset(text):
        return None
    count = int(text)
    return count if count <= COUNT_LIMIT else None


def _field(text: str) -> str:
    field = f"{text:>{FIELD}}"
    return field if field[0] == " " else " " + field


def matrix_text(matrix: np.ndarray) -> str:
    """The matrix (whole counts, SIZE × SIZE) as Tessivar writes it."""
    lines = [HEADING, "sp. 1 " + "".join(f"{letter:>{FIELD}}" for letter in AMINO_ACIDS)]
    for letter, row in zip(AMINO_ACIDS, np.asarray(matrix, dtype=np.int64)):
        lines.append(f"{letter:>{FIELD}}" + "".join(_field(str(count)) for count in row))
    return "\n".join(lines) + "\n"


def read_matrix(path: str | PathLike[str]) -> np.ndarray:
    """Reads the SIZE × SIZE counts of a substitution matrix file of Tessivar."""
    lines = Lines(path, "substitution matrix file of Tessivar")
    lines.next("the heading line")
    lines.next("the line of column letters")
    matrix = np.zeros((SIZE, SIZE), dtype=np.int64)
    for i, letter in enumerate(AMINO_ACIDS):
        line = lines.next(f"the row of {letter}")
        if line[:FIELD].strip() != letter:
            lines.fail(f"expected the row of {letter}, found {line[:FIELD].strip()!r}")
        fields = line[FIELD:].split()
        if len(fields) != SIZE:
            lines.fail(f"expected {SIZE} counts in the row of {letter}, found {len(fields)} fields")
        counts = [whole_count(text) for text in fields]
        if None in counts:
            bad = fields[counts.index(None)]
            lines.fail(f"the count {quoted(bad)} in the row of {letter} is not a whole number "
                       f"from 0 to {COUNT_LIMIT}")
        matrix[i] = counts
    lines.finish()
    return matrix
