"""The amino-acid alphabet in the programs' index order."""

# The twenty amino acids in the order of every table, report and matrix file.
AMINO_ACIDS = "ACDEFGHIKLMNPQRSTVWY"
# What Tessivar counts: the twenty amino acids and X (not identified).
COUNTED = AMINO_ACIDS + "X"
INDEX = {letter: position for position, letter in enumerate(AMINO_ACIDS)}
