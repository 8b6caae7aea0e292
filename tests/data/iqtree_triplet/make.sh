#!/bin/sh
# Reference values for tests/asym/polarise/test_polarise.py, made once with Debian's
# iqtree 2.0.7 (binary iqtree2) in this folder; the tests read the outputs
# kept here and need no IQ-TREE.
#
# triplet.fasta: 300 columns of three species simulated under LG with the
# frequencies of asym.simulate.COMPOSITION on the star tree of tree.nwk,
# by asym.triplet_simulation.simulate (numpy default_rng(16)).
set -e
# The three branch lengths fitted by IQ-TREE on the fixed topology.
iqtree2 -s triplet.fasta -te tree.nwk -m LG+F --prefix fitted -nt 1 -seed 1 -redo -quiet
# The ancestral posterior at the internal node with the branch lengths of
# tree.nwk kept as given (-blfix).
iqtree2 -s triplet.fasta -te tree.nwk -m LG+F --ancestral -blfix --prefix fixed -nt 1 -seed 1 -redo -quiet
rm -f fitted.log fitted.ckp.gz fixed.log fixed.ckp.gz fitted.mldist fixed.mldist
