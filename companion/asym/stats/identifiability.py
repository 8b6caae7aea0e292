"""Which indices the counts can bound, decided from the counts alone.

The directed graph has an edge a -> b when a in sp. 1 was seen replaced by b
in sp. 2 (for expected counts: at least half a substitution a -> b). Within
a strongly connected group every index difference is bounded (each amino
acid has been seen both to gain and to lose against the rest).
A group that substitutions only enter gains ever more likelihood as its
indices rise, one they only leave as its indices fall: their maximum-
likelihood indices are infinite, and a finite number printed for them would
only say where a search stopped.

The largest strongly connected group is the reference: its indices are
estimated and centred on it. Every other group is placed relative to it.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from scipy.sparse.csgraph import breadth_first_order, connected_components

from asym.alphabet import AMINO_ACIDS, SIZE

ESTIMATED = "estimated"
ABOVE = "unbounded above"
BELOW = "unbounded below"
# A group that no path of substitutions links to the reference in either
# direction: its level relative to the reference is not determined at all.
NOT_IDENTIFIED = "not identified"
NO_DATA = "no data"


@dataclass
class Groups:
    members: list[np.ndarray]  # index arrays, one per strongly connected group with data
    reference: int | None      # position in members of the reference group, or None
    status: list[str]          # one of the statuses above, per amino acid
    identified: bool           # every amino acid with data lies in the reference group

    @property
    def estimated(self) -> np.ndarray:
        return np.array([s == ESTIMATED for s in self.status])

    def describe(self) -> str:
        """One phrase per group, for a summary line."""
        return "; ".join(
            f"{''.join(AMINO_ACIDS[i] for i in group)}: {self.status[group[0]]}"
            for group in self.members) or "none"


def off_diagonal(matrix: np.ndarray) -> np.ndarray:
    counts = np.array(matrix, dtype=np.float64)
    np.fill_diagonal(counts, 0)
    return counts


# A direction a -> b is an edge of the graph when it holds at least half a
# substitution: every observed one of whole counts, while the expected counts
# of `asym pairs --polarise ml`, which give every pair some small share of a
# substitution, link only what the data make likely to have happened.
SEEN = 0.5


def analyse(matrix: np.ndarray) -> Groups:
    counts = off_diagonal(matrix)
    edges = counts >= SEEN
    has_data = edges.any(axis=0) | edges.any(axis=1)
    _, labels = connected_components(edges, directed=True, connection="strong")
    members = [np.flatnonzero((labels == label) & has_data)
               for label in dict.fromkeys(labels[has_data])]
    status = [NO_DATA] * SIZE

    def weight(group: np.ndarray) -> tuple[int, float, int]:
        return len(group), counts[np.ix_(group, group)].sum(), -group[0]

    reference = max(range(len(members)), key=lambda g: weight(members[g]), default=None)
    if reference is not None and len(members[reference]) < 2:
        reference = None
    if reference is not None:
        start = members[reference][0]
        above = breadth_first_order(edges, start, directed=True, return_predecessors=False)
        below = breadth_first_order(edges.T, start, directed=True, return_predecessors=False)
        for group in members:
            if group[0] in members[reference]:
                side = ESTIMATED
            elif group[0] in above:
                side = ABOVE
            elif group[0] in below:
                side = BELOW
            else:
                side = NOT_IDENTIFIED
            for i in group:
                status[i] = side
    else:
        # No group has two members: nothing is bounded, only the sides of
        # the groups that substitutions only enter or only leave are known.
        for group in members:
            outside = np.setdiff1d(np.arange(SIZE), group)
            gains = edges[np.ix_(outside, group)].any()
            losses = edges[np.ix_(group, outside)].any()
            side = ABOVE if gains and not losses else BELOW if losses and not gains \
                else NOT_IDENTIFIED
            for i in group:
                status[i] = side
    identified = reference is not None and len(members) == 1
    return Groups(members, reference, status, identified)
