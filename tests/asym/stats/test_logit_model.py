"""The binomial-logit core and the Monte-Carlo machinery, each against an
independent computation: direct optimisation with scipy.optimize, a fibre
enumerated by hand, R's glm (values stored in r_reference/)."""

import itertools
import json
import pathlib

import numpy as np
import pytest
from scipy import optimize, special

from conftest import R_REFERENCE
from asym.fit import null_tests
from asym.formats import matrix_file
from asym.stats import fibre_chain, identifiability, logit_model, model

ROOT = pathlib.Path(__file__).resolve().parents[3]
SAMPLE = ROOT / "tests" / "e2e" / "golden" / "tessivar_sample.matrix.txt"


@pytest.fixture(scope="module")
def sample():
    matrix = matrix_file.read_matrix(SAMPLE)
    result = model.fit(matrix)
    members = result.groups.members[result.groups.reference]
    pairs = logit_model.Pairs.from_matrix(matrix, members)
    design = logit_model.index_design(pairs, members)
    return matrix, result, members, pairs, design


def direct_deviance(pairs, size):
    """The deviance of free indices (the last held at 0), written out anew."""
    def value(free):
        index = np.append(free, 0.0)
        eta = index[pairs.second] - index[pairs.first]
        p = special.expit(eta)
        rest = pairs.total - pairs.n
        return 2.0 * np.sum(special.xlogy(pairs.n, pairs.n / (pairs.total * p))
                            + special.xlogy(rest, rest / (pairs.total * (1 - p))))
    return value


def test_the_core_reproduces_the_index_fit(sample):
    _, result, members, pairs, design = sample
    fitted = logit_model.fit(pairs.n, pairs.total, design)
    centring = logit_model.centring_matrix(len(members))
    np.testing.assert_allclose(centring @ fitted.theta, result.index[members], atol=1e-9)
    se = np.sqrt(np.diag(centring @ fitted.covariance @ centring.T))
    np.testing.assert_allclose(se, result.se[members], rtol=1e-7)
    assert fitted.deviance == pytest.approx(result.deviance, abs=1e-8)
    # Many outcome vectors at once give each one's own fit.
    rows = np.vstack([pairs.n, pairs.total - pairs.n, np.minimum(pairs.n, 1)])
    _, deviances = logit_model.fit_many(rows, pairs.total, design)
    for row, value in zip(rows, deviances):
        assert value == pytest.approx(logit_model.fit(row, pairs.total, design).deviance,
                                      abs=1e-6)


@pytest.mark.parametrize("letter", ["A", "L", "W"])
def test_profile_limits_agree_with_a_direct_constrained_optimisation(sample, letter):
    _, _, members, pairs, design = sample
    position = list(members).index("ACDEFGHIKLMNPQRSTVWY".index(letter))
    fitted = logit_model.fit(pairs.n, pairs.total, design)
    contrast = logit_model.centring_contrast(members, position)
    lower, upper = logit_model.profile_limits(pairs.n, pairs.total, design, contrast, fitted)
    relabel = np.full(20, -1)
    relabel[members] = np.arange(len(members))
    local = logit_model.Pairs(relabel[pairs.first], relabel[pairs.second], pairs.n, pairs.total)
    objective = direct_deviance(local, len(members))
    best = optimize.minimize(objective, np.zeros(len(members) - 1), method="BFGS").fun
    for limit in (lower, upper):
        constrained = optimize.minimize(
            objective, fitted.theta, method="SLSQP", options={"ftol": 1e-12, "maxiter": 500},
            constraints=[{"type": "eq", "fun": lambda free: contrast @ free - limit}])
        assert constrained.fun - best == pytest.approx(logit_model.CUT_OFF_95, abs=2e-3)
    assert lower < contrast @ fitted.theta < upper


def test_a_separated_parameter_gets_an_open_limit():
    # Three amino acids; the third is only ever gained (1 -> 3 twice, 2 -> 3
    # once, never back), so the likelihood rises without end as its index does.
    pairs = logit_model.Pairs(np.array([0, 0, 1]), np.array([1, 2, 2]),
                              n=np.array([3.0, 2.0, 1.0]), total=np.array([5.0, 2.0, 1.0]))
    members = np.array([0, 1, 2])
    design = logit_model.index_design(pairs, members)
    fitted = logit_model.fit(pairs.n, pairs.total, design)
    third = logit_model.centring_contrast(members, 2)
    lower, upper = logit_model.profile_limits(pairs.n, pairs.total, design, third, fitted)
    assert np.isfinite(lower) and upper == np.inf
    first = logit_model.difference_contrast(members, 1, 0)   # index(2) - index(1): bounded
    lower, upper = logit_model.profile_limits(pairs.n, pairs.total, design, first, fitted)
    assert np.isfinite(lower) and np.isfinite(upper)


def test_equal_indices_statistic_and_profile_limits_match_r_glm(sample):
    """Values computed once by r_reference/sample_glm.R (R's glm, binomial)."""
    matrix, result, members, pairs, design = sample
    reference = json.loads((R_REFERENCE / "sample_glm.json").read_text())
    tests = null_tests.run(matrix, result, samples=0, seed=1)
    assert tests.equal_indices == pytest.approx(reference["equal_indices"], abs=1e-6)
    assert tests.equal_indices_df == reference["equal_indices_df"]
    assert tests.deviance == pytest.approx(reference["deviance"], abs=1e-6)
    fitted = logit_model.fit(pairs.n, pairs.total, design)
    for letter, (low, high) in reference["profile"].items():
        position = list(members).index("ACDEFGHIKLMNPQRSTVWY".index(letter))
        limits = logit_model.profile_limits(pairs.n, pairs.total, design,
                                            logit_model.centring_contrast(members, position),
                                            fitted)
        np.testing.assert_allclose(limits, (low, high), atol=1e-4)


def small_fibre():
    """Four amino acids, all six pairs observed: the observed table and every
    table with the same N per pair and the same totals per amino acid."""
    first, second = np.triu_indices(4, 1)
    total = np.array([2, 1, 3, 2, 1, 2])
    observed = np.array([1, 0, 2, 1, 1, 0])

    def towards(n):
        gains = np.zeros(4)
        np.add.at(gains, second, n)
        np.add.at(gains, first, total - n)
        return gains

    tables = [np.array(n) for n in itertools.product(*(range(t + 1) for t in total))
              if np.array_equal(towards(np.array(n)), towards(observed))]
    return first, second, total, observed, tables


def test_the_chain_samples_its_fibre_in_proportion_to_the_binomial_coefficients():
    first, second, total, observed, tables = small_fibre()
    chain = fibre_chain.FibreChain(total, fibre_chain.triangle_moves(first, second))
    states = chain.run(np.repeat(observed[None], 4000, axis=0), 200,
                       np.random.default_rng(5))
    keys = [tuple(t) for t in tables]
    weights = np.array([np.prod(special.comb(total, t)) for t in tables])
    expected = weights / weights.sum()
    seen = np.array([np.all(states == t, axis=1).sum() for t in tables])
    assert seen.sum() == len(states), "a state left the fibre"
    assert len(keys) > 3
    # Each share within four binomial standard errors of its exact value.
    error = np.sqrt(expected * (1 - expected) / len(states))
    assert np.all(np.abs(seen / len(states) - expected) < 4 * error + 1e-3)
    # The one-chain path takes the same steps as the array path.
    one = chain.run(observed, 300, np.random.default_rng(9))
    many = chain.run(np.repeat(observed[None], 1, axis=0), 300, np.random.default_rng(9))
    np.testing.assert_array_equal(one, many)


def test_monte_carlo_p_values_depend_on_the_seed_alone(sample):
    matrix, result, *_ = sample
    one = null_tests.run(matrix, result, samples=300, seed=4, workers=1)
    two = null_tests.run(matrix, result, samples=300, seed=4, workers=2)
    assert one == two
    other = null_tests.run(matrix, result, samples=300, seed=5, workers=2)
    assert (other.p_fit, other.p_bowker, other.p_equal) != (one.p_fit, one.p_bowker, one.p_equal)
    for p in (one.p_fit, one.p_bowker, one.p_equal):
        assert 1 / 301 <= p <= 1


def test_the_binomial_null_p_is_exact_on_one_pair():
    # One pair, 9 of 10 one way: Bowker's X^2 = 6.4; under n ~ Binomial(10, 1/2)
    # P(X^2 >= 6.4) = P(n <= 1 or n >= 9) = 22/1024.
    matrix = np.zeros((20, 20))
    matrix[0, 1], matrix[1, 0] = 9, 1
    result = model.fit(matrix)
    tests = null_tests.run(matrix, result, samples=20000, seed=2)
    assert tests.bowker == pytest.approx(6.4)
    assert tests.p_bowker == pytest.approx(22 / 1024, abs=0.004)
    assert identifiability.analyse(matrix).identified


def test_every_table_the_chain_reaches_has_the_observed_fit(sample):
    """The test of fit rests on this: tables with the same N per pair and the
    same substitutions towards each amino acid share the maximum-likelihood
    indices, so the chain's samples need no refit."""
    matrix, result, *_ = sample
    pairs, _ = null_tests.group_logits(matrix, result.groups)
    chain = fibre_chain.FibreChain(pairs.total.astype(np.int64),
                                   fibre_chain.triangle_moves(pairs.first, pairs.second))
    states = chain.run(np.repeat(pairs.n[None].astype(np.int64), 3, axis=0), 3000,
                       np.random.default_rng(1))
    for state in states:
        assert not np.array_equal(state, pairs.n)
        table = np.zeros((20, 20))
        table[pairs.first, pairs.second] = state
        table[pairs.second, pairs.first] = pairs.total - state
        refit = model.fit(table)
        assert refit.groups.status == result.groups.status
        np.testing.assert_allclose(refit.index, result.index, atol=1e-7)
