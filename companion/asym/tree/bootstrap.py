"""P values of the tree's tests by parametric bootstrap.

Each null sample simulates as many complete columns as the data have used
columns, on the fitted tree under the test's null model as fitted (trend:
the reversible model; shared and foreground: one d shared by every non-root
branch, with its root composition), and refits both models of the test by
EM. Each sample is fitted as the data were: its +F frequencies, branch
lengths and gamma shape are its own (those of the reversible model fitted
to it, unless the run fixed them), held in its directional models. Held at
the data's values instead, they would miss the sample by chance, and the
free root and the d's would gain that miss, making the bootstrap P too
large (bench/asym_tree_bootstrap_size.py).
Sample k draws from its own generator (seed, test, k), so any number of
workers gives the same P. A Monte-Carlo P
is (1 + #{LR* >= LR}) / (B + 1).
"""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np

from asym.polarise import rate_models
from asym.runtime import parallel
from asym.tree import nonstationary, optimise, simulate, sites
from asym.tree.analysis import Result, Test
from asym.tree.likelihood import Data, gamma_rates, reversible, spectrum

TESTS = ("trend", "shared", "foreground")


def method(samples: int) -> str:
    return (f"parametric bootstrap, {samples} samples under the fitted null (+F, lengths and "
            "shape fitted to each sample), P = (1 + k) / (B + 1)")


def _sample(result: Result, test: str, generator: np.random.Generator, tolerance: float
            ) -> float:
    tree, lengths = result.tree, result.reversible.lengths
    shared = result.shared
    assert shared is not None
    if test == "trend":
        process = reversible(result.spectrum, tree.size, result.rates)
    else:
        process = nonstationary.process_of(tree, result.spectrum, result.rates, shared.groups,
                                           shared.fit.d, shared.fit.root)
    states = simulate.columns(tree, lengths, process, result.columns, generator)
    found = sites.patterns([states.astype(np.uint8)])
    data = Data(found.codes, found.weights)
    model = rate_models.build(result.settings.model,
                              rate_models.empirical_frequencies(found.residue_counts()))
    own = spectrum(model.rates, model.frequencies)
    settings, start = result.settings, result.reversible
    refitted = optimise.fit(tree, data, own, settings.categories, lengths=start.lengths,
                            shape=start.shape or 1.0, fit_lengths=not settings.fixed_lengths,
                            fit_shape=settings.shape is None)
    lengths = refitted.lengths
    rates = gamma_rates(refitted.shape or 1.0, settings.categories)

    def fitted(groups: nonstationary.Groups, finer: nonstationary.Fit | None = None
               ) -> nonstationary.Fit:
        return nonstationary.fit(
            tree, data, lengths, own, rates, groups,
            start=None if finer is None else nonstationary.start_from(finer, groups, own),
            start_root=None if finer is None else finer.root, tolerance=tolerance)

    if test == "foreground":
        assert result.foreground is not None
        alternative = fitted(result.foreground.fit.groups)
    else:
        assert result.per_branch is not None
        alternative = fitted(result.per_branch.groups)
    if test == "trend":
        null = refitted.log_likelihood
    else:
        # The null's groups join the alternative's: its fit starts from theirs.
        null = fitted(shared.groups, alternative).log_likelihood
    return max(2.0 * (alternative.log_likelihood - null), 0.0)


def null_statistics(result: Result, tests: Sequence[str], samples: int, seed: int,
                    workers: int | None = None) -> dict[str, np.ndarray]:
    """LR of every null sample of every test, computed on `workers` processes."""
    items = [(test, number) for test in tests for number in range(samples)]

    def job(item: tuple[str, int]) -> float:
        test, number = item
        generator = parallel.block_generator(seed, TESTS.index(test), number)
        return _sample(result, test, generator, result.settings.em_tolerance)

    values = parallel.run_blocks(job, items, workers=workers, label="asym tree: null samples")
    found: dict[str, np.ndarray] = {}
    for test in tests:
        found[test] = np.array([value for (name, _), value in zip(items, values)
                                if name == test])
    return found


def apply(result: Result, samples: int, seed: int, workers: int | None = None) -> None:
    """Replaces the chi-square P of every test of `result` by the bootstrap P,
    keeping the chi-square one as `<name>_chisq`."""
    tests = [test.name for test in result.tests]
    statistics = null_statistics(result, tests, samples, seed, workers)
    replaced: list[Test] = []
    for test in result.tests:
        exceeding = int(np.sum(statistics[test.name] >= test.lr))
        replaced.append(Test(test.name, test.lr, test.df, (1 + exceeding) / (samples + 1),
                             method(samples)))
        replaced.append(Test(f"{test.name}_chisq", test.lr, test.df, test.p, test.method))
    result.tests = replaced
