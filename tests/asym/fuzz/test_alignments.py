"""The seven alignment formats that `asym pairs` reads, mutated."""

from fuzzing import ALIGNMENTS, mutated_test

test_mutated = mutated_test(list(ALIGNMENTS))
