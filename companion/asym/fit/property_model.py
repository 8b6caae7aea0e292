"""Does an amino-acid property explain the indices?

The property model sets index(a) = beta * x(a), x centred over the
estimated amino acids: one binomial-logit column, x_b - x_a, on the observed
pairs among them (`logit_model`). It sits between the model of equal indices
(every pair 1:1, no parameter) and the free model (one index per amino acid):

- against equal indices, LR on 1 df: does the property carry any asymmetry?
  Under equal indices every pair is Binomial(N, 1/2), so Monte Carlo from
  that is exact.
- permuting the property's values among the estimated amino acids asks the
  other question a reader has: is the relation stronger than a property
  given to the amino acids at random would show? Where the indices differ
  but follow no property, the test against equal indices still finds the
  chance slope of sparse data (and ever more often the more substitutions
  there are), and this one holds its size.
- against the free model, LR on k - 2 df: does it carry all of it? Given the
  free model's sufficient statistics the property model's are fixed too, so
  no conditional test exists; the P value is a parametric bootstrap from the
  fitted beta. With one parameter, well estimated, the plug-in does not
  suffer the spread of nineteen sparse estimates that makes it reject the
  free model too often (see the calibration in docs/calibration.md).
"""

from dataclasses import dataclass

import numpy as np
from scipy import special, stats

from asym.alphabet import AMINO_ACIDS, SIZE
from asym.errors import AsymError
from asym.runtime import parallel
from asym.stats import fibre_chain, identifiability, logit_model

BLOCK = 250
# Kept apart from the random numbers of any other test of the run.
TAG_EQUAL, TAG_LACK, TAG_PERMUTED = 191, 192, 193
P_PROPERTY_METHOD = "Monte Carlo under equal indices (every pair Binomial(N, 1/2)), exact"
P_PERMUTATION_METHOD = "permutation of the property's values among the estimated amino acids"
P_LACK_OF_FIT_METHOD = "parametric bootstrap from the fitted beta"


@dataclass
class PropertyFit:
    name: str
    source: str
    x: np.ndarray            # over the amino acids, centred over the members; NaN elsewhere
    members: np.ndarray
    beta: float
    beta_se: float
    beta_lower: float
    beta_upper: float
    d_equal: float
    d_property: float
    d_free: float
    null_samples: int
    p_property: float        # Monte Carlo under equal indices
    p_lack_of_fit: float     # parametric bootstrap from beta
    p_permutation: float     # property values permuted among the members

    @property
    def lr_property(self) -> float:
        return max(self.d_equal - self.d_property, 0.0)

    @property
    def df_property(self) -> int:
        return 1

    @property
    def lr_lack_of_fit(self) -> float:
        return max(self.d_property - self.d_free, 0.0)

    @property
    def df_lack_of_fit(self) -> int:
        return len(self.members) - 2

    @property
    def p_property_chisq(self) -> float:
        return float(stats.chi2.sf(self.lr_property, self.df_property))

    @property
    def p_lack_of_fit_chisq(self) -> float:
        if self.df_lack_of_fit <= 0:
            return float("nan")
        return float(stats.chi2.sf(self.lr_lack_of_fit, self.df_lack_of_fit))

    @property
    def share_explained(self) -> float:
        """Share of the equal-indices deviance (against the free model) that
        the property takes away."""
        whole = self.d_equal - self.d_free
        return self.lr_property / whole if whole > 0 else float("nan")

    @property
    def fitted(self) -> np.ndarray:
        return self.beta * self.x


def centred_property(values: np.ndarray, members: np.ndarray, label: str) -> np.ndarray:
    missing = [AMINO_ACIDS[i] for i in members if np.isnan(values[i])]
    if missing:
        raise AsymError(f"{label}: no value for the estimated amino acid"
                        f"{'s' if len(missing) > 1 else ''} {', '.join(missing)}")
    x = np.full(SIZE, np.nan)
    x[members] = values[members] - values[members].mean()
    if np.ptp(x[members]) == 0:
        raise AsymError(f"{label}: the property has one value for every estimated amino acid, "
                        "so it cannot explain any difference between them")
    return x


def _lr_equal(n: np.ndarray, total: np.ndarray, column: np.ndarray) -> np.ndarray:
    _, d_property = logit_model.fit_many(n, total, column)
    return logit_model.deviance(n, total, np.zeros(len(total))) - d_property


def fit_property(matrix: np.ndarray, name: str, source: str, values: np.ndarray,
                 null_samples: int, seed: int, workers: int | None = None) -> PropertyFit:
    counts = identifiability.off_diagonal(matrix)
    groups = identifiability.analyse(counts)
    members = np.flatnonzero(groups.estimated)
    if len(members) < 3:
        raise AsymError("the counts bound fewer than three indices, too few to test a property "
                        f"({groups.describe()})")
    x = centred_property(values, members, name)
    pairs = logit_model.Pairs.from_matrix(counts, members)
    column = (x[pairs.second] - x[pairs.first])[:, None]
    free_design = logit_model.index_design(pairs, members)
    free = logit_model.fit(pairs.n, pairs.total, free_design, want_covariance=False)
    constrained = logit_model.fit(pairs.n, pairs.total, column)
    d_equal = float(logit_model.deviance(pairs.n, pairs.total, np.zeros(len(pairs))))
    beta = float(constrained.theta[0])
    beta_se = float(np.sqrt(max(constrained.covariance[0, 0], 0.0)))
    # Limits to a hundred-millionth of the SE: six significant digits however small beta is.
    lower, upper = logit_model.profile_limits(pairs.n, pairs.total, column, np.ones(1), constrained,
                                              xtol=max(1e-8 * beta_se, 1e-15))

    total = pairs.total
    integer_total = total.astype(np.int64)
    observed_lr = d_equal - constrained.deviance
    observed_lack = constrained.deviance - free.deviance
    toward = special.expit(column[:, 0] * beta)
    position = np.searchsorted(members, np.concatenate([pairs.first, pairs.second]))
    first, second = position[:len(pairs)], position[len(pairs):]

    def permuted_lr(generator: np.random.Generator) -> float:
        values = generator.permutation(x[members])
        permuted = (values[second] - values[first])[:, None]
        return d_equal - logit_model.fit(pairs.n, total, permuted, want_covariance=False).deviance

    def job(item: tuple[int, int, tuple[int, int]]) -> np.ndarray:
        tag, block, (begin, end) = item
        generator = parallel.block_generator(seed, tag, block)
        if tag == TAG_PERMUTED:
            return np.array([permuted_lr(generator) for _ in range(end - begin)])
        if tag == TAG_EQUAL:
            drawn = generator.binomial(integer_total, 0.5, (end - begin, len(total)))
            return _lr_equal(drawn.astype(np.float64), total, column)
        drawn = generator.binomial(integer_total, toward, (end - begin, len(total)))
        drawn = drawn.astype(np.float64)
        _, d_property = logit_model.fit_many(drawn, total, column)
        _, d_free = logit_model.fit_many(drawn, total, free_design)
        return d_property - d_free

    pieces = parallel.blocks(null_samples, BLOCK)
    items = [(tag, block, piece) for tag in (TAG_EQUAL, TAG_LACK, TAG_PERMUTED)
             for block, piece in enumerate(pieces)]
    results = parallel.run_blocks(job, items, workers, "property tests",
                                  weights=[end - begin for _, _, (begin, end) in items])
    if null_samples:
        equal = np.concatenate(results[:len(pieces)])
        lack = np.concatenate(results[len(pieces):2 * len(pieces)])
        permuted = np.concatenate(results[2 * len(pieces):])
        p_property = fibre_chain.monte_carlo_p(observed_lr, equal)
        p_lack = fibre_chain.monte_carlo_p(observed_lack, lack)
        p_permutation = fibre_chain.monte_carlo_p(observed_lr, permuted)
    else:
        p_property = p_lack = p_permutation = float("nan")
    return PropertyFit(name, source, x, members, beta, beta_se, lower, upper,
                       d_equal, constrained.deviance, free.deviance, null_samples,
                       p_property, p_lack, p_permutation)
