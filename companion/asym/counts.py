"""The per-gene counts file that `asym pairs` writes beside a pairs file.

The file is a header `gene a b n` and one row per gene and directional pair
with n > 0, a the sp. 1 letter and b the sp. 2 letter. Read back, the genes
become the rows of a sparse matrix over the directional cells, so that a
bootstrap resample of genes is one product of that matrix with the genes'
weights.
"""

from __future__ import annotations

import csv
from collections.abc import Sequence
from os import PathLike
from typing import TYPE_CHECKING

import numpy as np

from asym.alphabet import AMINO_ACIDS, CELLS, INDEX, SIZE
from asym.errors import AsymError, reading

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
    numbers = _padded([f"{value}\n" for value in range(int(count.max()) + 1)])
    table = np.concatenate([names[gene], PAIR_TEXTS[first * SIZE + second], numbers[count]], axis=1)
    return table[table != 0].tobytes().decode()


def file_text(gene_counts: sparse.spmatrix, names: Sequence[str] | None = None) -> str:
    """The whole file for genes × CELLS whole counts; the genes are gene1,
    gene2, ... unless named."""
    blocks = np.rint(gene_counts.toarray()).astype(np.int64).reshape(-1, SIZE, SIZE)
    if names is None:
        names = [f"gene{row + 1}" for row in range(len(blocks))]
    return HEADER + counts_text(names, blocks)


def _count(text: str) -> int | None:
    """The n of a row, or None when it is not a positive whole number."""
    try:
        count = int(text)
    except ValueError:
        return None
    return count if count > 0 else None


def read_gene_counts(path: str | PathLike[str]) -> tuple[list[str], sparse.csr_matrix]:
    """Returns (gene names, CSR matrix genes x CELLS with cell SIZE a + b)."""
    from scipy import sparse  # SciPy loads slowly; `asym pairs` writes this file without it

    genes: dict[str, int] = {}
    rows, cells, values = [], [], []
    try:
        with reading(path), open(path, encoding="utf-8", newline="") as stream:
            reader = csv.reader(stream, delimiter="\t")
            header = next(reader, None)
            if header != COLUMNS:
                raise AsymError(f"{path}: line 1: expected the header {' '.join(COLUMNS)!r} "
                                "of a per-gene counts file")
            for number, row in enumerate(reader, start=2):
                if len(row) != len(COLUMNS) or row[1] not in INDEX or row[2] not in INDEX:
                    raise AsymError(f"{path}: line {number}: expected a gene, two amino-acid "
                                    f"letters and a count, found {' '.join(row)!r}")
                count = _count(row[3])
                if count is None:
                    raise AsymError(f"{path}: line {number}: the count {row[3]!r} is not a "
                                    "positive whole number")
                rows.append(genes.setdefault(row[0], len(genes)))
                cells.append(SIZE * INDEX[row[1]] + INDEX[row[2]])
                values.append(count)
    except UnicodeDecodeError as error:
        raise AsymError(f"{path}: not a text file ({error.reason})") from error
    if not genes:
        raise AsymError(f"{path}: holds no gene")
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
        raise AsymError(f"{counts_path}: the per-gene counts do not add up to the "
                        f"substitutions of {matrix_path}; were they written for another "
                        "pairs file?")
