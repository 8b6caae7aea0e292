"""Blocks of Monte-Carlo work on both cores, with results that depend on the
seed alone.

A job is split into fixed blocks (their number and size never depend on how
many workers there are); block k draws from its own generator,
`block_generator(seed, tag, k)`, so any number of workers, finishing in any
order, gives the same results.

Usage::

    def job(item):                     # runs in a worker; item is one of `items`
        tag, block = item
        generator = block_generator(seed, tag, block)
        return some_array

    results = run_blocks(job, items, label="null samples")   # in the order of items

The job is handed to forked workers as it is (not pickled), so it may be a
closure over large arrays; its results are pickled back.
"""

from __future__ import annotations

import os
from concurrent.futures import as_completed
from typing import Any, Callable, Iterable

import numpy as np

from asym.runtime.progress import Progress
from asym.runtime.workers import WorkerPool

_job: dict[str, Callable[[Any], Any]] = {}


def block_generator(seed: int | None, tag: int, block: int) -> np.random.Generator:
    """The generator of block `block` of the work named by the whole number
    `tag`, for the run's `seed`."""
    return np.random.default_rng(np.random.SeedSequence(seed, spawn_key=(tag, block)))


def blocks(count: int, size: int) -> list[tuple[int, int]]:
    """[(start, stop)] cutting range(count) into blocks of `size`."""
    return [(start, min(start + size, count)) for start in range(0, count, size)]


def _start(job: Callable[[Any], Any]) -> None:
    _job["job"] = job
    # A worker is one of several: its own threads (the tree likelihood's)
    # keep to one core.
    limit_workers(1)


def _call(position: int, item: Any) -> tuple[int, Any]:
    return position, _job["job"](item)


# Set in a process that is itself one of several workers (a species pair of
# `asym run`), so that its own blocks do not fork again onto cores its
# siblings already use. Results do not depend on it.
_worker_limit: int | None = None


def limit_workers(workers: int) -> None:
    global _worker_limit
    _worker_limit = workers


def default_workers() -> int:
    return _worker_limit or min(2, os.cpu_count() or 1)


def run_blocks(job: Callable[[Any], Any], items: Iterable[Any], workers: int | None = None,
               label: str | None = None, weights: Iterable[int] | None = None) -> list[Any]:
    """[job(item) for item in items], computed on `workers` processes (default:
    both cores); `label` shows a progress bar at a terminal, advanced by each
    item's weight (default 1)."""
    items = list(items)
    results: list[Any] = [None] * len(items)

    def keep(position: int, result: Any) -> None:
        results[position] = result

    for_each_block(job, items, keep, workers, label, weights)
    return results


def for_each_block(job: Callable[[Any], Any], items: Iterable[Any],
                   take: Callable[[int, Any], None], workers: int | None = None,
                   label: str | None = None, weights: Iterable[int] | None = None) -> None:
    """run_blocks with each result handed to take(position, result) in this
    process as it comes (in any order) and then let go: results too large
    to hold all at once are gathered into their place one by one."""
    items = list(items)
    workers = workers or default_workers()
    if _worker_limit is not None:
        workers = min(workers, _worker_limit)
    weights = list(weights) if weights is not None else [1] * len(items)
    progress = Progress(sum(weights), label or "working")
    try:
        if workers == 1 or len(items) <= 1:
            for position, item in enumerate(items):
                take(position, job(item))
                progress.advance(weights[position])
        else:
            with WorkerPool(min(workers, len(items)), _start, (job,)) as pool:
                pending = {pool.submit(_call, position, item)
                           for position, item in enumerate(items)}
                for future in as_completed(pending):
                    pending.discard(future)
                    position, result = future.result()
                    take(position, result)
                    del future, result
                    progress.advance(weights[position])
    finally:
        progress.close()
