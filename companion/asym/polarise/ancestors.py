"""Which lineage changed: the ancestor of sp. 1 and sp. 2 told from an outgroup.

A kept column of three species is a triple (outgroup o, sp. 1 x, sp. 2 y) of
amino acids, coded CELLS o + SIZE x + y (400 o + 20 x + y). Both methods
turn a triple into a
distribution over the ancestral residue a; lineage 1 then gains the pair
(a, x) and lineage 2 the pair (a, y), weighted by that distribution.

- Parsimony (Jordan et al. 2005): a = x when x = y, y when o = y != x, x when
  o = x != y; no ancestor when o, x and y all differ (the column is
  `unpolarised`).
- Maximum likelihood: the unrooted tree of the three species has one
  internal node, the ancestor. Under a reversible model, rooting it there,
  P(a | o, x, y) is proportional to pi_a P_ao(t_o) P_ax(t_1) P_ay(t_2), with
  the three branch lengths fitted by maximum likelihood over all kept
  columns. The expected counts are unbiased when the model holds; keeping
  only the columns that parsimony can call favours the common residues as
  ancestors (Goldstein & Pollock 2006).

The likelihood runs over the distinct triples, each weighted by its count,
never over columns.
"""

from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np
from scipy import optimize, sparse

from asym.alphabet import CELLS, SIZE
from asym.polarise.rate_models import Model

PATTERNS = SIZE * CELLS
_CODES = np.arange(PATTERNS)
OUTGROUP, SP1, SP2 = _CODES // CELLS, _CODES // SIZE % SIZE, _CODES % SIZE
# Branch lengths are kept within these bounds, in substitutions per site (the
# lower one is IQ-TREE's shortest branch).
SHORTEST, LONGEST = 1e-6, 50.0


def parsimony_ancestors() -> np.ndarray:
    """Ancestral residue of every triple, -1 where o, x and y all differ."""
    ancestor = np.full(PATTERNS, -1, dtype=np.int64)
    same = SP1 == SP2
    ancestor[same] = SP1[same]
    on_lineage1 = (OUTGROUP == SP2) & ~same
    ancestor[on_lineage1] = SP2[on_lineage1]
    on_lineage2 = (OUTGROUP == SP1) & ~same
    ancestor[on_lineage2] = SP1[on_lineage2]
    return ancestor


PARSIMONY = parsimony_ancestors()
UNPOLARISED = PARSIMONY < 0


@dataclass
class StarFit:
    lengths: np.ndarray       # outgroup, sp. 1, sp. 2 branches
    log_likelihood: float
    converged: bool


Lengths = Sequence[float] | np.ndarray


def site_terms(model: Model, lengths: Lengths, patterns: np.ndarray) -> np.ndarray:
    """pi_a P_ao P_ax P_ay per pattern (rows) and ancestral residue (columns)."""
    matrices = [model.transition(length) for length in lengths]
    leaves = (OUTGROUP[patterns], SP1[patterns], SP2[patterns])
    factors = [matrix[:, leaf].T for matrix, leaf in zip(matrices, leaves)]
    return model.frequencies[None, :] * factors[0] * factors[1] * factors[2]


def log_likelihood(model: Model, lengths: Lengths, pattern_counts: np.ndarray) -> float:
    patterns = np.flatnonzero(pattern_counts)
    terms = site_terms(model, lengths, patterns)
    return float(np.dot(pattern_counts[patterns], np.log(terms.sum(axis=1))))


def fit_star(model: Model, pattern_counts: np.ndarray) -> StarFit:
    """The three branch lengths of maximum likelihood, with analytic gradients."""
    patterns = np.flatnonzero(pattern_counts)
    weights = np.asarray(pattern_counts, dtype=np.float64)[patterns]
    leaves = (OUTGROUP[patterns], SP1[patterns], SP2[patterns])

    # The mean log-likelihood per site: of order one whatever the number of
    # sites, so that the tolerances below mean the same for every data set.
    weights = weights / weights.sum()

    def negative(log_lengths: np.ndarray) -> tuple[float, np.ndarray]:
        lengths = np.exp(log_lengths)
        factors = [model.transition(length)[:, leaf].T for length, leaf in zip(lengths, leaves)]
        slopes = [model.transition_derivative(length)[:, leaf].T
                  for length, leaf in zip(lengths, leaves)]
        pi = model.frequencies[None, :]
        site = (pi * factors[0] * factors[1] * factors[2]).sum(axis=1)
        value = -np.dot(weights, np.log(site))
        gradient = np.empty(3)
        for branch in range(3):
            others = [factors[other] for other in range(3) if other != branch]
            derivative = (pi * slopes[branch] * others[0] * others[1]).sum(axis=1)
            # d/d log t = t d/dt
            gradient[branch] = -np.dot(weights, derivative / site) * lengths[branch]
        return value, gradient

    # A start from the share of differing sites between each pair of species.
    differ = [np.dot(weights, leaves[first] != leaves[second])
              for first, second in ((0, 1), (0, 2), (1, 2))]
    start = np.array([differ[0] + differ[1] - differ[2], differ[0] + differ[2] - differ[1],
                      differ[1] + differ[2] - differ[0]]) / 2.0
    start = np.clip(start, 0.01, 1.0)
    bounds = [(np.log(SHORTEST), np.log(LONGEST))] * 3
    result = optimize.minimize(negative, np.log(start), jac=True, method="L-BFGS-B", bounds=bounds,
                               options={"ftol": 1e-15, "gtol": 1e-10, "maxiter": 500})
    lengths = np.exp(result.x)
    # The line search can stop short of the tolerances where rounding hides
    # any further gain; the optimum is reached all the same when no branch
    # inside its bounds has a slope left.
    _, gradient = negative(result.x)
    inside = (result.x > bounds[0][0] + 1e-9) & (result.x < bounds[0][1] - 1e-9)
    converged = bool(result.success) or bool(np.all(np.abs(gradient[inside]) < 1e-7))
    return StarFit(lengths, log_likelihood(model, lengths, pattern_counts), converged)


def posterior(model: Model, lengths: Lengths, patterns: np.ndarray) -> np.ndarray:
    """P(ancestor = a | triple), one row per pattern code in `patterns`."""
    terms = site_terms(model, lengths, np.asarray(patterns))
    return terms / terms.sum(axis=1, keepdims=True)


def lineage_maps(ancestors: np.ndarray, patterns: np.ndarray) -> list[sparse.csr_matrix]:
    """Two sparse (PATTERNS x CELLS) maps from triple counts to the lineages'
    SIZE a + b cells; `ancestors` holds one distribution per code in `patterns`
    (rows summing to 1, or to 0 for a triple that adds to neither lineage)."""
    rows = np.repeat(patterns, SIZE)
    ancestor = np.tile(np.arange(SIZE), len(patterns))
    weights = ancestors.ravel()
    maps = []
    for descendant in (SP1, SP2):
        cells = SIZE * ancestor + np.repeat(descendant[patterns], SIZE)
        keep = weights > 0
        maps.append(sparse.csr_matrix((weights[keep], (rows[keep], cells[keep])),
                                      shape=(PATTERNS, CELLS)))
    return maps


def parsimony_maps() -> list[sparse.csr_matrix]:
    patterns = np.flatnonzero(~UNPOLARISED)
    ancestors = np.zeros((len(patterns), SIZE))
    ancestors[np.arange(len(patterns)), PARSIMONY[patterns]] = 1.0
    return lineage_maps(ancestors, patterns)
