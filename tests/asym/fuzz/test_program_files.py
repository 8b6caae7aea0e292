"""The programs' files as the companion reads them: Tessivar's pairs file
(`asym check`), its matrix file (`asym fit`), its tally report and
Molbrint's fitting report (`asym tables`), mutated."""

from fuzzing import mutated_test

test_mutated = mutated_test(["pairs_file", "matrix", "tally_report", "fit_report"])
