"""asym fit: the maximum-likelihood fit of Molbrint's model, with profile-
likelihood intervals, contrasts, Monte-Carlo tests of fit, symmetry and
equal indices, identifiability and an optional gene bootstrap."""

import argparse
import os
import sys

from asym.commands.arguments import StepOptions, non_negative
from asym.errors import AsymError
from asym.formats.output import prepare_folder, write_texts


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "fit", help="fit the asymmetry indices by maximum likelihood, with uncertainty",
        description="Fits one asymmetry index per amino acid to a substitution matrix file of "
        "Tessivar by maximum likelihood (the model Molbrint fits: n_ab ~ Binomial(N, "
        "exp(d)/(1+exp(d))), d = index(b) - index(a), indices centred to mean zero). Writes "
        "fit.tsv (index, standard error, 95% profile-likelihood and Wald intervals, status "
        "per amino acid), contrasts.tsv (index(b) - index(reference) with their intervals and "
        "P), covariance.tsv, fit_summary.tsv (tests of fit, of symmetry and of equal indices "
        "with Monte-Carlo and chi-square P values, identifiability) and expected.tsv "
        "(observed and expected proportion of every observed pair). Indices that the counts "
        "do not bound are reported as 'unbounded above' or 'unbounded below', never as "
        "numbers; an interval the counts do not bound on one side is open (-inf or inf).")
    parser.add_argument("matrix", metavar="MATRIX.txt", nargs="?",
                        help="substitution matrix file written by Tessivar; may be left out "
                        "when --counts is given, whose counts are then summed over the genes")
    parser.add_argument("--counts", metavar="COUNTS.tsv",
                        help="per-gene counts written by 'asym pairs' (FILE.counts.tsv, or a "
                        "lineage's counts with real-valued n), or one branch of 'asym tree' "
                        "as DIR/gene_branch_counts.npz:BRANCH; needed for --bootstrap, and "
                        "checked against the matrix")
    add_options(StepOptions(parser))
    parser.add_argument("--seed", metavar="S", type=non_negative("a whole number"),
                        help="seed of the Monte-Carlo tests and the bootstrap, for a repeatable "
                        "run (default: a fresh seed, written to fit_summary.tsv)")
    parser.add_argument("--list-properties", action="store_true",
                        help="list the built-in property scales with their sources and values "
                        "(for --code) and stop")
    parser.add_argument("--out", metavar="DIR",
                        help="folder for the tables (created when missing); required")
    parser.set_defaults(run=run)


def add_options(options: StepOptions) -> None:
    """What is fitted and tested: the options `asym run` hands on to this step."""
    options.add("--reference", metavar="AA",
                help="amino acid against which contrasts.tsv (and the bootstrap) "
                "compares every other estimated index (default: the estimated amino "
                "acid with the most substitutions)")
    options.add("--null-samples", metavar="B",
                type=non_negative("a number of samples"), default=999,
                help="Monte-Carlo samples for the P values of the tests of fit, "
                "symmetry and equal indices (default 999; 0 skips them); uses both cores")
    options.add("--bootstrap", metavar="B", type=non_negative("a number of resamples"),
                default=0,
                help="number of resamples of genes with replacement (e.g. 1000) for "
                "percentile 95%% intervals of the contrasts; uses both cores")
    options.add("--property", metavar="NAME|FILE.tsv",
                help="also fit index(a) = beta * x(a) for an amino-acid property x: "
                "a built-in scale (see --list-properties) or a table with columns "
                "amino_acid and value; adds beta, its tests against equal indices and "
                "against the free model to fit_summary.tsv, and property, property_fit "
                "and residual to fit.tsv")
    options.add("--code", metavar="N", type=int, default=1,
                help="NCBI genetic code of the codon scales codon_gc and codons "
                "(default 1, the standard code; 2 vertebrate mitochondrial, ...)")


def run(args: argparse.Namespace) -> int:
    # NumPy and SciPy load slowly; `asym --help` and the other commands do without them.
    import numpy as np

    from asym.fit import bootstrap, fit_intervals, fit_tables, null_tests, properties, property_model
    from asym.formats import counts, gene_branch_counts, matrix_file
    from asym.stats import model

    if args.list_properties:
        sys.stdout.write(properties.listing(args.code))
        return 0
    if (args.matrix is None and not args.counts) or args.out is None:
        raise AsymError("give the matrix file (or per-gene counts with --counts) and --out DIR "
                        "(or --list-properties)")
    if args.bootstrap and not args.counts:
        raise AsymError("--bootstrap resamples genes and needs their counts: give --counts")
    inputs = [path for path in (args.matrix, args.counts) if path]
    gene_counts = None
    if args.counts:
        _, gene_counts = gene_branch_counts.read_source(args.counts)
    if args.matrix:
        matrix = matrix_file.read_matrix(args.matrix)
        if gene_counts is not None:
            counts.check_against_matrix(gene_counts, matrix, args.counts, args.matrix)
    else:
        assert gene_counts is not None
        matrix = counts.summed(gene_counts)
    scale = properties.load(args.property, args.code) if args.property else None
    result = model.fit(matrix)
    reference = fit_intervals.choose_reference(matrix, result, args.reference)
    if args.bootstrap and reference < 0:
        raise AsymError("no index is bounded by these counts, so there is nothing to "
                        "bootstrap")
    seed = None
    if args.null_samples or args.bootstrap:
        fresh = np.random.SeedSequence().entropy
        seed = args.seed if args.seed is not None else int(fresh)  # type: ignore[arg-type]
    explained = None
    if scale is not None:
        # Before the folder is made: a scale without a value for an estimated
        # amino acid is bad input, and nothing may be written.
        explained = property_model.fit_property(matrix, *scale, args.null_samples,
                                                seed if seed is not None else 0)
    prepare_folder(args.out, inputs)
    tests = null_tests.run(matrix, result, args.null_samples, seed)
    intervals = fit_intervals.compute(matrix, result, reference)
    resampled = None
    if args.bootstrap and gene_counts is not None and seed is not None:
        if gene_counts.shape[0] < bootstrap.FEW_GENES:
            print(f"asym fit: warning: only {gene_counts.shape[0]} genes; a gene bootstrap "
                  f"needs {bootstrap.FEW_GENES} or more to mean much: read the profile "
                  "intervals (lower, upper) instead", file=sys.stderr)
        resampled = bootstrap.run(gene_counts, reference, args.bootstrap, seed)
    texts = fit_tables.tables(matrix, result, tests, intervals, resampled, seed, explained)
    write_texts({os.path.join(args.out, name): text for name, text in texts.items()}, inputs)
    print(f"asym fit: {fit_tables.verdict(result)}; wrote {', '.join(texts)} to {args.out}")
    return 0
