"""The null distributions of the LR of `asym compare`.

Gene sets of one species pair: the genes are exchangeable between the sets
when the sets share their indices, so permuting them (set sizes kept) gives
the null distribution, whatever the genes' own rates or their spread.

Separate species pairs: no genes to permute. Under the shared model the
tables, given each set's N per pair and the pooled substitutions towards
each amino acid (its sufficient statistics), are distributed as the product
of C(N, n) over every set's pairs, free of the indices. The chain of
`fibre_chain` samples that by two kinds of moves: a swap, which turns one
substitution of a pair a -> b in one set into b -> a while another set's
turns b -> a into a -> b; and a directed 3-cycle within one set's table,
the move of the goodness-of-fit test. The P value of Besag and Clifford's
construction is exact among the tables these moves reach.

Both compute the LR over the amino acids that every observed set bounds. A
permuted or resampled set may leave one of them unbounded, which lowers that
set's deviance and raises the LR; the observed sets never do, so both P
values err a little to the safe side (3-5% at 5% in the calibration).
"""

from dataclasses import dataclass

import numpy as np
from scipy import sparse

from asym.alphabet import CELLS, SIZE
from asym.compare import comparison
from asym.runtime import parallel
from asym.stats import fibre_chain, logit_model

PERMUTATION_BLOCK = 50
# Sets of one design fitted in one call of fit_many, which holds some
# kilobytes per row: 16 sets of a block of 512 samples stay near 100 MB.
FITTED_TOGETHER = 16
# Kept apart from the random numbers of any other test of the run.
TAG = 19


@dataclass
class NullResult:
    method: str
    samples: int
    p: float
    values: np.ndarray
    observed: float


def permutation_p(result: comparison.Comparison, gene_counts: list[sparse.csr_matrix],
                  samples: int, seed: int, workers: int | None = None) -> NullResult:
    """P of the LR by permuting genes between the sets, set sizes kept."""
    members = result.layout.members
    sizes = np.array([part.shape[0] for part in gene_counts])
    labels = np.repeat(np.arange(len(sizes)), sizes)
    transposed = sparse.vstack(gene_counts).tocsr().T.tocsr()
    pooled = np.asarray(transposed.sum(axis=1)).reshape(SIZE, SIZE)
    # Every set's rows are the pairs observed in the pooled table: a permuted
    # set may hold any of them (or none, N = 0, which adds nothing).
    pairs = logit_model.Pairs.from_matrix(comparison.restricted(pooled, members))
    design = logit_model.index_design(pairs, members)
    indices = np.nan_to_num(result.shared_indices)
    eta_shared = indices[pairs.second] - indices[pairs.first]
    forward = pairs.first * SIZE + pairs.second
    backward = pairs.second * SIZE + pairs.first

    def statistic(assignments: np.ndarray) -> np.ndarray:
        """LR of each row of set labels (permutations x genes)."""
        count, genes = assignments.shape
        columns = (assignments + len(sizes) * np.arange(count)[:, None]).ravel()
        indicator = sparse.csr_matrix((np.ones(count * genes),
                                       (np.tile(np.arange(genes), count), columns)),
                                      shape=(genes, count * len(sizes)))
        cells = np.asarray((transposed @ indicator).todense()).T.reshape(count, len(sizes), CELLS)
        value = np.zeros(count)
        for position in range(len(sizes)):
            n = cells[:, position, forward]
            total = n + cells[:, position, backward]
            _, own = logit_model.fit_many(n, total, design)
            value += logit_model.deviance(n, total, eta_shared) - own
        return np.maximum(value, 0.0)

    observed = float(statistic(labels[None, :])[0])

    def job(item: tuple[int, tuple[int, int]]) -> np.ndarray:
        block, (begin, end) = item
        generator = parallel.block_generator(seed, TAG, block)
        return statistic(np.array([generator.permutation(labels) for _ in range(end - begin)]))

    pieces = parallel.blocks(samples, PERMUTATION_BLOCK)
    values = np.concatenate(parallel.run_blocks(
        job, list(enumerate(pieces)), workers, "permutations",
        weights=[end - begin for begin, end in pieces])) if samples else np.zeros(0)
    return NullResult("permutation of genes between sets", samples,
                      fibre_chain.monte_carlo_p(observed, values), values, observed)


def chain_moves(layout: comparison.Layout) -> fibre_chain.Moves:
    """Swaps of one substitution between two sets, and 3-cycles within a set;
    cells are the stacked pairs of the layout.

    A pair's swaps join each set holding it to the sets 1, 2, 4, 8, ...
    places further along among those holding it. The steps of one place
    alone reach every table that swaps between any two sets reach (a swap
    across several sets is a run of them, each within its counts' range);
    the longer ones let a substitution cross g sets in about log2(g) swaps,
    so the chain mixes nearly as fast as with all g(g - 1)/2 swaps while a
    pair has about g log2(g) of them."""
    moves = []
    starts = np.cumsum([0] + [len(pairs) for pairs in layout.pairs])
    cell_of = []
    for position, pairs in enumerate(layout.pairs):
        cell_of.append({(int(a), int(b)): starts[position] + k
                        for k, (a, b) in enumerate(zip(pairs.first, pairs.second))})
        triangles = fibre_chain.triangle_moves(pairs.first, pairs.second)
        for cells, signs in zip(triangles.cells, triangles.signs):
            moves.append(([starts[position] + cell for cell in cells if cell >= 0],
                          [int(sign) for sign, cell in zip(signs, cells) if cell >= 0]))
    holders: dict[tuple[int, int], list[int]] = {}
    for cells in cell_of:
        for pair, cell in cells.items():
            holders.setdefault(pair, []).append(cell)
    for along in holders.values():
        for place, cell in enumerate(along):
            step = 1
            while place + step < len(along):
                moves.append(([cell, along[place + step]], [1, -1]))
                step *= 2
    return fibre_chain.Moves.from_lists(moves)


def chain_p(result: comparison.Comparison, samples: int, seed: int, sweeps: int,
            workers: int | None = None, max_steps: int | None = None) -> NullResult:
    """Exact conditional Monte-Carlo P of the LR for separate species pairs.

    The chain moves whole substitutions, so expected counts (real-valued, as
    polarisation by likelihood writes them) get no conditional P: rounding
    them would test other data than those fitted."""
    stacked = result.layout
    if not np.array_equal(stacked.n, np.round(stacked.n)):
        return NullResult("none: the conditional chain moves whole substitutions and these "
                          "are expected counts; read p_chisq, an approximation", 0, np.nan,
                          np.empty(0), result.lr)
    eta_shared = stacked.shared @ result.shared.theta
    total = stacked.total
    # Sets observed on the same pairs share their design, so their own fits
    # go into one call of fit_many, a row per set and sample: hundreds of
    # rich species pairs are a few calls, not hundreds.
    alike: dict[bytes, list[int]] = {}
    for position, pairs in enumerate(stacked.pairs):
        alike.setdefault(np.stack([pairs.first, pairs.second]).tobytes(), []).append(position)
    groups = [(stacked.designs[positions[0]], positions) for positions in alike.values()]

    def statistic(states: np.ndarray) -> np.ndarray:
        value = logit_model.deviance(states, total, eta_shared)
        count = len(states)
        for design, positions in groups:
            for begin in range(0, len(positions), FITTED_TOGETHER):
                some = [stacked.rows(position)
                        for position in positions[begin:begin + FITTED_TOGETHER]]
                n = np.concatenate([states[:, rows] for rows in some])
                totals = np.concatenate([np.broadcast_to(total[rows], (count, len(design)))
                                         for rows in some])
                # Each set's own fit to the observed tables starts Newton's
                # method near the fits to the chain's tables.
                start = np.repeat([result.own[position].theta for position
                                   in positions[begin:begin + FITTED_TOGETHER]], count, axis=0)
                _, own = logit_model.fit_many(n, totals, design, start=start)
                value = value - own.reshape(len(some), count).sum(axis=0)
        return np.maximum(value, 0.0)

    chain = fibre_chain.FibreChain(total.astype(np.int64), chain_moves(stacked))
    steps = fibre_chain.chain_steps(chain, sweeps, max_steps)
    p, values, observed = fibre_chain.exact_p(chain, stacked.n.astype(np.int64), statistic,
                                              samples, sweeps, seed, tag=TAG, workers=workers,
                                              label="conditional chain", max_steps=max_steps)
    length = f"{sweeps} sweeps" if steps == sweeps * max(len(chain.moves), 1) else \
        f"{steps} proposals ({steps / len(chain.moves):.2g} sweeps of {len(chain.moves)} moves)"
    return NullResult(f"conditional Monte Carlo, Besag-Clifford parallel chain, {length} "
                      "of swaps between sets and 3-cycles within sets", samples, p, values,
                      observed)
