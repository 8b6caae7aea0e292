"""Amino-acid property scales for `asym fit --property`: the built-in ones
and a user's own file.

Measured scales are data files in `data/`, each naming its source on a
comment line. The codon scales are not typed in: they are computed from
Biopython's copy of the NCBI genetic codes, so that `--code N` gives the
scale of the code the genes use.
"""

import math
import os
import re
from typing import Any

import numpy as np

from asym.alphabet import AMINO_ACIDS, INDEX, SIZE
from asym.errors import AsymError, quoted, shown
from asym.formats.input_file import read_lines

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
MEASURED = ("hydrophobicity", "volume")
COMPUTED = {
    "codon_gc": "mean GC share of the amino acid's codons in NCBI genetic code {code} "
                "(Biopython's Bio.Data.CodonTable)",
    "codons": "number of codons of the amino acid in NCBI genetic code {code} "
              "(Biopython's Bio.Data.CodonTable)",
}
NAMES = MEASURED + tuple(COMPUTED)
HEADER = ["amino_acid", "value"]


def read_scale(path: str) -> tuple[list[str], np.ndarray]:
    """(comment lines, values over AMINO_ACIDS with NaN where the file has none)."""
    values = np.full(SIZE, np.nan)
    comments: list[str] = []
    seen: dict[str, int] = {}
    name = shown(path)
    rows = []
    for number, line in enumerate(read_lines(path), start=1):
        if line.startswith("#"):
            comments.append(line[1:].strip())
        elif line.strip():
            rows.append((number, line.split("\t")))
    if not rows or rows[0][1] != HEADER:
        found = quoted(" ".join(rows[0][1])) if rows else "nothing"
        raise AsymError(f"{name}: line {rows[0][0] if rows else 1}: expected the header "
                        f"'amino_acid value' of a property scale, found {found}")
    for number, row in rows[1:]:
        if len(row) != 2 or row[0] not in INDEX:
            raise AsymError(f"{name}: line {number}: expected an amino-acid letter and a "
                            f"value, found {quoted(' '.join(row))}")
        value = real(row[1])
        if value is None:
            raise AsymError(f"{name}: line {number}: {quoted(row[1])} is not a number")
        if value and not SMALLEST <= abs(value) <= LARGEST:
            raise AsymError(f"{name}: line {number}: {quoted(row[1])} is out of range: a "
                            "value is 0 or between 1e-6 and 1e6 in size (rescale the scale)")
        if row[0] in seen:
            raise AsymError(f"{name}: line {number}: {row[0]} has a value already "
                            f"(line {seen[row[0]]})")
        seen[row[0]] = number
        values[INDEX[row[0]]] = value
    return comments, values


# The sizes a value may have (or be 0): the slope is fitted in the scale's
# units, and beyond these its arithmetic overflows.
SMALLEST, LARGEST = 1e-6, 1e6
# A value of a scale: decimal, with an optional sign, fraction and exponent,
# in ASCII (float() also takes Unicode digits, "1_0" and "infinity").
REAL = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]{1,3})?")


def real(text: str) -> float | None:
    """The finite number `text` spells, or None."""
    text = text.strip()
    if not REAL.fullmatch(text):
        return None
    value = float(text)
    return value if math.isfinite(value) else None


def genetic_code(code: int) -> Any:
    from Bio.Data import CodonTable  # Biopython loads slowly; only the codon scales need it

    try:
        return CodonTable.unambiguous_dna_by_id[code]
    except KeyError:
        known = ", ".join(str(key) for key in sorted(CodonTable.unambiguous_dna_by_id))
        raise AsymError(f"--code {code}: no such NCBI genetic code (known: {known})") from None


def codon_scale(name: str, code: int) -> np.ndarray:
    """The codon count, or the mean GC share of the codons, of every amino acid."""
    codons: dict[str, list[str]] = {letter: [] for letter in AMINO_ACIDS}
    for codon, letter in genetic_code(code).forward_table.items():
        if letter in codons:
            codons[letter].append(codon)
    if name == "codons":
        return np.array([len(codons[letter]) for letter in AMINO_ACIDS], dtype=np.float64)
    return np.array([np.mean([sum(base in "GC" for base in codon) / 3.0
                              for codon in codons[letter]]) if codons[letter] else np.nan
                     for letter in AMINO_ACIDS])


def load(name: str, code: int = 1) -> tuple[str, str, np.ndarray]:
    """(name as written to the tables, source, values over AMINO_ACIDS, NaN where none).

    A built-in name wins over a file of that name in the working folder."""
    if name in MEASURED:
        comments, values = read_scale(os.path.join(DATA, f"{name}.tsv"))
        return name, " ".join(comments), values
    if name in COMPUTED:
        return name, COMPUTED[name].format(code=code), codon_scale(name, code)
    if not os.path.exists(name):
        raise AsymError(f"--property {shown(name)}: neither a built-in scale ({', '.join(NAMES)}) "
                        "nor a file")
    comments, values = read_scale(name)
    return shown(os.path.abspath(name)), " ".join(comments), values


def listing(code: int = 1) -> str:
    lines = []
    for name in NAMES:
        _, source, values = load(name, code)
        shown = " ".join(f"{letter}={value:g}" for letter, value in zip(AMINO_ACIDS, values))
        lines.append(f"{name}: {source}\n  {shown}")
    return "\n".join(lines) + "\n"
