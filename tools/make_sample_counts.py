#!/usr/bin/env python3
"""Writes the per-gene counts of the sample alignment (sample/sample.counts.tsv),
in the layout `asym pairs` writes, so that the worked example can bootstrap
the sample's genes. The sample is read as Tessivar reads it (by `asym check`'s
reader); pairs with X are not in the matrix and not counted here.

    /usr/bin/python3 tools/make_sample_counts.py sample/sample.txt > sample/sample.counts.tsv
"""
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "companion"))
from asym.alphabet import SIZE  # noqa: E402
from asym.formats.counts import HEADER, counts_text  # noqa: E402
from asym.formats.pairs_file import read_pairs  # noqa: E402


def main():
    genes = [gene for gene in read_pairs(pathlib.Path(sys.argv[1]).read_bytes()).genes
             if gene.sp2 is not None]
    matrices = np.zeros((len(genes), SIZE, SIZE), dtype=np.int64)
    for matrix, gene in zip(matrices, genes):
        paired = min(gene.sp1.symbols.size, gene.sp2.symbols.size)
        first, second = gene.sp1.symbols[:paired], gene.sp2.symbols[:paired]
        amino_acids = (first < SIZE) & (second < SIZE)
        np.add.at(matrix, (first[amino_acids], second[amino_acids]), 1)
    sys.stdout.write(HEADER + counts_text([gene.sp1.gene for gene in genes], matrices))


if __name__ == "__main__":
    main()
