#!/bin/sh
# Reference values for tests/asym/tree/test_likelihood.py, made once with
# Debian's iqtree 2.0.7 (binary iqtree2) in this folder; the tests read the
# outputs kept here and need no IQ-TREE.
#
# fixture.fasta: used columns of three genes of ten mammals, written by
# make_fixture.py (with a few gaps, X, B, Z and J put in on purpose).
# fixture_tree.nwk: their part of the tree of mtCDNAmam.trees, unrooted.
set -e
/usr/bin/python3 make_fixture.py
# Lengths and gamma shape fitted by IQ-TREE on the fixed topology.
iqtree2 -s fixture.fasta -te fixture_tree.nwk -m LG+F+G4 --prefix fitted -nt 1 -seed 1 -redo -quiet
# At IQ-TREE's own lengths and shape: the log-likelihood and node marginals.
alpha=$(sed -n 's/^Gamma shape alpha: *//p' fitted.iqtree)
iqtree2 -s fixture.fasta -te fitted.treefile -blfix -m "LG+F+G4{$alpha}" --ancestral \
    --prefix fixed -nt 1 -seed 1 -redo -quiet
rm -f fitted.log fitted.ckp.gz fitted.mldist fixed.log fixed.ckp.gz fixed.mldist fitted.bionj \
    fixed.bionj
