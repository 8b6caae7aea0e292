#!/usr/bin/python3
"""Writes fixture.fasta: the used columns of atp6, cox3 and nd3 of ten of the
mt12_mammals species, translated with the vertebrate mitochondrial code,
with a few residues made gaps, X, B, Z and J (numpy default_rng(26)) so
that missing data and ambiguities are part of the check."""

import pathlib

import numpy as np
from Bio.Seq import Seq

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent / "mt12_mammals"
SPECIES = ("H.sapiens", "chimpanzee", "gorilla", "cat", "horse", "cow", "mouse", "rat",
           "opossum", "platypus")
GENES = ("atp6", "cox3", "nd3")
AMINO = set("ACDEFGHIKLMNPQRSTVWY")


def read_fasta(path):
    records, name = {}, None
    for line in path.read_text().splitlines():
        if line.startswith(">"):
            name = line[1:].split()[0]
            records[name] = []
        else:
            records[name].append(line.strip())
    return {name: "".join(parts) for name, parts in records.items()}


rows = {name: "" for name in SPECIES}
for gene in GENES:
    records = read_fasta(SOURCE / f"{gene}.fasta")
    for name in SPECIES:
        codons = records[name]
        rows[name] += "".join(str(Seq(codons[i:i + 3]).translate(table=2))
                              if "-" not in codons[i:i + 3] and "?" not in codons[i:i + 3]
                              else "-" for i in range(0, len(codons), 3))
rng = np.random.default_rng(26)
matrix = np.array([list(rows[name]) for name in SPECIES])
for symbol, count in (("-", 40), ("X", 10), ("B", 3), ("Z", 3), ("J", 3)):
    for _ in range(count):
        matrix[rng.integers(len(SPECIES)), rng.integers(matrix.shape[1])] = symbol
used = [column for column in range(matrix.shape[1])
        if sum(letter in AMINO for letter in matrix[:, column]) >= 2]
with open(HERE / "fixture.fasta", "w") as stream:
    for name, row in zip(SPECIES, matrix):
        stream.write(f">{name}\n{''.join(row[used])}\n")
