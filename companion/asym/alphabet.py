"""The amino-acid alphabet in the programs' index order, and its sizes."""

# The twenty amino acids in the order of every table, report and matrix file.
AMINO_ACIDS = "ACDEFGHIKLMNPQRSTVWY"
# What Tessivar counts: the twenty amino acids and X (not identified).
COUNTED = AMINO_ACIDS + "X"
INDEX = {letter: position for position, letter in enumerate(AMINO_ACIDS)}

SIZE = len(AMINO_ACIDS)
COUNTED_SIZE = len(COUNTED)
# Directional cells a -> b (a in sp. 1, b in sp. 2), cell SIZE * a + b.
CELLS = SIZE * SIZE
COUNTED_CELLS = COUNTED_SIZE * COUNTED_SIZE
