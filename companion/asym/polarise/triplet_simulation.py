"""Three species simulated on a star tree, with or without a directional bias.

The ancestor's residues are drawn from the model's frequencies, each
species' from the transition probabilities of its branch. Without a bias the
process is stationary and reversible: no amino acid is gained or lost on any
lineage, and a polarisation that finds a trend has made it. With a bias on
one lineage, that branch runs under Q'[i, j] = Q[i, j] exp((h_j - h_i) / 2)
(diagonal anew): the substitutions between i and j that leave the
frequencies pi go i -> j with odds exp(h_j - h_i), which is the asymmetry
index model with indices h.
"""

from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np
from scipy import linalg

from asym.alphabet import SIZE
from asym.polarise.rate_models import Model


@dataclass
class Triplet:
    outgroup: np.ndarray  # residue indices, one per site
    sp1: np.ndarray
    sp2: np.ndarray


def biased_transition(model: Model, indices: np.ndarray, length: float) -> np.ndarray:
    tilt = np.exp((indices[None, :] - indices[:, None]) / 2.0)
    rates = model.rates * tilt
    np.fill_diagonal(rates, 0.0)
    np.fill_diagonal(rates, -rates.sum(axis=1))
    return linalg.expm(rates * length)


def _descend(generator: np.random.Generator, transition: np.ndarray,
             ancestor: np.ndarray) -> np.ndarray:
    cumulative = np.cumsum(transition, axis=1)
    cumulative[:, -1] = 1.0
    draws = generator.random(len(ancestor))
    return (draws[:, None] > cumulative[ancestor]).sum(axis=1)


def simulate(generator: np.random.Generator, model: Model, lengths: Sequence[float], sites: int,
             bias_lineage: int = 0, indices: np.ndarray | None = None) -> Triplet:
    """`sites` columns on branches `lengths` (outgroup, sp. 1, sp. 2); with
    `bias_lineage` 1 or 2 and `indices`, that lineage runs biased."""
    ancestor = generator.choice(SIZE, size=sites, p=model.frequencies)
    rows = []
    for branch, length in enumerate(lengths):
        if branch == bias_lineage and branch > 0 and indices is not None:
            transition = biased_transition(model, np.asarray(indices, dtype=np.float64), length)
        else:
            transition = model.transition(length)
        rows.append(_descend(generator, np.clip(transition, 0.0, None), ancestor))
    return Triplet(*rows)
