#!/usr/bin/python3
"""Writes a generated ortholog set: one FASTA alignment per gene, six species
(or up to twenty).

Seeded, so the same set comes out every time. Each gene is a random protein
of the given number of columns; every species derives from it by about 15%
substitutions, a few X and a few indels (runs of gaps in one species), so a
pairs run has gaps to drop in every gene.

    /usr/bin/python3 bench/make_ortholog_set.py FOLDER [genes [columns [species]]]
"""

import os
import sys

import numpy as np

SPECIES = ("human", "chimp", "mouse", "rat", "dog", "cow")
# Twenty species for the runs over every pair (190 pairs); the first six are SPECIES.
MANY_SPECIES = SPECIES + ("horse", "pig", "sheep", "cat", "bat", "mole", "shrew", "rabbit",
                          "squirrel", "opossum", "platypus", "chicken", "lizard", "frog")
AMINO_ACIDS = np.frombuffer(b"ACDEFGHIKLMNPQRSTVWY", dtype=np.uint8)


def write_set(folder, genes, columns, seed=20261216, species=SPECIES):
    rng = np.random.default_rng(seed)
    os.makedirs(folder, exist_ok=True)
    for gene in range(1, genes + 1):
        ancestor = rng.choice(AMINO_ACIDS, size=columns)
        lines = []
        for name in species:
            row = ancestor.copy()
            changed = rng.random(columns) < 0.08
            row[changed] = rng.choice(AMINO_ACIDS, size=int(changed.sum()))
            row[rng.random(columns) < 0.002] = ord("X")
            for start in rng.integers(0, columns, size=rng.integers(0, 4)):
                row[start:start + rng.integers(1, 12)] = ord("-")
            text = row.tobytes().decode("ascii")
            lines.append(f">{name}_G{gene:05d}")
            lines.extend(text[i:i + 60] for i in range(0, columns, 60))
        with open(os.path.join(folder, f"G{gene:05d}.fasta"), "w") as stream:
            stream.write("\n".join(lines) + "\n")


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    genes = int(argv[2]) if len(argv) > 2 else 20000
    columns = int(argv[3]) if len(argv) > 3 else 400
    count = int(argv[4]) if len(argv) > 4 else len(SPECIES)
    write_set(argv[1], genes, columns, species=MANY_SPECIES[:count])


if __name__ == "__main__":
    main(sys.argv)
