"""asym tree: directional substitution on every branch of a species tree."""

from __future__ import annotations

import argparse
import os
import sys
import time
from typing import TYPE_CHECKING

from asym.alignment.alignments import FORMATS
from asym.alignment.columns import LOWERCASE_MODES
from asym.commands.arguments import StepOptions, non_negative
from asym.errors import AsymError
from asym.formats.output import prepare_folder, write_texts

if TYPE_CHECKING:
    from asym.tree.reading import Genes

# Genes mapped together for the counts per gene, by default.
GENE_BLOCK = 256

DESCRIPTION = """\
Fits a reversible amino-acid model (LG, WAG, JTT, mtREV or Poisson, +F from
the data, discrete gamma) on a given species tree by maximum likelihood,
maps the expected substitutions a -> b on every branch (ancestor to
descendant), and fits the directional model in which every branch pulls the
composition toward pi exp(d) (rate a -> b = R_ab pi_b exp((d_b - d_a)/2))
by EM, with likelihood-ratio tests of a trend, of one shared pull, and of a
foreground against the background."""

EPILOG = """\
tree: Newick, leaf names = species names as written (underscores kept).
Rooted on the stem of --outgroup, else as the Newick is rooted (root of
degree 2); an unrooted tree without --outgroup is refused. Internal nodes
are named by their label, else n1, n2, ... in preorder; the root is root.

outputs in DIR: run.tsv (the command; the tree's source, IQ-TREE's command line when it
inferred the tree), tree.nwk, frequencies.tsv, branches.tsv, branch_counts.tsv
(branch, from, to, n; the diagonal holds the expected columns where the
ancestor and the descendant agree), branch_counts/BRANCH.counts.tsv (per
gene, read by asym fit --counts as a lineage), gene_branch_counts.npz (the
same, read as FILE.npz:BRANCH by asym fit --counts and asym compare),
indices_by_branch.tsv (d with profile and Wald limits), tree_summary.tsv; under --indices ml also branch_counts_ml.tsv,
branch_counts_ml/, indices_shared.tsv and, with --foreground,
foreground.tsv. Every file is written whole or not at all.

in parts (a workflow's jobs, see docs/many-pairs.md): --stage fit writes
every file but those of the counts per gene, and the fit they need in a
working file of DIR; --stage genes --block K/N maps block K of N of the
genes (whole runs of --gene-block genes) into a working file of its own, any
number of blocks at once; --stage gather --blocks N writes the files of the
counts per gene from the N blocks (refused, naming it, while one is missing)
and removes the working files. Each part takes the same alignments and
options; the files equal those of the run in one go with the same
--gene-block.

exit status: 0 when done, 2 when the input is refused (one line naming the
file; nothing is written)."""


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "tree", help="directional substitution on every branch of a species tree",
        description=DESCRIPTION, epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("inputs", nargs="+", metavar="ALIGNMENTS",
                        help="alignment files, or folders of them (one alignment per gene)")
    parser.add_argument("--tree", metavar="TREE.nwk",
                        help="the species tree in Newick; lengths, when given, are the start "
                        "of the fit (default: inferred by IQ-TREE, iqtree2, on the "
                        "concatenated used columns under the same model; --outgroup is then "
                        "required)")
    parser.add_argument("--out", required=True, metavar="DIR", help="folder of the results")
    parser.add_argument("--outgroup", nargs="+", metavar="NAME",
                        help="root on the stem of the clade of these species, halfway")
    parser.add_argument("--species-pattern", metavar="REGEX",
                        help="the species of a record is the first group of REGEX found in "
                        "its ID (default: the whole ID), as for asym run --all-pairs")
    parser.add_argument("--species", nargs="+", metavar="NAME",
                        help="only these species of the alignments")
    parser.add_argument("--format", choices=FORMATS, metavar="NAME",
                        help="read every input in this format: " + ", ".join(FORMATS))
    parser.add_argument("--translate", type=int, metavar="TABLE",
                        help="the inputs are codon alignments: translate them with this NCBI "
                        "genetic code; a codon with a gap, an ambiguous base or a stop is "
                        "missing data")
    parser.add_argument("--lowercase", choices=LOWERCASE_MODES, default="upper",
                        help="a lower-case letter reads as its upper-case one (upper), or as "
                        "missing data (drop)")
    parser.add_argument("--mask-near-gaps", type=non_negative("a whole number of columns"),
                        default=0, metavar="K",
                        help="a residue within K columns of a gap in its own row is missing data")
    parser.add_argument("--model", default="LG", metavar="NAME",
                        help="exchangeabilities: LG (default), WAG, JTT, mtREV or Poisson, +F")
    add_options(StepOptions(parser))
    parser.add_argument("--null-samples", type=non_negative("a number of samples"), default=0,
                        metavar="B",
                        help="P of the tests from B samples simulated under each test's fitted "
                        "null and refitted (parametric bootstrap; uses both cores) instead of "
                        "the chi-square distribution, which is kept as p_NAME_chisq")
    parser.add_argument("--seed", type=non_negative("a whole number"), metavar="S",
                        help="seed of --null-samples (default: a fresh one, written to "
                        "tree_summary.tsv)")
    parser.set_defaults(run=run)


def add_options(options: StepOptions) -> None:
    """The tree, the model and the tests: the options `asym run --tree` hands on
    to this step (the alignment options, --model and --null-samples it hands on
    under their own names)."""
    options.add("--prune", action="store_true",
                help="drop the species of the alignments missing from the tree and the "
                "leaves without data, instead of refusing them")
    options.add("--gamma", type=non_negative("a number of categories"), default=4,
                metavar="K", help="discrete-gamma categories (default 4; 0 for none)")
    options.add("--gamma-shape", type=float, metavar="A",
                help="hold the gamma shape at A instead of fitting it")
    options.add("--fixed-lengths", action="store_true",
                help="keep the tree's branch lengths (every branch must have one)")
    options.add("--indices", choices=("ml", "mapped"), default="ml",
                help="ml (default): the directional model by EM, its d per branch and "
                "the indices of the counts mapped under it, and the tests; mapped: "
                "the indices of the counts mapped under the reversible model only "
                "(fast, shrunk toward symmetry)")
    options.add("--foreground", nargs="+", metavar="NAME",
                help="test one d for these branches against one for the rest: a branch "
                "of branches.tsv, or species joined by commas for the stem of their "
                "smallest clade; a trailing + adds every branch of the clade below")
    options.add("--foreground-limits", choices=("profile", "wald"), default="profile",
                help="the limits and P of the foreground differences: profile (default; "
                "some seventy E-steps over the whole tree, about a fifth of the run's "
                "time on large data) or wald (from the observed information, no "
                "E-step)")
    options.add("--gene-block", type=positive_int, default=GENE_BLOCK, metavar="S",
                help=f"genes mapped together for the counts per gene (default {GENE_BLOCK}); "
                "a block of --stage genes is a run of these")
    options.add("--stage", choices=("fit", "genes", "gather"),
                help="run one part of the analysis (see below); default all of it")
    options.add("--block", metavar="K/N", help="--stage genes: block K of N of the genes")
    options.add("--blocks", type=positive_int, metavar="N",
                help="--stage gather: the number of blocks the genes were mapped in")


def positive_int(text: str) -> int:
    value = non_negative("a whole number")(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number of 1 or more")
    return value


def run(args: argparse.Namespace) -> int:
    import numpy as np

    from asym.formats import tsv
    from asym.polarise.rate_models import model_name
    from asym.tree import analysis, outputs, preparation, reading, sites, stages

    started = time.perf_counter()

    def say(text: str) -> None:
        print(f"asym tree: {text} [{time.perf_counter() - started:.1f} s]", file=sys.stderr)

    for option, value, stage in (("--block", args.block, "genes"),
                                 ("--blocks", args.blocks, "gather")):
        if (value is not None) != (args.stage == stage):
            raise AsymError(f"{option} goes with --stage {stage}, and --stage {stage} needs it")
    if args.stage == "gather":
        return _gather(args, started)
    settings = analysis.Settings(model=model_name(args.model), categories=args.gamma,
                                 shape=args.gamma_shape, fixed_lengths=args.fixed_lengths,
                                 indices=args.indices, foreground_limits=args.foreground_limits)
    if args.gamma_shape is not None and not args.gamma_shape > 0:
        raise AsymError(f"--gamma-shape {args.gamma_shape}: the shape must be positive")
    for option, given in (("--null-samples", args.null_samples), ("--foreground", args.foreground)):
        if given and args.indices != "ml":
            raise AsymError(f"{option} tests the directional model: it needs --indices ml")
    seed = args.seed if args.seed is not None else int(
        np.random.SeedSequence().generate_state(1)[0])
    reader = reading.RowReader(args.lowercase, args.translate, args.mask_near_gaps)
    genes = reading.read_genes(args.inputs, args.format, reader, args.species_pattern,
                               args.species)
    if args.stage == "genes":
        return _genes(args, genes, started)
    # IQ-TREE works inside DIR when it is there (asym run made it), else in
    # the system's temporary folder.
    prepared = preparation.prepare(args.tree, genes, args.outgroup, args.prune, settings.model,
                                   settings.categories, seed, say,
                                   args.out if os.path.isdir(args.out) else None)
    tree = prepared.tree
    if args.fixed_lengths and not tree.has_lengths:
        raise AsymError(f"{prepared.source}: --fixed-lengths: the tree does not give every "
                        "branch a length")
    if args.foreground:
        settings.foreground = analysis.foreground_nodes(tree, args.foreground)
    for species, count in sorted(genes.repeated.items()):
        say(f"{species} has several records in {count} gene(s); it is missing data there")
    found = sites.patterns(reading.gene_matrices(genes, tree.leaf_names()))
    result = analysis.analyse(tree, found, genes.names, settings, say)
    if args.null_samples:
        from asym.tree import bootstrap

        say(f"{args.null_samples} null samples per test (seed {seed})")
        bootstrap.apply(result, args.null_samples, seed)
        result.null_samples, result.seed = args.null_samples, seed
    for warning in (analysis.chi_square_warning(result), analysis.unsettled_warning(result)):
        if warning:
            say(f"warning: {warning}")
    texts = outputs.all_texts(result, args.out)
    run_rows = [("command", " ".join(["asym", *getattr(args, "argv", ["tree"])])),
                *prepared.run_rows]
    texts[os.path.join(args.out, "run.tsv")] = tsv.table(["name", "value"], run_rows)
    folders: list[str] = []
    if args.stage == "fit":
        texts[os.path.join(args.out, stages.STATE)] = stages.state_bytes(result, found,
                                                                         args.gene_block)
    else:
        say("mapping the counts per gene")
        fitted = stages.fitted_of(result, found, args.gene_block)
        counts = stages.map_block(fitted, found, 0, len(result.gene_names))
        texts.update(outputs.gene_texts(tree, result.gene_names, counts, args.out))
        folders = outputs.folders(args.out, len(counts))
    prepare_folder(args.out, args.inputs)
    for folder in folders:
        prepare_folder(folder)
    write_texts(texts, [*args.inputs, *([args.tree] if args.tree else [])])
    print(f"asym tree: done in {time.perf_counter() - started:.1f} s; results in {args.out}")
    return 0


def _genes(args: argparse.Namespace, genes: Genes, started: float) -> int:
    """--stage genes: one block of the counts per gene, into its working file."""
    from asym.tree import reading, sites, stages

    block, blocks = stages.parse_block(args.block)
    fitted = stages.read_state(args.out)
    found = sites.patterns(reading.gene_matrices(genes, fitted.tree.leaf_names()))
    stages.check_same_data(fitted, found, genes.names, args.out)
    start, stop = stages.block_genes(len(fitted.gene_names), fitted.chunk, block, blocks)
    counts = stages.map_block(fitted, found, start, stop)
    write_texts({stages.block_file(args.out, block, blocks):
                 stages.block_bytes(fitted, start, stop, counts)}, args.inputs)
    print(f"asym tree: block {block} of {blocks} (genes {start + 1} to {stop} of "
          f"{len(fitted.gene_names)}) done in {time.perf_counter() - started:.1f} s")
    return 0


def _gather(args: argparse.Namespace, started: float) -> int:
    """--stage gather: the files of the counts per gene from the blocks."""
    from asym.tree import outputs, stages

    fitted = stages.read_state(args.out)
    counts = stages.gathered(args.out, fitted, args.blocks)
    texts = outputs.gene_texts(fitted.tree, fitted.gene_names, counts, args.out)
    for folder in outputs.folders(args.out, len(counts)):
        prepare_folder(folder)
    write_texts(texts, args.inputs)
    stages.remove_working_files(args.out)
    print(f"asym tree: gathered {args.blocks} block(s) in "
          f"{time.perf_counter() - started:.1f} s; results in {args.out}")
    return 0
