"""asym compare: do two or more sets of counts (species pairs, or gene sets of
one pair) share one set of asymmetry indices?"""

import argparse
import os

from asym.arguments import non_negative
from asym.errors import AsymError
from asym.output import prepare_folder, write_texts

# Besag and Clifford's P is exact for any length of chain; a longer one mixes
# more and so gains power, at a cost in proportion. The power in the README's
# calibration is that of ten sweeps.
SWEEPS = 10

DESCRIPTION = """\
Tests whether two or more sets of substitution counts share one set of
asymmetry indices: the model with one index per amino acid for all sets
against one with its own indices per set, on the amino acids that every set
bounds. LR = D_shared - sum of D_set on (k - 1)(g - 1) df. Its P value:

  gene sets of one species pair (--between genes; the default with --groups):
    permutation of genes between the sets, set sizes kept (genes are
    exchangeable under the null);
  separate species pairs (--between pairs; the default otherwise):
    exact conditional Monte Carlo given each set's N per pair and the pooled
    substitutions towards each amino acid, by a Markov chain (swaps of a
    substitution between sets, 3-cycles within a set; Besag-Clifford);

and the chi-square P beside it as p_chisq. Per amino acid: the difference of
its index from the baseline set's, with SE, 95% profile-likelihood limits
(open, -inf or inf, where the data do not bound them), likelihood-ratio P on
1 df and Benjamini-Hochberg q.

outputs in --out: compare_summary.tsv, compare.tsv, compare.png, compare.svg."""


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "compare", help="test whether sets of counts (species pairs, gene sets) share indices",
        description=DESCRIPTION, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sets", nargs="+", metavar="SET",
                        help="a per-gene counts file written by 'asym pairs' (FILE.counts.tsv) "
                        "or a substitution matrix file of Tessivar; with --groups, one counts "
                        "file")
    parser.add_argument("--groups", metavar="GENES.tsv",
                        help="table with columns gene and group that splits the genes of one "
                        "counts file into sets (genes it does not name are left out)")
    parser.add_argument("--names", metavar="A,B,...",
                        help="names of the sets, comma-separated (default: the file names, or "
                        "the group names)")
    parser.add_argument("--baseline", metavar="NAME",
                        help="the set the others are compared with, amino acid by amino acid "
                        "(default: the first)")
    parser.add_argument("--between", choices=("genes", "pairs"),
                        help="genes: the sets are gene sets of one species pair, P by "
                        "permutation of genes; pairs: separate species pairs, P by the "
                        "conditional chain (default: genes with --groups, else pairs)")
    parser.add_argument("--permutations", metavar="B", type=non_negative("a number of samples"),
                        default=999,
                        help="permutations of genes, or samples of the chain (default 999; 0 "
                        "gives the chi-square P alone)")
    parser.add_argument("--seed", metavar="S", type=non_negative("a whole number"),
                        help="seed of the permutations or the chain, for a repeatable run "
                        "(default: a fresh seed, written to compare_summary.tsv)")
    parser.add_argument("--out", metavar="DIR", required=True,
                        help="folder for the tables and the figure (created when missing)")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    # NumPy, SciPy and matplotlib load slowly; the other commands do without them.
    import numpy as np

    from asym import (compare_sets, compare_tables, comparison, comparison_null, figures)

    names = args.names.split(",") if args.names is not None else None
    between = args.between or ("genes" if args.groups else "pairs")
    inputs = list(args.sets) + ([args.groups] if args.groups else [])
    sets, ungrouped = compare_sets.read_sets(args.sets, names, args.groups)
    if between == "genes":
        compare_sets.check_genes_apart(sets)
    names = [count_set.name for count_set in sets]
    baseline = 0
    if args.baseline is not None:
        if args.baseline not in names:
            raise AsymError(f"--baseline {args.baseline}: no set of that name (sets: "
                            f"{', '.join(names)})")
        baseline = names.index(args.baseline)
    prepare_folder(args.out, inputs)
    matrices = [count_set.matrix for count_set in sets]
    result = comparison.compare(names, matrices)
    fresh = np.random.SeedSequence().entropy
    seed = args.seed if args.seed is not None else int(fresh) % 2**63  # type: ignore[arg-type]
    null = None
    if args.permutations:
        if between == "genes":
            null = comparison_null.permutation_p(
                result, [count_set.gene_counts for count_set in sets], args.permutations, seed)
        else:
            null = comparison_null.chain_p(result, args.permutations, seed, SWEEPS)
    results = compare_tables.set_results(result, baseline)
    texts = compare_tables.tables_of(result, results, baseline, between, null, seed, matrices,
                                     ungrouped if args.groups else None)
    parts = [(found.name, found.index, found.lower, found.upper) for found in results]
    others = [part for position, part in enumerate(parts) if position != baseline]
    files: dict = {os.path.join(args.out, name): text for name, text in texts.items()}
    for extension, content in figures.rendered(
            figures.compare_figure(parts[baseline], others)).items():
        files[os.path.join(args.out, f"compare.{extension}")] = content
    write_texts(files, inputs)
    p_text = f"P = {null.p:.4g} ({null.method.split(',')[0]})" \
        if null is not None and not np.isnan(null.p) else f"chi-square P = {result.p_chisq:.4g}"
    print(f"asym compare: {len(sets)} sets over {len(result.layout.members)} amino acids; "
          f"LR = {result.lr:.3f} on {result.df} df, {p_text}; wrote compare_summary.tsv, "
          f"compare.tsv, compare.png and compare.svg to {args.out}")
    return 0
