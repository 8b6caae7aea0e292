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
from asym.formats.lines import Lines

HEADING = "           amino acid in sp. 2"
FIELD = 6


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
        counts = line[FIELD:].split()
        if len(counts) != SIZE or not all(text.isdigit() for text in counts):
            lines.fail(f"expected {SIZE} counts in the row of {letter}, found {len(counts)} fields")
        matrix[i] = [int(text) for text in counts]
    lines.finish()
    return matrix
