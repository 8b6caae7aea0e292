"""Site patterns: the used columns of every gene, coded per species, and
the distinct columns with their counts over all genes and per gene.

A species' residue is a state code: 0 to 19 the amino acids in the
programs' order, then B (D or N), Z (E or Q) and J (I or L), the two-state
ambiguities IQ-TREE makes of them, then missing data (a gap, X, any other
symbol, a species absent from the gene). A column is used where at least
two species hold one of the twenty amino acids.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np

from asym.alphabet import AMINO_ACIDS, INDEX, SIZE

AMBIGUITIES = {"B": "DN", "Z": "EQ", "J": "IL"}
MISSING = SIZE + len(AMBIGUITIES)
STATES = MISSING + 1
# Rounds at most of sharing the ambiguous residues out among their amino acids.
AMBIGUITY_ROUNDS = 200

# The likelihood of each state code given the residue at the leaf: the
# partial likelihood vector the pruning starts from.
TIPS = np.zeros((STATES, SIZE))
TIPS[np.arange(SIZE), np.arange(SIZE)] = 1.0
for _code, (_letter, _residues) in enumerate(AMBIGUITIES.items(), start=SIZE):
    TIPS[_code, [INDEX[residue] for residue in _residues]] = 1.0
TIPS[MISSING] = 1.0


def byte_states(upper: bool = True) -> np.ndarray:
    """State code of every byte of a protein row; lower-case letters read as
    upper case when `upper`, else missing."""
    states = np.full(256, MISSING, dtype=np.uint8)
    for letter in AMINO_ACIDS:
        states[ord(letter)] = INDEX[letter]
        if upper:
            states[ord(letter.lower())] = INDEX[letter]
    for code, letter in enumerate(AMBIGUITIES, start=SIZE):
        states[ord(letter)] = code
        if upper:
            states[ord(letter.lower())] = code
    return states


@dataclass
class Patterns:
    """Distinct used columns (rows of `codes`, one column per species) and
    how often each occurs, over all genes and per gene."""

    codes: np.ndarray           # patterns x species, state codes
    weights: np.ndarray         # patterns: used columns with that pattern
    by_gene: np.ndarray         # genes x patterns counts (sparse in practice: CSR)
    columns: int                # used columns over all genes
    gene_columns: np.ndarray    # used columns per gene

    @property
    def count(self) -> int:
        return len(self.weights)

    def residue_counts(self) -> np.ndarray:
        """How often each amino acid occurs among the used columns (+F). An
        ambiguous residue counts as its two amino acids in proportion to
        their frequencies, found by iterating to the fixed point, as IQ-TREE
        counts it; missing data count for nothing."""
        counts = np.zeros(STATES)
        for species in range(self.codes.shape[1]):
            counts += np.bincount(self.codes[:, species], weights=self.weights, minlength=STATES)
        plain = counts[:SIZE]
        shares = plain / max(plain.sum(), 1.0)
        for _ in range(AMBIGUITY_ROUNDS):
            spread = plain.copy()
            for code in range(SIZE, MISSING):
                weights = TIPS[code] * shares
                if weights.sum() > 0:
                    spread += counts[code] * weights / weights.sum()
            updated = spread / max(spread.sum(), 1.0)
            converged = np.abs(updated - shares).max() < 1e-12
            shares = updated
            if converged:
                break
        return spread

def patterns(genes: Sequence[np.ndarray]) -> Patterns:
    """The patterns of genes given as (species x columns) arrays of state codes."""
    from scipy import sparse

    species = genes[0].shape[0] if genes else 0
    used_columns, owners = [], []
    for number, states in enumerate(genes):
        used = (states < SIZE).sum(axis=0) >= 2
        used_columns.append(states[:, used].T)
        owners.append(np.full(int(used.sum()), number))
    columns = np.concatenate(used_columns) if used_columns else np.zeros((0, species), np.uint8)
    owner = np.concatenate(owners) if owners else np.zeros(0, dtype=np.int64)
    if len(columns):
        codes, inverse = np.unique(np.ascontiguousarray(columns, dtype=np.uint8), axis=0,
                                   return_inverse=True)
        inverse = np.asarray(inverse).ravel()
    else:
        codes, inverse = columns.astype(np.uint8), np.zeros(0, dtype=np.int64)
    by_gene = sparse.csr_matrix((np.ones(len(inverse)), (owner, inverse)),
                                shape=(len(genes), len(codes)))
    weights = np.bincount(inverse, minlength=len(codes)).astype(np.float64)
    return Patterns(codes, weights, by_gene, int(len(columns)),
                    np.bincount(owner, minlength=len(genes)))
