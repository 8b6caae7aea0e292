"""Simulated data with known indices, for checking the fit and its intervals.

Genes of random length; in each gene a share of the sites (a rate of the
gene's own, gamma distributed) carries a substitution. A substitution falls
on the unordered pair {a, b} with probability proportional to
pi_a pi_b s_ab (composition pi, symmetric exchangeabilities s), and goes from
a to b with probability exp(d) / (1 + exp(d)), d = t_b - t_a: the pair
proportions follow exactly the model that is fitted, while the genes differ
in rate and the pairs in frequency as real data do. With `pair_spread` > 0
every pair's d gets an effect of its own, normal with that spread, so that
the model with one index per amino acid does not hold: data on which a test
of fit should reject.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from scipy import sparse, special

from asym.alphabet import CELLS, SIZE
from asym.formats import counts

# Rough vertebrate composition, in the order of AMINO_ACIDS.
COMPOSITION = np.array([7.4, 2.3, 5.3, 6.3, 3.9, 7.4, 2.6, 5.2, 5.7, 9.9,
                        2.3, 4.2, 4.7, 3.8, 5.2, 8.1, 6.2, 6.8, 1.3, 3.2]) / 100.0
_UPPER = np.triu_indices(SIZE, 1)


@dataclass
class Truth:
    indices: np.ndarray        # centred
    pair_weights: np.ndarray   # over the 190 unordered pairs, summing to 1
    pair_effects: np.ndarray | None = None   # added to d of each unordered pair, or none


@dataclass
class Data:
    truth: Truth
    gene_counts: sparse.csr_matrix  # genes x CELLS, cell SIZE a + b, diagonal included
    sites: np.ndarray               # per gene

    @property
    def matrix(self) -> np.ndarray:
        return counts.summed(self.gene_counts)


def draw_truth(generator: np.random.Generator, spread: float = 0.5,
               pair_spread: float = 0.0) -> Truth:
    indices = generator.normal(0.0, spread, SIZE)
    exchangeability = generator.lognormal(0.0, 1.0, (SIZE, SIZE))
    weights = (COMPOSITION[:, None] * COMPOSITION[None, :] * exchangeability)[_UPPER]
    effects = generator.normal(0.0, pair_spread, len(weights)) if pair_spread > 0 else None
    return Truth(indices - indices.mean(), weights / weights.sum(), effects)


def simulate(generator: np.random.Generator, truth: Truth, genes: int = 1000,
             mean_sites: float = 300, mean_rate: float = 0.05, rate_shape: float = 2.0) -> Data:
    sites = np.maximum(generator.poisson(mean_sites, genes), 1)
    rates = np.minimum(generator.gamma(rate_shape, mean_rate / rate_shape, genes), 1.0)
    substitutions = generator.binomial(sites, rates)
    pairs = generator.multinomial(substitutions, truth.pair_weights)
    difference = truth.indices[_UPPER[1]] - truth.indices[_UPPER[0]]
    if truth.pair_effects is not None:
        difference = difference + truth.pair_effects
    towards_b = special.expit(difference)
    forward = generator.binomial(pairs, towards_b)
    conserved = generator.multinomial(sites - substitutions, COMPOSITION)
    cells = np.zeros((genes, CELLS), dtype=np.int64)
    cells[:, SIZE * _UPPER[0] + _UPPER[1]] = forward
    cells[:, SIZE * _UPPER[1] + _UPPER[0]] = pairs - forward
    cells[:, (SIZE + 1) * np.arange(SIZE)] = conserved
    return Data(truth, sparse.csr_matrix(cells.astype(np.float64)), sites)
