"""A row as the tree reads it: state codes under the reading options."""

import numpy as np
import pytest

from asym.tree import reading, sites

M = sites.MISSING
B, Z, J = sites.SIZE, sites.SIZE + 1, sites.SIZE + 2


@pytest.mark.parametrize("row, options, expected", [
    (b"ACDXB?Zj-.*", {}, [0, 1, 2, M, B, M, Z, J, M, M, M]),
    (b"acD", {"lowercase": "drop"}, [M, M, 2]),
    # A residue next to a gap in its own row is missing data with K = 1.
    (b"ACD-EFG", {"mask": 1}, [0, 1, M, M, M, 4, 5]),
    # Codons: GCT (A), a gap in a codon, TAA (a stop), NNN (ambiguous), TGG (W).
    (b"GCTG-TTAANNNTGG", {"translate": 1}, [0, M, M, M, 18]),
    # AGA and AGG: R in the standard code, stops in the vertebrate mitochondrial one.
    (b"AGAAGG", {"translate": 1}, [14, 14]),
    (b"AGAAGG", {"translate": 2}, [M, M]),
])
def test_row_states(row, options, expected):
    reader = reading.RowReader(**options)
    np.testing.assert_array_equal(reader(row, "g.fasta"), expected)


def test_a_codon_row_of_the_wrong_length_is_refused():
    from asym.errors import AsymError

    with pytest.raises(AsymError, match="g.fasta: codon alignment of 4 columns"):
        reading.RowReader(translate=1)(b"ACGT", "g.fasta")
