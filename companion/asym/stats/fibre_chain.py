"""A Markov chain over the tables that share given totals, and the exact
Monte-Carlo P value it gives (Besag & Clifford 1989).

The state is a flat vector of whole counts x_i with 0 <= x_i <= upper_i. A
move is a vector of +1 and -1 on a few cells that leaves every total the
test conditions on unchanged; the chain proposes a move and a direction (+ or
-) uniformly, rejects it when a count would leave its range, and accepts it
by the Metropolis rule for the target proportional to prod_i w_i(x_i). With
w_i(x) = C(upper_i, x), the binomial coefficients, this is the distribution
of a table of binomial counts given its sufficient statistics under a logit
model (Diaconis & Sturmfels 1998). The chain is reversible, so the P value of
Besag & Clifford's parallel construction is exact: run it back from the
observed table for `steps` steps, then `samples` chains forward from there,
and P = (1 + #{T* >= T}) / (1 + samples). If the moves do not connect every
table with those totals, the P value is exact among the tables they reach.

Usage, for the goodness of fit of a logit model on the observed pairs::

    moves = triangle_moves(pairs.first, pairs.second)   # directed 3-cycles
    chain = FibreChain(pairs.total, moves)              # weights C(N, x)
    p, values = exact_p(chain, pairs.n, statistic, samples=999, sweeps=30, seed=seed)

`statistic` maps states (chains x cells) to one value per chain. Moves of
other shapes (several tables side by side, a swap of one substitution
between two sets) are lists of (cells, signs) given to `Moves.from_lists`;
`weights` replaces the binomial coefficients by any log weight per cell.
Chains of one block run together as arrays; blocks go to both cores through
`asym.parallel`, each with its own generator, so the P value depends on the
seed alone.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Callable, Sequence

import numpy as np
from scipy import special

from asym.runtime import parallel

BLOCK = 512
# The chain draws its random numbers this many steps at a time.
DRAWS = 512


@dataclass
class Moves:
    cells: np.ndarray   # moves x width, positions in the state; -1 pads a shorter move
    signs: np.ndarray   # moves x width, +1 or -1 (0 where padded)

    @classmethod
    def from_lists(cls, moves: Sequence[tuple[Sequence[int], Sequence[int]]]) -> "Moves":
        """From [(cells, signs), ...]; a move touches each cell at most once."""
        width = max((len(cells) for cells, _ in moves), default=0)
        cells = np.full((len(moves), width), -1, dtype=np.int64)
        signs = np.zeros((len(moves), width), dtype=np.int64)
        for row, (move_cells, move_signs) in enumerate(moves):
            if len(set(move_cells)) != len(move_cells):
                raise ValueError("a move touches a cell twice")
            cells[row, :len(move_cells)] = move_cells
            signs[row, :len(move_signs)] = move_signs
        return cls(cells, signs)

    def __len__(self) -> int:
        return len(self.cells)


def triangle_moves(first: np.ndarray, second: np.ndarray) -> Moves:
    """The directed 3-cycles a -> b -> c -> a over observed pairs.

    Cell k is the pair (first[k], second[k]), first < second, counting
    substitutions first -> second. Turning a cycle a -> b -> c -> a (a < b < c)
    one more time adds one to a->b and b->c and one to c->a, that is, takes
    one from a->c; each amino acid gains and loses one, so every pair's N and
    every amino acid's total of substitutions towards it stay."""
    first, second = np.asarray(first), np.asarray(second)
    size = int(max(first.max(initial=-1), second.max(initial=-1))) + 1
    cell = np.full((size, size), -1)
    cell[first, second] = np.arange(len(first))
    moves = []
    for a in range(size):
        for b in range(a + 1, size):
            if cell[a, b] < 0:
                continue
            for c in range(b + 1, size):
                if cell[b, c] >= 0 and cell[a, c] >= 0:
                    moves.append(((cell[a, b], cell[b, c], cell[a, c]), (1, 1, -1)))
    return Moves.from_lists(moves)


def binomial_weights(upper: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """log C(upper_i, x) for x = 0..upper_i, flat, with each cell's offset."""
    upper = np.asarray(upper, dtype=np.int64)
    offsets = np.concatenate(([0], np.cumsum(upper + 1)[:-1]))
    cell = np.repeat(np.arange(len(upper)), upper + 1)
    x = np.arange(len(cell)) - offsets[cell]
    total = upper[cell]
    table = special.gammaln(total + 1) - special.gammaln(x + 1) - special.gammaln(total - x + 1)
    return table, offsets


class FibreChain:
    """Metropolis chain over states 0 <= x <= upper, moved by `moves`."""

    def __init__(self, upper: np.ndarray, moves: Moves,
                 weights: tuple[np.ndarray, np.ndarray] | None = None) -> None:
        upper = np.asarray(upper, dtype=np.int64)
        table, offsets = weights if weights is not None else binomial_weights(upper)
        table = np.asarray(table, dtype=np.float64)
        offsets = np.asarray(offsets, dtype=np.int64)
        self.cells_count = len(upper)
        self.moves = moves
        # Log weight gained by one step up (or down) from each count: -inf
        # where the step would leave 0..upper, so such a proposal is never
        # taken. A last entry of 0 serves the padding of shorter moves.
        position = np.arange(len(table))
        cell = np.repeat(np.arange(len(upper)), upper + 1)
        at_top = position - offsets[cell] == upper[cell]
        at_bottom = position == offsets[cell]
        up = np.where(at_top, -np.inf, np.roll(table, -1) - table)
        down = np.where(at_bottom, -np.inf, np.roll(table, 1) - table)
        self.gain = np.concatenate([up, down, [0.0]])
        padding = len(self.gain) - 1
        # Both directions of every move, as one list: move k and k + moves.
        cells = np.vstack([moves.cells, moves.cells])
        signs = np.vstack([moves.signs, -moves.signs])
        padded = cells < 0
        self.cells = np.where(padded, self.cells_count, cells)
        self.change = np.where(padded, 0, signs)
        base = np.where(signs > 0, offsets[np.where(padded, 0, cells)],
                        len(table) + offsets[np.where(padded, 0, cells)])
        # The padding cell holds 0 for ever, so its gain is read at `padding`.
        self.gain_base = np.where(padded, padding, base)
        self._lists: tuple[list, list, list, list] | None = None

    def run(self, states: np.ndarray, steps: int, generator: np.random.Generator) -> np.ndarray:
        """`steps` proposals on every row of `states` (chains x cells); returns
        the new states. The draws of a step come in the same order whatever
        the rows hold, so a block's result depends on its generator alone."""
        states = np.atleast_2d(np.asarray(states, dtype=np.int64))
        chains, width = len(states), self.cells_count + 1
        # Many chains at once are bound by fetching their counts from memory:
        # 32 bits hold any count and take half the fetching.
        current = np.zeros((chains, width), dtype=np.int32 if chains > 1 else np.int64)
        current[:, :-1] = states
        if len(self.moves) == 0 or steps == 0:
            return current[:, :-1]
        flat = current.reshape(-1)
        starts = (np.arange(chains) * width)[None, :, None]
        for begin in range(0, steps, DRAWS):
            count = min(DRAWS, steps - begin)
            chosen = generator.integers(0, 2 * len(self.moves), (count, chains))
            log_u = np.log(generator.random((count, chains)))
            if chains == 1:
                self._run_one(flat, chosen[:, 0].tolist(), log_u[:, 0].tolist())
                continue
            # Cells, gains and changes of all the chunk's proposals at once,
            # laid out cell-major so that a step sums rows, not columns.
            where = (starts + self.cells[chosen]).transpose(0, 2, 1).copy()
            gain_base = self.gain_base[chosen].transpose(0, 2, 1).copy()
            change = self.change[chosen].transpose(0, 2, 1).copy()
            for t in range(count):
                cells = where[t]
                ratio = self.gain[gain_base[t] + flat[cells]].sum(axis=0)
                flat[cells] += change[t] * (log_u[t] < ratio)
        return current[:, :-1]

    def _run_one(self, flat: np.ndarray, chosen: list[int], log_u: list[float]) -> None:
        """One chain, the same steps as the array code, without its overhead."""
        if self._lists is None:
            # Once per chain: with hundreds of thousands of moves, converting
            # them for every batch of draws would cost more than the steps.
            self._lists = (self.cells.tolist(), self.change.tolist(), self.gain.tolist(),
                           self.gain_base.tolist())
        cells, change, gain, gain_base = self._lists
        for move, threshold in zip(chosen, log_u):
            move_cells = cells[move]
            ratio = sum(gain[base + int(flat[cell])]
                        for base, cell in zip(gain_base[move], move_cells))
            if threshold < ratio:
                for cell, step in zip(move_cells, change[move]):
                    flat[cell] += step


def exact_p(chain: FibreChain, observed: np.ndarray,
            statistic: Callable[[np.ndarray], np.ndarray], samples: int, sweeps: int, seed: int,
            tag: int = 0, workers: int | None = None,
            label: str | None = None, max_steps: int | None = None
            ) -> tuple[float, np.ndarray, float]:
    """Besag & Clifford's parallel construction: returns (P, statistics of
    the samples, statistic of the observed state).

    A sweep is as many proposals as there are moves; `max_steps` caps the
    proposals of each chain (see `chain_steps`). `tag` keeps the random
    numbers of different tests of one run apart."""
    observed = np.asarray(observed, dtype=np.int64)
    steps = chain_steps(chain, sweeps, max_steps)
    value = float(statistic(observed[None, :])[0])
    start = chain.run(observed, steps, parallel.block_generator(seed, tag, 0))[0]
    pieces = parallel.blocks(samples, BLOCK)

    def job(item: tuple[int, tuple[int, int]]) -> np.ndarray:
        block, (begin, end) = item
        states = np.repeat(start[None, :], end - begin, axis=0)
        return statistic(chain.run(states, steps, parallel.block_generator(seed, tag, block + 1)))

    values = np.concatenate(parallel.run_blocks(
        job, list(enumerate(pieces)), workers, label,
        weights=[end - begin for begin, end in pieces])) if samples else np.zeros(0)
    return monte_carlo_p(value, values), values, value


def chain_steps(chain: FibreChain, sweeps: int, max_steps: int | None = None) -> int:
    """Proposals of each chain: `sweeps` sweeps, at most `max_steps`. The P
    value is exact for any number; fewer proposals keep the samples nearer
    the observed table, which costs power, not validity."""
    steps = sweeps * max(len(chain.moves), 1)
    return steps if max_steps is None else min(steps, max_steps)


def monte_carlo_p(value: float, values: np.ndarray) -> float:
    """(1 + #{T* >= T}) / (1 + B); T* equal to T up to rounding counts."""
    values = np.asarray(values, dtype=np.float64)
    margin = 1e-9 * max(1.0, abs(value))
    return (1.0 + np.count_nonzero(values >= value - margin)) / (1.0 + len(values))
