"""The realised indices' limits: `asym fit`'s on a branch's mapped counts,
widened to the SE of the branch's d where that is larger."""

import numpy as np
import pytest

from asym.fit import fit_intervals
from asym.stats import model
from asym.tree import realised


@pytest.mark.parametrize("se, d_variance, factor", [
    (0.2, 0.09, 1.5),          # d less tightly bound than the counts say: widened
    (0.3, 0.04, 1.0),          # the counts bound the index less tightly: kept
    (np.nan, 0.09, 1.0),       # an index not estimated
    (0.2, np.inf, np.inf),     # a d the data do not bound opens the limits
    (0.2, np.nan, 1.0),        # no variance of d: kept
])
def test_factor_per_amino_acid(se, d_variance, factor):
    found = realised.factors(np.full(20, se), np.diag(np.full(20, d_variance)))
    np.testing.assert_allclose(found, factor)


@pytest.fixture(scope="module")
def counts():
    """Counts with a pull toward the later amino acids, W touched by
    nothing (not estimated)."""
    rng = np.random.default_rng(7)
    index = np.linspace(-1.0, 1.0, 20)
    expected = 30.0 * np.exp((index[None, :] - index[:, None]) / 2)
    found = rng.poisson(expected).astype(float)
    found[18, :] = found[:, 18] = 0.0
    return found


def test_without_d_the_limits_are_asym_fits(counts):
    fitted, intervals = realised.realised(counts)
    expected = fit_intervals.compute(counts, model.fit(counts))
    np.testing.assert_array_equal(fitted.se, model.fit(counts).se)
    np.testing.assert_array_equal(intervals.lower, expected.lower)
    np.testing.assert_array_equal(intervals.upper, expected.upper)


def test_the_limits_move_away_from_the_index_by_the_factor(counts):
    poisson, plain = realised.realised(counts)
    # d's SE twice the index's on the first ten amino acids, half on the rest.
    d_se = np.where(np.arange(20) < 10, 2.0, 0.5) * np.nan_to_num(poisson.se, nan=1.0)
    fitted, widened = realised.realised(counts, np.diag(d_se ** 2))
    estimated = ~np.isnan(poisson.index)
    assert not estimated[18] and estimated.sum() == 19
    factor = np.where(np.arange(20) < 10, 2.0, 1.0)[estimated]
    index = poisson.index[estimated]
    np.testing.assert_array_equal(fitted.index, poisson.index)
    np.testing.assert_allclose(fitted.se[estimated], poisson.se[estimated] * factor)
    for new, old in ((widened.lower, plain.lower), (widened.upper, plain.upper),
                     (widened.wald_lower, plain.wald_lower),
                     (widened.wald_upper, plain.wald_upper)):
        np.testing.assert_allclose(new[estimated] - index, (old[estimated] - index) * factor)
        assert np.isnan(new[18])
