"""asym fit: the maximum-likelihood fit of Molbrint's model, with standard
errors, tests of fit, identifiability and an optional gene bootstrap."""

import os

from asym.errors import AsymError
from asym.output import prepare_folder, write_texts


def add_parser(subparsers):
    parser = subparsers.add_parser(
        "fit", help="fit the asymmetry indices by maximum likelihood, with uncertainty",
        description="Fits one asymmetry index per amino acid to a substitution matrix file of "
        "Tessivar by maximum likelihood (the model Molbrint fits: n_ab ~ Binomial(N, "
        "exp(d)/(1+exp(d))), d = index(b) - index(a), indices centred to mean zero). Writes "
        "fit.tsv (index, standard error, Wald 95% interval and status per amino acid), "
        "fit_summary.tsv (deviance and its P, Bowker's test of symmetry, identifiability) and "
        "expected.tsv (observed and expected proportion of every observed pair). Indices "
        "that the counts do not bound are reported as 'unbounded above' or 'unbounded below', "
        "never as numbers.")
    parser.add_argument("matrix", metavar="MATRIX.txt", nargs="?",
                        help="substitution matrix file written by Tessivar; may be left out "
                        "when --counts is given, whose counts are then summed over the genes")
    parser.add_argument("--counts", metavar="COUNTS.tsv",
                        help="per-gene counts written by 'asym pairs' (FILE.counts.tsv, or a "
                        "lineage's counts with real-valued n); needed for --bootstrap, and "
                        "checked against the matrix")
    parser.add_argument("--bootstrap", metavar="B", type=int, default=0,
                        help="number of resamples of genes with replacement (e.g. 1000) for "
                        "percentile 95%% intervals; uses both cores")
    parser.add_argument("--seed", metavar="S", type=int,
                        help="seed of the bootstrap, for a repeatable run (default: a fresh "
                        "seed, written to fit_summary.tsv)")
    parser.add_argument("--out", metavar="DIR", required=True,
                        help="folder for the tables (created when missing)")
    parser.set_defaults(run=run)


def run(args):
    # NumPy and SciPy load slowly; `asym --help` and the other commands do without them.
    import numpy as np

    from asym import bootstrap, counts, fit_tables, model, reports

    if args.bootstrap < 0:
        raise AsymError("--bootstrap must be a positive number of resamples")
    if args.bootstrap and not args.counts:
        raise AsymError("--bootstrap resamples genes and needs their counts: give --counts")
    if args.seed is not None and args.seed < 0:
        raise AsymError("--seed must be a whole number of 0 or more")
    if args.matrix is None and not args.counts:
        raise AsymError("give a substitution matrix file of Tessivar, or per-gene counts "
                        "with --counts")
    inputs = [path for path in (args.matrix, args.counts) if path]
    matrix = reports.read_matrix(args.matrix) if args.matrix else None
    gene_counts = None
    if args.counts:
        _, gene_counts = counts.read_gene_counts(args.counts)
        summed = np.asarray(gene_counts.sum(axis=0)).reshape(20, 20)
        off = ~np.eye(20, dtype=bool)
        if matrix is None:
            matrix = summed
        elif not np.array_equal(summed[off], matrix[off]):
            raise AsymError(f"{args.counts}: the per-gene counts do not add up to the "
                            f"substitutions of {args.matrix}; were they written for another "
                            "pairs file?")
    prepare_folder(args.out, inputs)
    result = model.fit(matrix)
    resampled = None
    if args.bootstrap:
        seed = args.seed if args.seed is not None else np.random.SeedSequence().entropy
        reference = np.flatnonzero(result.groups.estimated)
        if len(reference) == 0:
            raise AsymError("no index is bounded by these counts, so there is nothing to "
                            "bootstrap")
        resampled = bootstrap.run(gene_counts, reference, args.bootstrap, seed)
    texts = fit_tables.tables(matrix, result, resampled)
    write_texts({os.path.join(args.out, name): text for name, text in texts.items()}, inputs)
    print(f"asym fit: {fit_tables.verdict(result)}; wrote {', '.join(texts)} to {args.out}")
    return 0
