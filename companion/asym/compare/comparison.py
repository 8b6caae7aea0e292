"""Do two or more sets of counts share one set of indices?

Each set (a species pair, or the genes of one group) is a table of
directional counts. The shared model gives every set the same indices; the
separate model gives each its own. Both are binomial-logit models on the
observed pairs of every set, stacked (`logit_model`): the shared one with
one block of index columns for all sets, the separate one with a block per
set. LR = D_shared - sum of D_set on (k - 1)(g - 1) df.

The comparison is made over the amino acids whose indices every set bounds
(k of them), on the pairs among them: an index one set cannot bound has no
difference to test. Dropping amino acids can leave a set's table no longer
strongly connected, so the common ones are found by repeating the
restriction until it holds.

The statistic of a resampled or permuted set of tables is computed without
refitting the shared model: its estimates depend on the tables only through
each set's pair totals and the pooled substitutions towards each amino acid,
which neither a permutation of genes nor the conditional chain changes.
"""

import math
from dataclasses import dataclass

import numpy as np
from scipy import linalg, stats

from asym.alphabet import SIZE
from asym.errors import AsymError
from asym.stats import identifiability, logit_model, model


def restricted(matrix: np.ndarray, members: np.ndarray) -> np.ndarray:
    """The off-diagonal counts among `members`, zero elsewhere."""
    counts = identifiability.off_diagonal(matrix)
    keep = np.zeros(len(counts), dtype=bool)
    keep[members] = True
    counts[~keep, :] = 0
    counts[:, ~keep] = 0
    return counts


def common_members(matrices: list[np.ndarray]) -> np.ndarray:
    """The amino acids estimated in every set on the pairs among themselves."""
    members = np.arange(len(matrices[0]))
    while True:
        estimated = np.ones(len(matrices[0]), dtype=bool)
        for matrix in matrices:
            estimated &= identifiability.analyse(restricted(matrix, members)).estimated
        found = np.flatnonzero(estimated)
        if np.array_equal(found, members) or len(found) < 2:
            return found
        members = found


@dataclass
class Layout:
    """The stacked observations of all sets over the common amino acids."""

    members: np.ndarray
    pairs: list[logit_model.Pairs]  # per set
    n: np.ndarray              # stacked over sets
    total: np.ndarray
    shared: np.ndarray         # design: one block of index columns
    designs: list[np.ndarray]  # each set's own index design, on its rows

    @property
    def block(self) -> int:
        return len(self.members) - 1

    def rows(self, position: int) -> slice:
        start = sum(len(pairs) for pairs in self.pairs[:position])
        return slice(start, start + len(self.pairs[position]))


def layout(matrices: list[np.ndarray], members: np.ndarray) -> Layout:
    pairs = [logit_model.Pairs.from_matrix(identifiability.off_diagonal(matrix), members)
             for matrix in matrices]
    designs = [logit_model.index_design(set_pairs, members) for set_pairs in pairs]
    return Layout(members, pairs, np.concatenate([p.n for p in pairs]),
                  np.concatenate([p.total for p in pairs]), np.vstack(designs), designs)


@dataclass
class Comparison:
    names: list[str]
    layout: Layout
    shared: logit_model.LogitFit
    own: list[logit_model.LogitFit]   # the separate model: each set's fit on its own rows
    shared_indices: np.ndarray   # over the amino acids, centred over the members; NaN outside
    lr: float
    df: int
    p_chisq: float
    statuses: list[list[str]]    # per set, the status of each amino acid in its own fit

    @property
    def separate_deviance(self) -> float:
        return math.fsum(fitted.deviance for fitted in self.own)


def centred(theta: np.ndarray, members: np.ndarray) -> np.ndarray:
    index = np.full(SIZE, np.nan)
    index[members] = logit_model.centring_matrix(len(members)) @ theta
    return index


def compare(names: list[str], matrices: list[np.ndarray]) -> Comparison:
    members = common_members(matrices)
    if len(members) < 2:
        raise AsymError("the sets do not bound two indices in common, so there is nothing "
                        "to compare (" + "; ".join(
                            f"{name}: {identifiability.analyse(matrix).describe()}"
                            for name, matrix in zip(names, matrices)) + ")")
    stacked = layout(matrices, members)
    shared = logit_model.fit(stacked.n, stacked.total, stacked.shared)
    # The separate model's design is block-diagonal, one block per set, so
    # its fit is each set's own fit: hundreds of sets stay a few small fits.
    own = [logit_model.fit(stacked.n[stacked.rows(position)],
                           stacked.total[stacked.rows(position)], design)
           for position, design in enumerate(stacked.designs)]
    lr = max(shared.deviance - math.fsum(fitted.deviance for fitted in own), 0.0)
    df = (len(members) - 1) * (len(matrices) - 1)
    statuses = [identifiability.analyse(matrix).status for matrix in matrices]
    return Comparison(names, stacked, shared, own, centred(shared.theta, members), lr, df,
                      float(stats.chi2.sf(lr, df)), statuses)


def lr_of_tables(tables: np.ndarray, members: np.ndarray, shared_indices: np.ndarray
                 ) -> float:
    """LR of one set of tables (sets x SIZE x SIZE) with the shared indices held
    at those of the observed data, which these tables share with it.

    A set whose table is not strongly connected over the members gets the
    infimum of its deviance, as its estimates run off to infinity."""
    indices = np.nan_to_num(shared_indices)
    value = 0.0
    for table in tables:
        counts = restricted(table, members)
        value += model.deviance(counts, indices) - model.fit(counts, False).deviance
    return max(value, 0.0)


@dataclass
class Difference:
    """Index of set `position` minus the baseline's, for one member."""
    estimate: float
    se: float
    lower: float
    upper: float
    p_chisq: float   # likelihood ratio against equal indices of this amino acid, 1 df


def index_limit(comparison: Comparison, position: int, member: int) -> tuple[float, float]:
    """Profile limits of the centred index of members[member] in one set, from
    that set's rows alone (the sets' likelihoods are apart)."""
    stacked = comparison.layout
    rows = stacked.rows(position)
    contrast = logit_model.centring_contrast(stacked.members, member)
    return logit_model.profile_limits(stacked.n[rows], stacked.total[rows],
                                      stacked.designs[position], contrast,
                                      comparison.own[position])


def set_indices(comparison: Comparison, position: int) -> tuple[np.ndarray, np.ndarray]:
    """Centred indices of one set over the common members, and their SE."""
    stacked = comparison.layout
    centring = logit_model.centring_matrix(len(stacked.members))
    fitted = comparison.own[position]
    index = centred(fitted.theta, stacked.members)
    se = np.full(SIZE, np.nan)
    covariance = centring @ fitted.covariance @ centring.T
    se[stacked.members] = np.sqrt(np.clip(np.diag(covariance), 0.0, None))
    return index, se


def difference(comparison: Comparison, position: int, baseline: int, member: int,
               limits: bool = True) -> Difference:
    """Index of members[member] in set `position` minus that in `baseline`
    (the profile limits left NaN when `limits` is false).

    The other sets' likelihoods are apart from these two and at their own
    maximum whatever the difference is held at, so the profile is that of
    the two sets' rows alone."""
    stacked = comparison.layout
    two = (position, baseline)
    rows = np.concatenate([np.arange(len(stacked.n))[stacked.rows(set_)] for set_ in two])
    design = linalg.block_diag(*(stacked.designs[set_] for set_ in two))
    fitted = logit_model.LogitFit(
        np.concatenate([comparison.own[set_].theta for set_ in two]),
        math.fsum(comparison.own[set_].deviance for set_ in two),
        linalg.block_diag(*(comparison.own[set_].covariance for set_ in two)), True, 0)
    centring = logit_model.centring_contrast(stacked.members, member)
    contrast = np.concatenate([centring, -centring])
    estimate = float(contrast @ fitted.theta)
    se = float(np.sqrt(max(contrast @ fitted.covariance @ contrast, 0.0)))
    n, total = stacked.n[rows], stacked.total[rows]
    lower = upper = float("nan")
    if limits:
        lower, upper = logit_model.profile_limits(n, total, design, contrast, fitted)
    profile = logit_model.Profile(n, total, design, contrast)
    lr = max(profile(0.0) - fitted.deviance, 0.0)
    return Difference(estimate, se, lower, upper, float(stats.chi2.sf(lr, 1)))


def differences(comparison: Comparison, position: int, baseline: int, limits: bool = True
                ) -> dict[int, Difference]:
    """Per common amino acid (by its position in the alphabet)."""
    return {int(amino_acid): difference(comparison, position, baseline, member, limits)
            for member, amino_acid in enumerate(comparison.layout.members)}
