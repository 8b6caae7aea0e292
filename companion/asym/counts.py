"""Reading the per-gene counts that `asym pairs` writes beside a pairs file.

The file is a header `gene a b n` and one row per gene and directional pair
with n > 0, a the sp. 1 letter and b the sp. 2 letter; n is a whole number,
or a real one for the expected counts of `asym pairs --polarise ml`. The genes become the
rows of a sparse matrix over the 400 directional cells, so that a bootstrap
resample of genes is one product of that matrix with the genes' weights.
"""

import csv
import math

import numpy as np
from scipy import sparse

from asym.alphabet import INDEX
from asym.errors import AsymError

HEADER = ["gene", "a", "b", "n"]


def positive_count(text):
    """The count a field holds, whole or real, or None unless it is finite and > 0."""
    try:
        count = float(text)
    except ValueError:
        return None
    return count if math.isfinite(count) and count > 0 else None


def read_gene_counts(path):
    """Returns (gene names, CSR matrix genes x 400 with cell 20 a + b)."""
    genes = {}
    rows, cells, values = [], [], []
    try:
        with open(path, encoding="utf-8", newline="") as stream:
            reader = csv.reader(stream, delimiter="\t")
            header = next(reader, None)
            if header != HEADER:
                raise AsymError(f"{path}: line 1: expected the header {' '.join(HEADER)!r} "
                                "of a per-gene counts file")
            for number, row in enumerate(reader, start=2):
                if len(row) != 4 or row[1] not in INDEX or row[2] not in INDEX:
                    raise AsymError(f"{path}: line {number}: expected a gene, two amino-acid "
                                    f"letters and a count, found {' '.join(row)!r}")
                count = positive_count(row[3])
                if count is None:
                    raise AsymError(f"{path}: line {number}: the count {row[3]!r} is not a "
                                    "positive number")
                rows.append(genes.setdefault(row[0], len(genes)))
                cells.append(20 * INDEX[row[1]] + INDEX[row[2]])
                values.append(count)
    except OSError as error:
        raise AsymError(f"{path}: cannot read: {error.strerror}") from error
    except UnicodeDecodeError as error:
        raise AsymError(f"{path}: not a text file ({error.reason})") from error
    if not genes:
        raise AsymError(f"{path}: holds no gene")
    # Rows of one gene and cell that repeat are added up by the conversion.
    matrix = sparse.coo_matrix((np.array(values, dtype=np.float64), (rows, cells)),
                               shape=(len(genes), 400)).tocsr()
    return list(genes), matrix
