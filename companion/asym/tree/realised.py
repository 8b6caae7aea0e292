"""The realised indices of every branch: `asym fit`'s model on the counts
mapped on the branch, with limits that cover the flux of the process.

`asym fit` takes counts as observed Poisson counts. Mapped counts are
not: they are expectations given the data under a fitted model, and where
the data leave the mapping uncertain (short branches, branches whose
neighbours take the same changes) they hold less information than their
size suggests, and limits taken from them are too narrow (the missing
information of Orchard & Woodbury 1972 and Louis 1982). Under the
directional model the branch's d says what the data hold: on a branch the
flux a -> b against b -> a is
    log(n_ab / n_ba) = d_b - d_a + log(tau_a pi_b / (tau_b pi_a)),
tau the time spent in each residue, so that the realised index moves with
d, by a unit for a unit on a short branch and less on a long one (the
composition follows the pull there). The d's own limits come from the
tree's likelihood (the observed information, widened for the neighbouring
branches' d's: neighbours.py). Each realised index's SE is therefore taken
as the larger of its Poisson SE and the SE of the branch's d at that amino
acid, and its profile limits are widened by the same factor (open limits
stay open; a d the data do not bound opens them). On the mammals' tree
this brought the coverage of the 95 % limits from 92 % to 95 %
(docs/calibration.md); on long branches, where the index moves less than
d, the limits are a little wide. Without the directional model (`--indices
mapped`) and on the root's two branches (no d of their own is reported)
the limits are `asym fit`'s.
"""

from __future__ import annotations

import dataclasses

import numpy as np

from asym.fit import fit_intervals
from asym.stats import model
from asym.tree.analysis import Result
from asym.tree.neighbours import widened_limits

POISSON = "profile likelihood of asym fit's model, the mapped counts taken as Poisson counts"
WIDENED = (POISSON + ", widened to the SE of the branch's d where that is larger "
           "(the root's branches: not widened)")

Realised = dict[int, tuple[model.Fit, fit_intervals.Intervals]]


def factors(se: np.ndarray, d_covariance: np.ndarray) -> np.ndarray:
    """Per amino acid, the SE of d over the index's own SE where that is
    larger, else 1 (and 1 where the index has no SE: it is not estimated)."""
    d_se = np.sqrt(np.clip(np.diag(d_covariance), 0.0, None))
    with np.errstate(invalid="ignore", divide="ignore"):
        ratio = d_se / se
    ratio[~np.isfinite(se) | (se <= 0) | np.isnan(ratio)] = 1.0
    return np.maximum(ratio, 1.0)


def realised(counts: np.ndarray, d_covariance: np.ndarray | None = None
             ) -> tuple[model.Fit, fit_intervals.Intervals]:
    """`asym fit`'s indices of one branch's counts, with profile limits;
    widened for the branch's d when its covariance is given."""
    fitted = model.fit(counts)
    intervals = fit_intervals.compute(counts, fitted)
    if d_covariance is None:
        return fitted, intervals
    return widened(fitted, intervals, d_covariance)


def widened(fitted: model.Fit, intervals: fit_intervals.Intervals, d_covariance: np.ndarray
            ) -> tuple[model.Fit, fit_intervals.Intervals]:
    """`asym fit`'s SE and limits of one branch's indices widened to the SE
    of the branch's d (`d_covariance`) where that is larger."""
    factor = factors(fitted.se, d_covariance)
    index = fitted.index
    lower, upper = widened_limits(index, intervals.lower, intervals.upper, factor)
    wald_lower, wald_upper = widened_limits(index, intervals.wald_lower, intervals.wald_upper,
                                            factor)
    se = fitted.se * factor
    estimated = ~np.isnan(index)
    for limit in (lower, upper, wald_lower, wald_upper):
        limit[~estimated] = np.nan
    return (dataclasses.replace(fitted, se=se, lower=index - model.WALD_Z * se,
                                upper=index + model.WALD_Z * se),
            dataclasses.replace(intervals, lower=lower, upper=upper, wald_lower=wald_lower,
                                wald_upper=wald_upper))


def realised_indices(result: Result) -> Realised:
    """The realised indices of every branch: of the counts mapped under the
    directional model, widened for the branch's d, under `ml`; of those
    mapped under the reversible one under `mapped`."""
    directional = result.per_branch
    if directional is None:
        return {node: realised(result.mapped.counts[node]) for node in result.tree.branches}
    return {node: realised(directional.fit.counts[node], result.d_covariance.get(node))
            for node in result.tree.branches}


def method(result: Result) -> str:
    """How the realised indices' limits were taken."""
    return POISSON if result.per_branch is None else WIDENED

