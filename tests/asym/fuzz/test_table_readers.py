"""The tables a user gives the companion or it reads back: per-gene counts
(whole and real), pairs tables of `asym run --pairs`, property scales of
`asym fit --property`, groups of genes of `asym compare --groups`, the plan
of a run of many pairs (`asym summarise`) and species trees (`asym simulate
--tree`), mutated."""

from fuzzing import mutated_test

test_mutated = mutated_test(["whole_counts", "real_counts", "pairs_table", "property", "groups",
                              "plan", "newick"])
