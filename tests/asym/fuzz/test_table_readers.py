"""The companion's own tables read back: per-gene counts (whole and real),
pairs tables of `asym run --pairs` and property scales of `asym fit
--property`, mutated."""

from fuzzing import mutated_test

test_mutated = mutated_test(["whole_counts", "real_counts", "pairs_table", "property"])
