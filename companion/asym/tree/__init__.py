"""Directional substitution on every branch of a species tree: the tree and
its root, the likelihood over site patterns, the fit of lengths and gamma
shape, the expected counts per branch, and the files of `asym tree`."""
