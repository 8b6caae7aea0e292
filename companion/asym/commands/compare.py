"""asym compare: do two or more sets of counts (species pairs, or gene sets of
one pair) share one set of asymmetry indices?"""

import argparse
import os

from asym.commands.arguments import non_negative
from asym.errors import AsymError, shown
from asym.formats.output import prepare_folder, write_texts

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
                        help="a per-gene counts file written by 'asym pairs' (FILE.counts.tsv), "
                        "one branch of 'asym tree' as DIR/gene_branch_counts.npz:BRANCH, "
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

    from asym.compare import compare_results, compare_sets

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
    fresh = np.random.SeedSequence().entropy
    seed = args.seed if args.seed is not None else int(fresh) % 2**63  # type: ignore[arg-type]
    try:
        compared = compare_results.compare(sets, baseline, between, args.permutations, seed,
                                           ungrouped if args.groups else None)
    except AsymError as error:
        # The sets that cannot be compared are the groups of that file.
        if args.groups:
            raise AsymError(f"{shown(args.groups)}: {error}") from error
        raise
    prepare_folder(args.out, inputs)
    write_texts({os.path.join(args.out, name): content
                 for name, content in compared.files.items()}, inputs)
    result = compared.result
    print(f"asym compare: {len(sets)} sets over {len(result.layout.members)} amino acids; "
          f"LR = {result.lr:.3f} on {result.df} df, {compare_results.p_text(compared)}; wrote "
          f"compare_summary.tsv, compare.tsv, compare.png and compare.svg to {args.out}")
    return 0
