"""The per-gene counts file that `asym pairs` writes beside a pairs file.

The file is a header `gene a b n` and one row per gene and directional pair
with n > 0, a the sp. 1 letter and b the sp. 2 letter; n is a whole number,
or a real one for the expected counts of `asym pairs --polarise ml`. Read back, the genes
become the rows of a sparse matrix over the directional cells, so that a
bootstrap resample of genes is one product of that matrix with the genes'
weights.
"""

from __future__ import annotations

import re
from collections.abc import Sequence
from os import PathLike
from typing import TYPE_CHECKING

import numpy as np

from asym.alphabet import AMINO_ACIDS, CELLS, INDEX, SIZE
from asym.errors import AsymError, quoted, shown
from asym.formats.input_file import read_lines
from asym.formats.matrix_file import COUNT_LIMIT

if TYPE_CHECKING:
    from scipy import sparse

COLUMNS = ["gene", "a", "b", "n"]
HEADER = "\t".join(COLUMNS) + "\n"


def _padded(texts: Sequence[str]) -> np.ndarray:
    """Texts as rows of a byte table, padded with zero bytes to equal width."""
    encoded = [text.encode() for text in texts]
    width = max(len(text) for text in encoded)
    table = np.frombuffer(b"".join(text.ljust(width, b"\0") for text in encoded), dtype=np.uint8)
    return table.reshape(len(encoded), width)


# counts_text writes the text of every number up to the largest count, and
# picks each count's: cheaper than formatting millions of rows, up to here.
LARGEST_LISTED = 1 << 16
PAIR_TEXTS = _padded([f"{a}\t{b}\t" for a in AMINO_ACIDS for b in AMINO_ACIDS])


def counts_text(genes: Sequence[str], matrices: np.ndarray) -> str:
    """Rows `gene  a  b  n` (no header) of every non-zero count of the
    SIZE × SIZE blocks `matrices` (genes × SIZE × SIZE, whole numbers), gene
    by gene, a and b in the programs' order.

    Built as one table of bytes, a row per count, padded with zero bytes that
    are then left out: a gene set gives millions of rows, which formatted one
    at a time would cost more than reading the alignments.
    """
    gene, first, second = np.nonzero(matrices)
    if gene.size == 0:
        return ""
    count = matrices[gene, first, second].astype(np.int64)
    names = _padded([f"{name}\t" for name in genes])
    if count.max() < LARGEST_LISTED:
        numbers = _padded([f"{value}\n" for value in range(int(count.max()) + 1)])[count]
    else:
        # A long gene: its counts' texts alone, not those of every number below them.
        values, inverse = np.unique(count, return_inverse=True)
        numbers = _padded([f"{value}\n" for value in values.tolist()])[inverse]
    table = np.concatenate([names[gene], PAIR_TEXTS[first * SIZE + second], numbers], axis=1)
    return table[table != 0].tobytes().decode()


# Expected counts are written to this many decimals; a count that rounds to
# zero is left out, as zero counts are.
DECIMALS = 6
_FRACTIONS: list[np.ndarray] = []


def fraction_texts() -> np.ndarray:
    """The text after the whole part of every multiple of 10^-DECIMALS below 1,
    as zero-padded rows of bytes: ".5" for 0.5, "" for 0 (built once)."""
    if not _FRACTIONS:
        size = 10 ** DECIMALS
        table = np.zeros((size, DECIMALS + 1), dtype=np.uint8)
        table[1:, 0] = ord(".")
        # Digit k of 0, 1, ..., size - 1 without a division: each digit
        # repeats 10^(DECIMALS - 1 - k) times, the whole run 10^k times.
        for k in range(DECIMALS):
            digits = np.arange(ord("0"), ord("0") + 10, dtype=np.uint8)
            run = np.repeat(digits, 10 ** (DECIMALS - 1 - k))
            table[:, 1 + k] = np.tile(run, 10 ** k)
        trailing = np.ones(size, dtype=bool)
        for k in range(DECIMALS, 0, -1):
            trailing &= table[:, k] == ord("0")
            table[trailing, k] = 0
        _FRACTIONS.append(table)
    return _FRACTIONS[0]


# Genes formatted together: a few hundred thousand rows, whose table of bytes
# stays within tens of megabytes however many genes there are.
REAL_BATCH = 2048


def real_counts_bytes(genes: Sequence[str], cells: sparse.spmatrix) -> bytes:
    """Rows `gene  a  b  n` (no header), as UTF-8, of a sparse genes x CELLS
    matrix (cell SIZE a + b) of real counts, gene by gene and cell by cell, n
    to DECIMALS decimals without trailing zeros; a count that rounds to 0 is
    left out.

    Built as tables of bytes like the whole counts, so that the millions of
    rows of a gene set cost array operations, not formatted strings."""
    from scipy import sparse

    matrix = sparse.csr_matrix(cells)
    if not matrix.has_sorted_indices:
        matrix.sort_indices()
    names = _padded([f"{name}\t" for name in genes])
    fractions = fraction_texts()
    pieces = []
    for start in range(0, matrix.shape[0], REAL_BATCH):
        block = matrix[start:start + REAL_BATCH]
        scaled = np.rint(block.data * 10 ** DECIMALS).astype(np.int64)
        gene = np.repeat(np.arange(start, start + block.shape[0]), np.diff(block.indptr))
        keep = scaled > 0
        gene, cell, scaled = gene[keep], block.indices[keep], scaled[keep]
        if gene.size == 0:
            continue
        whole, fraction = np.divmod(scaled, 10 ** DECIMALS)
        wholes = _padded([str(value) for value in range(int(whole.max()) + 1)])
        newline = np.full((gene.size, 1), ord("\n"), dtype=np.uint8)
        table = np.concatenate([names[gene], PAIR_TEXTS[cell], wholes[whole],
                                fractions[fraction], newline], axis=1)
        pieces.append(table[table != 0].tobytes())
    return b"".join(pieces)


def file_text(gene_counts: sparse.spmatrix, names: Sequence[str] | None = None) -> str:
    """The whole file for genes × CELLS whole counts; the genes are gene1,
    gene2, ... unless named."""
    blocks = np.rint(gene_counts.toarray()).astype(np.int64).reshape(-1, SIZE, SIZE)
    if names is None:
        names = [f"gene{row + 1}" for row in range(len(blocks))]
    return HEADER + counts_text(names, blocks)


# A count as the writers above spell it: ASCII digits, a decimal point and
# up to DECIMALS digits after it for the real counts (more are taken).
COUNT = re.compile(r"[0-9]{1,10}(\.[0-9]{1,20})?")


def positive_count(text: str) -> float | None:
    """The n of a row, whole or real, or None unless it is a number > 0 and
    at most COUNT_LIMIT written in plain decimals."""
    if not COUNT.fullmatch(text):
        return None
    count = float(text)
    return count if 0 < count <= COUNT_LIMIT else None


def read_gene_counts(path: str | PathLike[str]) -> tuple[list[str], sparse.csr_matrix]:
    """Returns (gene names, CSR matrix genes x CELLS with cell SIZE a + b)."""
    from scipy import sparse  # SciPy loads slowly; `asym pairs` writes this file without it

    name = shown(path)
    lines = read_lines(path)
    if not lines or lines[0].split("\t") != COLUMNS:
        raise AsymError(f"{name}: line 1: expected the header {' '.join(COLUMNS)!r} "
                        "of a per-gene counts file")
    genes: dict[str, int] = {}
    rows, cells, values = [], [], []
    for number, line in enumerate(lines[1:], start=2):
        row = line.split("\t")
        if len(row) != len(COLUMNS) or row[1] not in INDEX or row[2] not in INDEX:
            raise AsymError(f"{name}: line {number}: expected a gene, two amino-acid "
                            f"letters and a count, found {quoted(' '.join(row))}")
        count = positive_count(row[3])
        if count is None:
            raise AsymError(f"{name}: line {number}: the count {quoted(row[3])} is not a "
                            f"number above 0 and at most {COUNT_LIMIT}")
        rows.append(genes.setdefault(row[0], len(genes)))
        cells.append(SIZE * INDEX[row[1]] + INDEX[row[2]])
        values.append(count)
    if not genes:
        raise AsymError(f"{name}: holds no gene")
    # Rows of one gene and cell that repeat are added up by the conversion.
    matrix = sparse.coo_matrix((np.array(values, dtype=np.float64), (rows, cells)),
                               shape=(len(genes), CELLS)).tocsr()
    return list(genes), matrix


def summed(gene_counts: sparse.spmatrix) -> np.ndarray:
    """The SIZE × SIZE matrix of all genes together."""
    return np.asarray(gene_counts.sum(axis=0)).reshape(SIZE, SIZE)


def check_against_matrix(gene_counts: sparse.spmatrix, matrix: np.ndarray,
                         counts_path: str | PathLike[str],
                         matrix_path: str | PathLike[str]) -> None:
    """Refuses per-gene counts whose substitutions are not those of `matrix`."""
    off = ~np.eye(SIZE, dtype=bool)
    if not np.array_equal(summed(gene_counts)[off], matrix[off]):
        raise AsymError(f"{shown(counts_path)}: the per-gene counts do not add up to the "
                        f"substitutions of {matrix_path}; were they written for another "
                        "pairs file?")
