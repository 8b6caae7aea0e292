"""Reversible amino-acid models: published exchangeabilities with the
alignment's own frequencies (+F), and their transition probabilities.

Q[i, j] = s_ij pi_j off the diagonal, scaled so that one unit of branch
length is one expected substitution per site. Since pi_i Q[i, j] is
symmetric, D^1/2 Q D^-1/2 (D = diag(pi)) is a symmetric matrix whose
eigen-decomposition gives P(t) = exp(Q t) for every t at the cost of two
products.
"""

import pathlib
from dataclasses import dataclass

import numpy as np
from asym.alphabet import AMINO_ACIDS, SIZE
from asym.errors import AsymError

DATA = pathlib.Path(__file__).resolve().parent / "data"
# Model name -> file of exchangeabilities in DATA; Poisson has them all equal.
FILES = {"LG": "lg.dat", "WAG": "wag.dat", "JTT": "jones.dat", "mtREV": "mtREV24.dat"}
MODELS = (*FILES, "Poisson")
# The row order of PAML's files.
PAML_ORDER = "ARNDCQEGHILKMFPSTWYV"
# IQ-TREE and PAML keep no frequency below this; the alignment's +F frequencies
# are bounded the same way so that a residue absent from the kept columns
# does not make the rate matrix singular.
MIN_FREQUENCY = 1e-4
# Unordered pairs of different amino acids: the lower triangle of the files.
PAIRS = SIZE * (SIZE - 1) // 2


def model_name(text: str) -> str:
    """The model's canonical name, case ignored; AsymError for an unknown one."""
    for name in MODELS:
        if name.lower() == text.lower():
            return name
    raise AsymError(f"--model {text!r}: no such model (known: {', '.join(MODELS)})")


def exchangeabilities(name: str) -> np.ndarray:
    """The symmetric SIZE x SIZE exchangeabilities in the programs' order."""
    if name == "Poisson":
        return np.ones((SIZE, SIZE)) - np.eye(SIZE)
    path = DATA / FILES[name]
    numbers: list[float] = []
    for token in path.read_text(encoding="ascii").split():
        try:
            numbers.append(float(token))
        except ValueError:
            break
        if len(numbers) == PAIRS:
            break
    if len(numbers) != PAIRS:
        raise AsymError(f"{path}: expected {PAIRS} exchangeabilities, found {len(numbers)}")
    paml = np.zeros((SIZE, SIZE))
    paml[np.tril_indices(SIZE, -1)] = numbers
    paml += paml.T
    order = [PAML_ORDER.index(letter) for letter in AMINO_ACIDS]
    return paml[np.ix_(order, order)]


def empirical_frequencies(counts: np.ndarray) -> np.ndarray:
    """+F: the residues' shares, each at least MIN_FREQUENCY, summing to 1."""
    frequencies = np.asarray(counts, dtype=np.float64) / np.sum(counts)
    low = frequencies < MIN_FREQUENCY
    if low.any():
        frequencies[low] = MIN_FREQUENCY
        frequencies /= frequencies.sum()
    return frequencies


@dataclass
class Model:
    name: str
    frequencies: np.ndarray   # pi
    rates: np.ndarray         # Q, scaled to one substitution per unit of time
    _root_pi: np.ndarray
    _vectors: np.ndarray      # eigenvectors of the symmetrised Q
    _values: np.ndarray

    def transition(self, time: float) -> np.ndarray:
        """P(t)[i, j] = P(j at the end | i at the start)."""
        return self._from_diagonal(np.exp(self._values * time))

    def transition_derivative(self, time: float) -> np.ndarray:
        return self._from_diagonal(self._values * np.exp(self._values * time))

    def _from_diagonal(self, diagonal: np.ndarray) -> np.ndarray:
        left = self._vectors / self._root_pi[:, None]
        right = self._vectors.T * self._root_pi[None, :]
        return (left * diagonal[None, :]) @ right


def build(name: str, frequencies: np.ndarray) -> Model:
    # SciPy loads slowly; `asym pairs` without an outgroup does without it.
    from scipy import linalg

    exchange = exchangeabilities(name)
    pi = np.asarray(frequencies, dtype=np.float64)
    rates = exchange * pi[None, :]
    np.fill_diagonal(rates, 0.0)
    np.fill_diagonal(rates, -rates.sum(axis=1))
    rates /= -np.dot(pi, np.diag(rates))
    root = np.sqrt(pi)
    symmetric = rates * root[:, None] / root[None, :]
    symmetric = (symmetric + symmetric.T) / 2.0
    values, vectors = linalg.eigh(symmetric)
    return Model(name, pi, rates, root, vectors, values)
