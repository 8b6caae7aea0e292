"""The per-gene branch counts that `asym tree` writes, gene_branch_counts.npz
(and gene_branch_counts_ml.npz), read one branch at a time.

The file is NumPy's compressed format with arrays `genes` and `branches`
(names), and one entry per count in `gene`, `branch` (positions in those),
`cell` (20 a + b, amino acids in the programs' order) and `n_millionths`
(the count in millionths, an integer > 0; counts that round to none were
left out when written). Files of earlier versions hold the count itself
in `n` (real, > 0) instead, and are read as well. A branch of it is named on
the command line as FILE.npz:BRANCH, in `asym fit --counts` and in
`asym compare`; any other counts source is the per-gene counts table of
asym.formats.counts.

Usage::

    genes, matrix = gene_branch_counts.read_source("out/gene_branch_counts.npz:rat")
"""

from __future__ import annotations

import io
import zipfile
from typing import TYPE_CHECKING

import numpy as np

from asym.alphabet import CELLS
from asym.errors import AsymError, shown
from asym.formats import counts
from asym.formats.input_file import read_bytes

if TYPE_CHECKING:
    from scipy import sparse

ENDING = ".npz"
ARRAYS = ("genes", "branches", "gene", "branch", "cell")
# The counts: in millionths, or (files of earlier versions) as they are.
COUNTS = ("n_millionths", "n")


def split_source(source: str) -> tuple[str, str | None]:
    """(path, branch) of FILE.npz:BRANCH; (source, None) for any other file."""
    path, colon, branch = source.rpartition(":")
    if colon and path.endswith(ENDING):
        return path, branch
    return source, None


def is_branch_source(source: str) -> bool:
    return split_source(source)[1] is not None or source.endswith(ENDING)


def read_branch(path: str, branch: str) -> tuple[list[str], sparse.csr_matrix]:
    """(gene names, CSR matrix genes x CELLS) of one branch of the file:
    the genes with a count on the branch, in the file's order (as the
    branch's per-gene counts table lists them)."""
    from scipy import sparse

    try:
        # Read whole first: a FIFO or a device is refused, not waited on.
        with np.load(io.BytesIO(read_bytes(path)), allow_pickle=False) as found:
            missing = [name for name in ARRAYS if name not in found.files]
            counted = [name for name in COUNTS if name in found.files]
            if not counted:
                missing.append(COUNTS[0])
            if missing:
                raise AsymError(f"{shown(path)}: not per-gene branch counts of 'asym tree': no array "
                                f"{', '.join(missing)}")
            arrays = {name: found[name] for name in ARRAYS}
            arrays["n"] = found[counted[0]]
            millionths = counted[0] == COUNTS[0]
    except (ValueError, zipfile.BadZipFile, EOFError) as error:
        raise AsymError(f"{shown(path)}: not a NumPy .npz file of per-gene branch counts "
                        f"({error})") from error
    genes = [str(name) for name in arrays["genes"].tolist()]
    branches = [str(name) for name in arrays["branches"].tolist()]
    if not branch:
        raise AsymError(f"{shown(path)}: name the branch as {shown(path)}:BRANCH (one of "
                        f"{', '.join(branches)})")
    if branch not in branches:
        raise AsymError(f"{shown(path)}: no branch {branch}; the file holds {', '.join(branches)}")
    entries = [np.asarray(arrays[name]).ravel() for name in ("gene", "branch", "cell", "n")]
    gene, on, cell, n = entries
    if len({len(entry) for entry in entries}) != 1:
        raise AsymError(f"{shown(path)}: the arrays gene, branch, cell and {counted[0]} differ in "
                        "length")
    if (gene.size and (not np.issubdtype(gene.dtype, np.integer)
                       or not np.issubdtype(on.dtype, np.integer)
                       or not np.issubdtype(cell.dtype, np.integer)
                       or gene.min() < 0 or gene.max() >= len(genes)
                       or on.min() < 0 or on.max() >= len(branches)
                       or cell.min() < 0 or cell.max() >= CELLS)):
        raise AsymError(f"{shown(path)}: an entry names a gene, branch or cell outside the file's "
                        "lists")
    if millionths:
        if n.size and not (np.issubdtype(n.dtype, np.integer) and n.min() > 0):
            raise AsymError(f"{shown(path)}: a count n_millionths is not a positive integer")
        n = n / 1e6
    elif n.size and not (np.issubdtype(n.dtype, np.floating) and np.all(np.isfinite(n))
                         and n.min() > 0):
        raise AsymError(f"{shown(path)}: a count n is not a positive finite number")
    if not genes:
        raise AsymError(f"{shown(path)}: holds no gene")
    keep = on == branches.index(branch)
    matrix = sparse.coo_matrix((n[keep].astype(np.float64), (gene[keep], cell[keep])),
                               shape=(len(genes), CELLS)).tocsr()
    present = np.flatnonzero(np.diff(matrix.indptr))
    if not present.size:
        raise AsymError(f"{shown(path)}: branch {branch} holds no count")
    return [genes[row] for row in present], matrix[present]


def read_source(source: str) -> tuple[list[str], sparse.csr_matrix]:
    """Per-gene counts from FILE.npz:BRANCH or from a per-gene counts table."""
    if is_branch_source(source):
        path, branch = split_source(source)
        return read_branch(path, branch or "")
    return counts.read_gene_counts(source)
