#!/usr/bin/env python3
"""Writes the per-gene counts of the sample alignment (sample/sample.counts.tsv),
in the layout `asym pairs` writes, so that the worked example can bootstrap
the sample's genes.

Residues pair as Tessivar pairs them: the k-th counted symbol (the twenty
upper-case amino-acid letters and X) of sp. 2 with the k-th of sp. 1; pairs
with X are not in the matrix and not counted here.

    /usr/bin/python3 tools/make_sample_counts.py sample/sample.txt > sample/sample.counts.tsv
"""
import collections
import sys

AMINO_ACIDS = "ACDEFGHIKLMNPQRSTVWY"
COUNTED = set(AMINO_ACIDS + "X")


def genes(path):
    name, records = None, []
    with open(path) as stream:
        for line in stream:
            if line.startswith(">"):
                records.append([line[1:].split()[0] if line[1:].split() else "", []])
            elif records:
                records[-1][1].append(line)
    for (name, first), (_, second) in zip(records[0::2], records[1::2]):
        yield name, [c for c in "".join(first) if c in COUNTED], \
            [c for c in "".join(second) if c in COUNTED]


def main():
    print("gene\ta\tb\tn")
    for name, first, second in genes(sys.argv[1]):
        counts = collections.Counter(
            (a, b) for a, b in zip(first, second) if a != "X" and b != "X")
        for a in AMINO_ACIDS:
            for b in AMINO_ACIDS:
                if counts[a, b]:
                    print(f"{name}\t{a}\t{b}\t{counts[a, b]}")


if __name__ == "__main__":
    main()
