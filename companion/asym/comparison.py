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

from dataclasses import dataclass

import numpy as np
from scipy import stats

from asym import identifiability, logit_model, model
from asym.alphabet import SIZE
from asym.errors import AsymError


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
    pairs: list                # logit_model.Pairs per set
    n: np.ndarray              # stacked over sets
    total: np.ndarray
    shared: np.ndarray         # design: one block of index columns
    separate: np.ndarray       # design: one block per set

    @property
    def block(self) -> int:
        return len(self.members) - 1

    def rows(self, position: int) -> slice:
        start = sum(len(pairs) for pairs in self.pairs[:position])
        return slice(start, start + len(self.pairs[position]))

    def index_contrast(self, position: int, member: int) -> np.ndarray:
        """c with c . theta_separate = centred index of members[member] in set `position`."""
        contrast = np.zeros(self.separate.shape[1])
        block = slice(position * self.block, (position + 1) * self.block)
        contrast[block] = logit_model.centring_contrast(self.members, member)
        return contrast


def layout(matrices: list[np.ndarray], members: np.ndarray) -> Layout:
    pairs = [logit_model.Pairs.from_matrix(identifiability.off_diagonal(matrix), members)
             for matrix in matrices]
    designs = [logit_model.index_design(set_pairs, members) for set_pairs in pairs]
    width = len(members) - 1
    separate = np.zeros((sum(len(design) for design in designs), width * len(designs)))
    start = 0
    for position, design in enumerate(designs):
        separate[start:start + len(design), position * width:(position + 1) * width] = design
        start += len(design)
    return Layout(members, pairs, np.concatenate([p.n for p in pairs]),
                  np.concatenate([p.total for p in pairs]), np.vstack(designs), separate)


@dataclass
class Comparison:
    names: list[str]
    layout: Layout
    shared: logit_model.LogitFit
    separate: logit_model.LogitFit
    shared_indices: np.ndarray   # over the amino acids, centred over the members; NaN outside
    lr: float
    df: int
    p_chisq: float
    statuses: list[list[str]]    # per set, the status of each amino acid in its own fit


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
    separate = logit_model.fit(stacked.n, stacked.total, stacked.separate)
    lr = max(shared.deviance - separate.deviance, 0.0)
    df = (len(members) - 1) * (len(matrices) - 1)
    statuses = [identifiability.analyse(matrix).status for matrix in matrices]
    return Comparison(names, stacked, shared, separate, centred(shared.theta, members), lr, df,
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


OwnRows = tuple[slice, np.ndarray, logit_model.LogitFit]


def own_rows(comparison: Comparison, position: int) -> OwnRows:
    """The rows of one set with its own block of the separate design, and its fit."""
    stacked = comparison.layout
    rows = stacked.rows(position)
    design = stacked.separate[rows, position * stacked.block:(position + 1) * stacked.block]
    return rows, design, logit_model.fit(stacked.n[rows], stacked.total[rows], design)


def index_limit(comparison: Comparison, position: int, member: int,
                own: OwnRows | None = None) -> tuple[float, float]:
    """Profile limits of the centred index of members[member] in one set, from
    that set's rows alone (the sets' likelihoods are apart)."""
    stacked = comparison.layout
    rows, design, fitted = own if own is not None else own_rows(comparison, position)
    contrast = logit_model.centring_contrast(stacked.members, member)
    return logit_model.profile_limits(stacked.n[rows], stacked.total[rows], design, contrast,
                                      fitted)


def index_limits(comparison: Comparison, position: int) -> tuple[np.ndarray, np.ndarray]:
    """Profile limits of each centred index of one set."""
    own = own_rows(comparison, position)
    lower, upper = np.full(SIZE, np.nan), np.full(SIZE, np.nan)
    for member, amino_acid in enumerate(comparison.layout.members):
        lower[amino_acid], upper[amino_acid] = index_limit(comparison, position, member, own)
    return lower, upper


def set_indices(comparison: Comparison, position: int) -> tuple[np.ndarray, np.ndarray]:
    """Centred indices of one set over the common members, and their SE."""
    stacked = comparison.layout
    block = slice(position * stacked.block, (position + 1) * stacked.block)
    centring = logit_model.centring_matrix(len(stacked.members))
    index = centred(comparison.separate.theta[block], stacked.members)
    se = np.full(SIZE, np.nan)
    covariance = centring @ comparison.separate.covariance[block, block] @ centring.T
    se[stacked.members] = np.sqrt(np.clip(np.diag(covariance), 0.0, None))
    return index, se


def difference(comparison: Comparison, position: int, baseline: int, member: int,
               limits: bool = True) -> Difference:
    """Index of members[member] in set `position` minus that in `baseline`
    (the profile limits left NaN when `limits` is false)."""
    stacked = comparison.layout
    contrast = (stacked.index_contrast(position, member)
                - stacked.index_contrast(baseline, member))
    estimate = float(contrast @ comparison.separate.theta)
    se = float(np.sqrt(max(contrast @ comparison.separate.covariance @ contrast, 0.0)))
    lower = upper = float("nan")
    if limits:
        lower, upper = logit_model.profile_limits(stacked.n, stacked.total, stacked.separate,
                                                  contrast, comparison.separate)
    profile = logit_model.Profile(stacked.n, stacked.total, stacked.separate, contrast)
    lr = max(profile(0.0) - comparison.separate.deviance, 0.0)
    return Difference(estimate, se, lower, upper, float(stats.chi2.sf(lr, 1)))


def differences(comparison: Comparison, position: int, baseline: int, limits: bool = True
                ) -> dict[int, Difference]:
    """Per common amino acid (by its position in the alphabet)."""
    return {int(amino_acid): difference(comparison, position, baseline, member, limits)
            for member, amino_acid in enumerate(comparison.layout.members)}
