"""`asym simulate --triplet` and `--tree`: alignments with known truth."""

import argparse
import os

from asym.errors import AsymError
from asym.formats.output import Content, FilePath, prepare_folder, write_texts
from asym.polarise.rate_models import MODELS, model_name

DESCRIPTION = """\
Simulates alignments of three species (outgroup, sp1, sp2) on the star
tree: the ancestor's residues drawn from a vertebrate composition, each
species' from its branch under a reversible model (LG unless --model says
otherwise) with those frequencies. The process is stationary and reversible:
no amino acid is gained or lost on any lineage, so a trend found in the
output is made by the method that found it. --bias-lineage makes one lineage
gain and lose amino acids by asymmetry indices drawn from a normal
distribution (written to truth.tsv): a substitution between a and b leaving
the frequencies goes a -> b with odds exp(index(b) - index(a)).

With --tree TREE.nwk instead, simulates the leaves of that tree (rooted as
the Newick is, or on --outgroup; every branch needs its length) under the
model with +G (--gamma, --gamma-shape), the root's residues drawn from the
composition. --pull BRANCH... gives those branches (names as in
branches.tsv of asym tree) one d drawn from N(0, --bias-spread^2): there
the rate a -> b is R_ab pi_b exp((d_b - d_a)/2), the directional model of
asym tree; truth.tsv holds every branch's d. Record IDs are the species
names."""


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "simulate", help="simulate alignments of three species with known truth",
        description=DESCRIPTION, formatter_class=argparse.RawDescriptionHelpFormatter)
    kind = parser.add_mutually_exclusive_group(required=True)
    kind.add_argument("--triplet", action="store_true",
                      help="three species on the star tree")
    kind.add_argument("--tree", metavar="TREE.nwk",
                      help="the leaves of this tree (lengths required)")
    parser.add_argument("--out", required=True, metavar="DIR",
                        help="folder for GENE.fasta files and truth.tsv (created when missing)")
    parser.add_argument("--genes", type=int, default=100, metavar="G", help="genes (default 100)")
    parser.add_argument("--sites", type=int, default=300, metavar="N",
                        help="columns per gene (default 300)")
    parser.add_argument("--model", default="LG", metavar="NAME",
                        help="exchangeabilities: " + ", ".join(MODELS) + " (default LG)")
    parser.add_argument("--lengths", default="0.2,0.05,0.05", metavar="O,S1,S2",
                        help="branch lengths of outgroup, sp1 and sp2 in substitutions per "
                        "site (default 0.2,0.05,0.05)")
    parser.add_argument("--bias-lineage", type=int, choices=(1, 2), metavar="L",
                        help="lineage 1 (to sp1) or 2 (to sp2) runs with a gain/loss bias")
    parser.add_argument("--bias-spread", type=float, default=0.5, metavar="S",
                        help="standard deviation of the biased lineage's indices (default 0.5)")
    parser.add_argument("--seed", type=int, default=1, metavar="S",
                        help="seed; gene i draws from (seed, i) (default 1)")
    on_tree = parser.add_argument_group("with --tree")
    on_tree.add_argument("--outgroup", nargs="+", metavar="NAME",
                         help="root on the stem of these species' clade")
    on_tree.add_argument("--gamma", type=int, default=4, metavar="K",
                         help="discrete-gamma categories (default 4; 0 for none)")
    on_tree.add_argument("--gamma-shape", type=float, default=0.5, metavar="A",
                         help="gamma shape (default 0.5)")
    on_tree.add_argument("--pull", nargs="+", metavar="BRANCH",
                         help="branches that share one drawn d (see --bias-spread)")
    parser.set_defaults(run=run)


def parse_lengths(text: str) -> list[float]:
    try:
        lengths = [float(part) for part in text.split(",")]
    except ValueError:
        lengths = []
    if len(lengths) != 3 or not all(0 <= length < 100 for length in lengths):
        raise AsymError(f"--lengths {text!r}: expected three branch lengths O,S1,S2 (0 to 100)")
    return lengths


def run(args: argparse.Namespace) -> int:
    if args.tree:
        return run_tree(args)
    import numpy as np

    from asym.alphabet import AMINO_ACIDS, SIZE
    from asym.polarise import rate_models, triplet_simulation
    from asym.stats.simulate import COMPOSITION

    model = rate_models.build(model_name(args.model), COMPOSITION / COMPOSITION.sum())
    lengths = parse_lengths(args.lengths)
    if args.genes < 1 or args.sites < 1:
        raise AsymError("--genes and --sites must be 1 or more")
    if args.seed < 0:
        raise AsymError("--seed must be a whole number of 0 or more")
    indices = np.zeros(SIZE)
    if args.bias_lineage:
        generator = np.random.default_rng(np.random.SeedSequence(args.seed, spawn_key=(2**31,)))
        indices = generator.normal(0.0, args.bias_spread, SIZE)
        indices -= indices.mean()
    prepare_folder(args.out)
    letters = np.frombuffer(AMINO_ACIDS.encode(), dtype=np.uint8)
    texts: dict[FilePath, Content] = {}
    for gene in range(args.genes):
        generator = np.random.default_rng(np.random.SeedSequence(args.seed, spawn_key=(gene,)))
        triplet = triplet_simulation.simulate(generator, model, lengths, args.sites,
                                              args.bias_lineage or 0, indices)
        name = f"G{gene + 1:05d}"
        records = zip(("outgroup", "sp1", "sp2"), (triplet.outgroup, triplet.sp1, triplet.sp2))
        texts[os.path.join(args.out, name + ".fasta")] = "".join(
            f">{species}_{name}\n{letters[row].tobytes().decode()}\n" for species, row in records)
    truth = ["amino_acid\tindex_lineage1\tindex_lineage2\n"]
    for letter, value in zip(AMINO_ACIDS, indices):
        one = value if args.bias_lineage == 1 else 0.0
        two = value if args.bias_lineage == 2 else 0.0
        truth.append(f"{letter}\t{one:.6f}\t{two:.6f}\n")
    texts[os.path.join(args.out, "truth.tsv")] = truth
    write_texts(texts)
    print(f"asym simulate: wrote {args.genes} genes of {args.sites} columns and truth.tsv "
          f"to {args.out}")
    return 0


def run_tree(args: argparse.Namespace) -> int:
    import numpy as np

    from asym.alphabet import AMINO_ACIDS, SIZE
    from asym.polarise import rate_models
    from asym.stats.simulate import COMPOSITION
    from asym.tree import likelihood, newick, nonstationary, simulate

    if args.genes < 1 or args.sites < 1:
        raise AsymError("--genes and --sites must be 1 or more")
    if args.seed < 0:
        raise AsymError("--seed must be a whole number of 0 or more")
    if not args.gamma_shape > 0:
        raise AsymError(f"--gamma-shape {args.gamma_shape}: the shape must be positive")
    tree = newick.root_tree(newick.read(args.tree), args.outgroup, args.tree)
    if not tree.has_lengths:
        raise AsymError(f"{args.tree}: every branch needs a length to simulate on")
    pulled = list(args.pull or [])
    unknown = [name for name in pulled if name not in tree.names[1:]]
    if unknown:
        raise AsymError(f"--pull {', '.join(unknown)}: no such branch (known: "
                        f"{', '.join(tree.names[1:])})")
    frequencies = COMPOSITION / COMPOSITION.sum()
    base = likelihood.spectrum(rate_models.build(model_name(args.model), frequencies).rates,
                               frequencies)
    rates = likelihood.gamma_rates(args.gamma_shape, args.gamma)
    labels = [1 if name in pulled else 0 for name in tree.names]
    groups = nonstationary.Groups.labelled(tree, labels)
    d = np.zeros((groups.count, SIZE))
    drawn = np.zeros(SIZE)
    if pulled:
        generator = np.random.default_rng(np.random.SeedSequence(args.seed, spawn_key=(2**31,)))
        drawn = generator.normal(0.0, args.bias_spread, SIZE)
        drawn -= drawn.mean()
        d[groups.group[tree.names.index(pulled[0])]] = drawn
    process = nonstationary.process_of(tree, base, rates, groups, d, frequencies)
    prepare_folder(args.out)
    letters = np.frombuffer(AMINO_ACIDS.encode(), dtype=np.uint8)
    leaves = tree.leaf_names()
    texts: dict[FilePath, Content] = {}
    for gene in range(args.genes):
        generator = np.random.default_rng(np.random.SeedSequence(args.seed, spawn_key=(gene,)))
        states = simulate.columns(tree, tree.lengths, process, args.sites, generator)
        name = f"G{gene + 1:05d}"
        texts[os.path.join(args.out, name + ".fasta")] = "".join(
            f">{species}\n{letters[row].tobytes().decode()}\n"
            for species, row in zip(leaves, states))
    truth = ["branch\tamino_acid\td\n"]
    for node in tree.branches:
        for letter, value in zip(AMINO_ACIDS, drawn if tree.names[node] in pulled
                                 else np.zeros(SIZE)):
            truth.append(f"{tree.names[node]}\t{letter}\t{value:.6f}\n")
    texts[os.path.join(args.out, "truth.tsv")] = truth
    write_texts(texts, [args.tree])
    print(f"asym simulate: wrote {args.genes} genes of {args.sites} columns on "
          f"{len(leaves)} species and truth.tsv to {args.out}")
    return 0
