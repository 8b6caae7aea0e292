"""Simulated data with known indices, for checking the fit and its intervals.

Genes of random length; in each gene a share of the sites (a rate of the
gene's own, gamma distributed) carries a substitution. A substitution falls
on the unordered pair {a, b} with probability proportional to
pi_a pi_b s_ab (composition pi, symmetric exchangeabilities s), and goes from
a to b with probability exp(d) / (1 + exp(d)), d = t_b - t_a: the pair
proportions follow exactly the model that is fitted, while the genes differ
in rate and the pairs in frequency as real data do.
"""

from dataclasses import dataclass

import numpy as np
from scipy import sparse, special

from asym.alphabet import AMINO_ACIDS

# Rough vertebrate composition, in the order of AMINO_ACIDS.
COMPOSITION = np.array([7.4, 2.3, 5.3, 6.3, 3.9, 7.4, 2.6, 5.2, 5.7, 9.9,
                        2.3, 4.2, 4.7, 3.8, 5.2, 8.1, 6.2, 6.8, 1.3, 3.2]) / 100.0
_UPPER = np.triu_indices(20, 1)


@dataclass
class Truth:
    indices: np.ndarray        # centred
    pair_weights: np.ndarray   # over the 190 unordered pairs, summing to 1


@dataclass
class Data:
    truth: Truth
    gene_counts: sparse.csr_matrix  # genes x 400, cell 20 a + b, diagonal included
    sites: np.ndarray               # per gene

    @property
    def matrix(self):
        return np.asarray(self.gene_counts.sum(axis=0)).reshape(20, 20)


def draw_truth(generator, spread=0.5):
    indices = generator.normal(0.0, spread, 20)
    exchangeability = generator.lognormal(0.0, 1.0, (20, 20))
    weights = (COMPOSITION[:, None] * COMPOSITION[None, :] * exchangeability)[_UPPER]
    return Truth(indices - indices.mean(), weights / weights.sum())


def simulate(generator, truth, genes=1000, mean_sites=300, mean_rate=0.05, rate_shape=2.0):
    sites = np.maximum(generator.poisson(mean_sites, genes), 1)
    rates = np.minimum(generator.gamma(rate_shape, mean_rate / rate_shape, genes), 1.0)
    substitutions = generator.binomial(sites, rates)
    pairs = generator.multinomial(substitutions, truth.pair_weights)
    towards_b = special.expit(truth.indices[_UPPER[1]] - truth.indices[_UPPER[0]])
    forward = generator.binomial(pairs, towards_b)
    conserved = generator.multinomial(sites - substitutions, COMPOSITION)
    cells = np.zeros((genes, 400), dtype=np.int64)
    cells[:, 20 * _UPPER[0] + _UPPER[1]] = forward
    cells[:, 20 * _UPPER[1] + _UPPER[0]] = pairs - forward
    cells[:, 21 * np.arange(20)] = conserved
    return Data(truth, sparse.csr_matrix(cells.astype(np.float64)), sites)


def matrix_text(matrix):
    """The matrix in the layout of Tessivar's substitution matrix file."""
    lines = ["           amino acid in sp. 2",
             "sp. 1 " + "".join(f"{letter:>6}" for letter in AMINO_ACIDS)]
    for letter, row in zip(AMINO_ACIDS, np.asarray(matrix, dtype=np.int64)):
        lines.append(f"{letter:>6}" + "".join(f"{count:>6}" for count in row))
    return "\n".join(lines) + "\n"


def counts_text(gene_counts, names=None):
    """The per-gene counts in the layout `asym pairs` writes."""
    coo = gene_counts.tocoo()
    order = np.lexsort((coo.col, coo.row))
    lines = ["gene\ta\tb\tn"]
    for row, cell, value in zip(coo.row[order], coo.col[order], coo.data[order]):
        if value > 0:
            name = names[row] if names is not None else f"gene{row + 1}"
            a, b = AMINO_ACIDS[cell // 20], AMINO_ACIDS[cell % 20]
            lines.append(f"{name}\t{a}\t{b}\t{int(value)}")
    return "\n".join(lines) + "\n"
