"""Benjamini-Hochberg adjustment."""

import numpy as np

from asym.stats.multiple_testing import benjamini_hochberg


def test_benjamini_hochberg_by_hand():
    q = benjamini_hochberg([0.01, 0.04, 0.03, 0.2])
    np.testing.assert_allclose(q, [0.04, 0.04 * 4 / 3, 0.04 * 4 / 3, 0.2])
