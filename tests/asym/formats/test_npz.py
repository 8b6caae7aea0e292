"""The .npz archive made piece by piece: what np.load reads back, the same
bytes for the same arrays however they are cut into parts, and a member
that does not make the values it announced."""

import io

import numpy as np
import pytest

from asym.formats.npz import Member, npz_pieces

NAMES = np.array(["rat", "n1", "mouse"])
VALUES = np.arange(10, dtype=np.uint32) * 7


def archive(cuts, level=1):
    parts = np.split(VALUES, cuts)
    return b"".join(npz_pieces([Member("names", NAMES.dtype, len(NAMES), lambda: [NAMES]),
                                Member("values", VALUES.dtype, len(VALUES), lambda: parts),
                                Member("none", np.dtype(np.uint16), 0, lambda: [])],
                               level=level))


def test_the_archive_reads_back_and_does_not_depend_on_the_parts():
    whole = archive([])
    loaded = np.load(io.BytesIO(whole))
    assert list(loaded) == ["names", "values", "none"]
    assert np.array_equal(loaded["names"], NAMES)
    assert np.array_equal(loaded["values"], VALUES) and loaded["values"].dtype == np.uint32
    assert loaded["none"].shape == (0,) and loaded["none"].dtype == np.uint16
    # An empty part, uneven parts: the same bytes.
    assert archive([3, 3, 8]) == whole
    assert archive([], level=9) != whole


def test_a_member_short_of_its_length_is_refused():
    short = Member("values", VALUES.dtype, len(VALUES) + 1, lambda: [VALUES])
    with pytest.raises(ValueError, match="10 values made, 11 announced"):
        b"".join(npz_pieces([short]))
