"""Intervals of a fit: profile-likelihood and Wald limits of the centred
indices, the covariance matrix, and the contrasts against a reference amino
acid.

Only the amino acids whose indices the counts bound (the reference group of
`asym.identifiability`) get numbers; their indices are centred over that
group, as in `asym.model`.

Usage::

    intervals = fit_intervals.compute(matrix, model.fit(matrix), reference=None)
    intervals.lower, intervals.upper        # profile limits, per amino acid (NaN if not estimated)
    intervals.contrast, intervals.contrast_lower, ...   # index(b) - index(reference)
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from scipy import stats

from asym.alphabet import AMINO_ACIDS
from asym.errors import AsymError
from asym.stats import identifiability, logit_model, model


@dataclass
class Intervals:
    members: np.ndarray          # the estimated amino acids
    covariance: np.ndarray       # of their centred indices, in the order of members
    lower: np.ndarray            # per amino acid: profile 95% limits of the centred index
    upper: np.ndarray
    wald_lower: np.ndarray
    wald_upper: np.ndarray
    reference: int               # amino acid of the contrasts, or -1
    contrast: np.ndarray         # per amino acid: index(b) - index(reference)
    contrast_se: np.ndarray
    contrast_lower: np.ndarray   # profile 95%
    contrast_upper: np.ndarray
    contrast_wald_lower: np.ndarray
    contrast_wald_upper: np.ndarray
    contrast_p: np.ndarray       # Wald, two-sided


def best_sampled(matrix: np.ndarray, members: np.ndarray) -> int:
    """The member with the most substitutions to or from it."""
    counts = identifiability.off_diagonal(matrix)
    traffic = counts.sum(axis=0) + counts.sum(axis=1)
    return int(members[np.argmax(traffic[members])])


def choose_reference(matrix: np.ndarray, result: model.Fit, letter: str | None) -> int:
    """The amino acid of the contrasts: `letter` when given (it must be
    estimated), else the best-sampled estimated one; -1 when none is."""
    members = np.flatnonzero(result.groups.estimated)
    if letter is None:
        return best_sampled(matrix, members) if len(members) > 1 else -1
    letter = letter.upper()
    if letter not in AMINO_ACIDS:
        raise AsymError(f"--reference {letter}: not one of the twenty amino-acid letters")
    position = AMINO_ACIDS.index(letter)
    if not result.groups.estimated[position]:
        raise AsymError(f"--reference {letter}: the counts do not bound its index "
                        f"({result.groups.status[position]}); choose an estimated amino acid")
    return position


def compute(matrix: np.ndarray, result: model.Fit, reference: int = -1,
            level: float = 0.95) -> Intervals:
    """Profile and Wald limits of every estimated index, and the contrasts
    against `reference` (an amino-acid position; -1 for none)."""
    nan = np.full(20, np.nan)
    groups = result.groups
    members = (np.asarray(groups.members[groups.reference]) if groups.reference is not None
               else np.zeros(0, dtype=int))
    members = members if len(members) > 1 else np.zeros(0, dtype=int)
    empty = Intervals(members, np.zeros((0, 0)), nan.copy(), nan.copy(), nan.copy(), nan.copy(),
                      reference, nan.copy(), nan.copy(), nan.copy(), nan.copy(), nan.copy(),
                      nan.copy(), nan.copy())
    if len(members) == 0:
        return empty
    pairs = logit_model.Pairs.from_matrix(identifiability.off_diagonal(matrix), members)
    design = logit_model.index_design(pairs, members)
    fitted = logit_model.fit(pairs.n, pairs.total, design)
    centring = logit_model.centring_matrix(len(members))
    covariance = centring @ fitted.covariance @ centring.T
    z = stats.norm.ppf(0.5 + level / 2)
    out = empty
    out.covariance = covariance
    for position, amino_acid in enumerate(members):
        contrast = centring[position]
        low, high = logit_model.profile_limits(pairs.n, pairs.total, design, contrast, fitted,
                                               level=level)
        estimate = contrast @ fitted.theta
        se = np.sqrt(max(contrast @ fitted.covariance @ contrast, 0.0))
        out.lower[amino_acid], out.upper[amino_acid] = low, high
        out.wald_lower[amino_acid] = estimate - z * se
        out.wald_upper[amino_acid] = estimate + z * se
    if reference >= 0:
        anchor = list(members).index(reference)
        for position, amino_acid in enumerate(members):
            if amino_acid == reference:
                continue
            contrast = logit_model.difference_contrast(members, position, anchor)
            estimate = float(contrast @ fitted.theta)
            se = float(np.sqrt(max(contrast @ fitted.covariance @ contrast, 0.0)))
            low, high = logit_model.profile_limits(pairs.n, pairs.total, design, contrast,
                                                   fitted, level=level)
            out.contrast[amino_acid], out.contrast_se[amino_acid] = estimate, se
            out.contrast_lower[amino_acid], out.contrast_upper[amino_acid] = low, high
            out.contrast_wald_lower[amino_acid] = estimate - z * se
            out.contrast_wald_upper[amino_acid] = estimate + z * se
            out.contrast_p[amino_acid] = 2 * stats.norm.sf(abs(estimate) / se) if se > 0 \
                else np.nan
    return out
