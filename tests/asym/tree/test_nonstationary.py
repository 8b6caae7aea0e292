"""The directional model: the M-step's Poisson regression, and the EM
against a direct maximisation of the model's likelihood."""

import numpy as np
import pytest
from scipy import optimize

from asym.polarise import rate_models
from asym.tree import likelihood, limits, newick, nonstationary, simulate, sites


def lg(rng):
    frequencies = rng.dirichlet(np.full(20, 8.0))
    return likelihood.spectrum(rate_models.build("LG", frequencies).rates, frequencies)


def pulled_on_a(seed, count, text="((A:0.2,B:0.3):0.1,C:0.4);"):
    """Three species (or the rooted tree `text`, with a leaf A), LG with
    random frequencies, two gamma categories; `count` columns simulated
    with a pull on the branch to A (a d per branch, the root at pi).
    Returns the tree, the model, the rates, the groups of that truth and
    the data."""
    tree = newick.root_tree(newick.parse(text, "t"), None, "t")
    rng = np.random.default_rng(seed)
    base = lg(rng)
    rates = likelihood.gamma_rates(0.8, 2)
    groups = nonstationary.Groups.per_branch(tree)
    pulls = np.zeros((groups.count, 20))
    pulls[groups.group[tree.names.index("A")]] = np.linspace(-1, 1, 20)
    process = nonstationary.process_of(tree, base, rates, groups, pulls, base.stationary)
    found = sites.patterns([simulate.columns(tree, tree.lengths, process, count,
                                             rng).astype(np.uint8)])
    return tree, base, rates, groups, likelihood.Data(found.codes, found.weights)


def exact_counts(rng):
    """A model, a d, and the counts and times that d makes exactly."""
    base = lg(rng)
    d = rng.normal(0, 1, 20)
    d -= d.mean()
    times = rng.uniform(5, 50, 20)
    counts = times[:, None] * base.rates * np.exp((d[None, :] - d[:, None]) / 2)
    return base, d, counts, times


def test_the_m_step_returns_the_d_that_made_exact_counts():
    base, d, counts, times = exact_counts(np.random.default_rng(1))
    found = nonstationary.m_step(counts, times, base.rates, np.zeros(20))
    np.testing.assert_allclose(found, d, atol=1e-8)


def test_a_branch_pulls_toward_pi_exp_d():
    rng = np.random.default_rng(2)
    base = lg(rng)
    d = np.linspace(-1, 1, 20)
    branch = nonstationary.branch_spectrum(base, d)
    pull = base.stationary * np.exp(d)
    np.testing.assert_allclose(branch.stationary, pull / pull.sum())
    np.testing.assert_allclose(branch.transitions(np.array([200.0]))[0][3], pull / pull.sum(),
                               atol=1e-10)
    # No d: the reversible model itself.
    np.testing.assert_allclose(nonstationary.branch_spectrum(base, np.zeros(20)).rates,
                               base.rates, atol=1e-12)


def test_em_reaches_the_maximum_that_a_direct_search_finds():
    """On three species, data simulated with a pull on one branch; one d
    shared by all branches and a free root composition (38 parameters),
    fitted by EM and by L-BFGS-B on the likelihood with numerical gradients
    from the stationary start."""
    tree, base, rates, _, data = pulled_on_a(5, 1000)
    shared = nonstationary.Groups.labelled(tree, [0] * tree.size)
    em = nonstationary.fit(tree, data, tree.lengths, base, rates, shared, tolerance=1e-9)
    assert em.converged

    def unpack(point):
        d = np.zeros((shared.count, 20))
        d[:, :19] = point[:-19].reshape(shared.count, 19)
        d -= d.mean(axis=1, keepdims=True)
        logits = np.append(point[-19:], 0.0)
        root = np.exp(logits - logits.max())
        return d, root / root.sum()

    def negative(point):
        d, root = unpack(point)
        return -nonstationary.log_likelihood(tree, data, tree.lengths, base, rates, shared, d,
                                             root)

    start = np.concatenate([np.zeros(19 * shared.count),
                            np.log(base.stationary[:19] / base.stationary[19])])
    direct = optimize.minimize(negative, start, method="L-BFGS-B",
                               options={"maxiter": 5000, "maxfun": 10**6, "ftol": 1e-14})
    d, root = unpack(direct.x)
    assert em.log_likelihood >= -direct.fun - 1e-6
    assert em.log_likelihood == pytest.approx(-direct.fun, abs=1e-4)
    np.testing.assert_allclose(em.d, d, atol=5e-3)
    np.testing.assert_allclose(em.root, root, atol=5e-4)


def test_wald_covariance_of_a_branch_agrees_with_the_hessian_of_the_likelihood():
    """The branch's covariance from one pass (limits.branch_covariances),
    from an E-step per step (limits.group_covariance) and from central
    second differences of the log-likelihood itself."""
    tree, base, rates, groups, data = pulled_on_a(7, 600)
    node = tree.names.index("A")
    fit = nonstationary.fit(tree, data, tree.lengths, base, rates, groups, tolerance=1e-10)
    arguments = (tree, data, tree.lengths, base, rates, groups, fit.d, fit.root)
    one_pass = limits.branch_covariances(*arguments, [node])[node]
    by_e_steps = limits.group_covariance(*arguments, [groups.group[node]])
    # Both forward differences of the gradient, of one pass and of E-steps.
    np.testing.assert_allclose(one_pass, by_e_steps, rtol=1e-5,
                               atol=1e-5 * np.abs(one_pass).max())
    # The fit's last E-step is the one at its estimate.
    assert np.array_equal(by_e_steps, limits.group_covariance(
        *arguments, [groups.group[node]], mapped=(fit.counts, fit.times)))

    basis = limits.sum_zero_basis()

    def value(z):
        d = fit.d.copy()
        d[groups.group[node]] += basis @ z
        return nonstationary.log_likelihood(tree, data, tree.lengths, base, rates, groups, d,
                                            fit.root)

    step, hessian = 1e-3, np.zeros((19, 19))
    for i in range(19):
        for j in range(i, 19):
            one, two = np.eye(19)[i] * step, np.eye(19)[j] * step
            hessian[i, j] = hessian[j, i] = (value(one + two) - value(one - two)
                                             - value(two - one) + value(-one - two)) / (4 * step ** 2)
    direct = basis @ np.linalg.inv(-hessian) @ basis.T
    np.testing.assert_allclose(np.sqrt(np.diag(one_pass)), np.sqrt(np.diag(direct)), rtol=1e-4)
