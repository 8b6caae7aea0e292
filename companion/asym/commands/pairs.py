"""`asym pairs`: Tessivar's input from alignments, aligned sites only."""

import argparse
import sys

from asym.alignment.alignments import FORMATS, input_files
from asym.alignment.columns import LOWERCASE_MODES, ColumnFilter
from asym.alignment.genes_table import GENES_HEADER
from asym.alignment.pairing import pair_alignments, summary_text
from asym.alignment.rows import Species
from asym.commands.arguments import StepOptions, non_negative
from asym.errors import AsymError
from asym.formats import counts
from asym.formats.output import Content, FilePath, StagedText, refuse_inputs, write_texts
from asym.polarise.rate_models import model_name
from asym.runtime import heap

POLARISE_METHODS = ("ml", "parsimony")

DESCRIPTION = """\
Writes Tessivar's input from alignments of two or more species: for every
gene the one record of sp. 1 and the one of sp. 2, with only the columns
where both hold one of the twenty amino-acid letters or X. Every other
column is dropped and counted by reason: gap (- or ., in NEXUS the declared
GAP), missing (?, in NEXUS the declared MISSING), lowercase (with
--lowercase drop), stop (*), ambiguous (B, Z, J; a codon with an ambiguous
base), rare (U, O), other (digits, anything else), near_gap (with
--mask-near-gaps)."""

EPILOG = """\
formats from the extension: .fa .fasta .fas .faa .fna .ffn .mfa .afa .a2m
(FASTA), .aln .clustal .clw (Clustal), .phy .phylip (PHYLIP, strict or
relaxed, whichever gives the declared dimensions), .sto .stk .sth .stockholm
(Stockholm), .nex .nexus .nxs (NEXUS), .maf (MAF), .msf (GCG MSF).

lower case: soft-masked FASTA (repeats or low-complexity stretches in lower
case) is still aligned: keep the default --lowercase upper. Stockholm and
A2M files write insert columns in lower case (and their gaps as "."): those
residues are not aligned to anything, so use --lowercase drop.

outputs: FILE.txt (Tessivar's input: >GENE ID lines, 60 residues a line),
FILE.genes.tsv (one row per gene read, with the reason a gene was skipped)
and FILE.counts.tsv (gene, a, b, n: the sites of each gene with a in sp. 1
and b in sp. 2, non-zero counts only). Each is written whole or not at all.

outgroup: with --outgroup PATTERN each gene needs one record of a third
species, and the outputs describe the two lineages from the common ancestor
of sp. 1 and sp. 2 to each of them (see --polarise). Columns are kept only
where all three hold one of the twenty amino acids (X drops its column as
`unknown`). Outputs, for --out FILE.txt: FILE.lineage1.genes.tsv and
FILE.lineage1.counts.tsv (gene, a, b, n: a the ancestor's residue, b the
descendant's; real-valued n by ml), FILE.lineage1.txt (parsimony only:
Tessivar's input, ancestor as sp. 1), the same for lineage2, and
FILE.lineages.tsv (method, model, branch lengths, log-likelihood, sites,
unpolarised).

exit status: 0 when the files are written (skipped genes are listed, they
do not stop the run), 2 when nothing could be written."""


def output_names(out: str) -> tuple[str, str, str]:
    """FILE.txt, FILE.genes.tsv and FILE.counts.tsv for `--out FILE.txt` (or FILE)."""
    base = out[:-4] if out.endswith(".txt") else out
    return base + ".txt", base + ".genes.tsv", base + ".counts.tsv"


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "pairs", help="write Tessivar's input from alignments (aligned sites only)",
        description=DESCRIPTION, epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("inputs", nargs="+", metavar="INPUT",
                        help="alignment files, or folders of them (one alignment is one gene, "
                        "named after its file; a file of several alignments gives "
                        "NAME_1, NAME_2, ...)")
    parser.add_argument("--sp1", required=True, metavar="PATTERN",
                        help="regular expression searched in each record ID; exactly one "
                        "record of a gene must match it")
    parser.add_argument("--sp2", required=True, metavar="PATTERN", help="the same for sp. 2")
    parser.add_argument("--species-pattern", metavar="REGEX",
                        help="--sp1 and --sp2 then name species rather than patterns: a "
                        "record belongs to the species named by the first group of REGEX "
                        "found in its ID (e.g. '^([^_]+)_' for IDs like human_cytb), as "
                        "'asym run --all-pairs' tells species apart")
    parser.add_argument("--out", required=True, metavar="FILE.txt",
                        help="Tessivar's input; FILE.genes.tsv and FILE.counts.tsv go beside it")
    add_options(StepOptions(parser))
    parser.add_argument("--outgroup", metavar="PATTERN",
                        help="regular expression of a third species' record IDs: assign each "
                        "change to the lineage of sp. 1 or of sp. 2")
    parser.add_argument("--seed", type=non_negative("a whole number"), metavar="S",
                        help="seed of --null-samples (default: a fresh one, written to "
                        "FILE.lineages.tsv); null data set i draws from (S, i)")
    parser.set_defaults(run=run)


def add_options(options: StepOptions) -> None:
    """How the alignments are read and polarised: the options `asym run`
    hands on to this step."""
    options.add("--format", choices=FORMATS, metavar="NAME",
                help="read every input in this format instead of guessing from the "
                "extension: " + ", ".join(FORMATS))
    options.add("--translate", type=int, metavar="TABLE",
                help="the inputs are codon alignments: translate them with this NCBI "
                "genetic code (1 standard, 2 vertebrate mitochondrial, ...); a codon "
                "with a gap, a missing or ambiguous base, or a stop drops its column")
    options.add("--lowercase", choices=LOWERCASE_MODES, default="upper",
                help="a lower-case letter counts as its upper-case one (upper, the "
                "default), or drops its column (drop)")
    options.add("--mask-near-gaps", type=non_negative("a whole number of columns"),
                default=0, metavar="K",
                help="also drop the K columns on each side of a gap in either species "
                "(columns gapped in both, insertions of other species, do not count)")
    options.add("--polarise", choices=POLARISE_METHODS, metavar="METHOD",
                help="with --outgroup: ml (the default) adds to each lineage the expected "
                "counts of ancestor -> descendant under a reversible model on the "
                "three-species tree; parsimony takes the ancestor from the outgroup "
                "(Jordan et al. 2005) and drops the columns where all three differ. "
                "Parsimony alone favours common residues as ancestors and finds gains "
                "and losses that never happened (Goldstein & Pollock 2006)")
    options.add("--model", metavar="NAME",
                help="with --polarise ml: the exchangeabilities, LG (the default), WAG, "
                "JTT, mtREV or Poisson, with the kept columns' frequencies (+F)")
    options.add("--null-samples", type=non_negative("a whole number of data sets"),
                default=0, metavar="B",
                help="with --polarise ml: test on each lineage whether all asymmetry "
                "indices are equal, against B data sets simulated under the fitted "
                "model, in which nothing is gained or lost (e.g. 199; default 0: no test); "
                "written to FILE.lineages.tsv")


def run(args: argparse.Namespace) -> int:
    if args.outgroup is None and (args.polarise or args.model):
        raise AsymError("--polarise and --model need an outgroup: give --outgroup PATTERN")
    if args.polarise == "parsimony" and (args.model or args.null_samples):
        raise AsymError("--model and --null-samples apply to --polarise ml only")
    if args.outgroup is None and (args.null_samples or args.seed is not None):
        raise AsymError("--null-samples and --seed need an outgroup: give --outgroup PATTERN")
    model = model_name(args.model or "LG")
    files = input_files(args.inputs, args.format)
    if not files:
        raise AsymError("no alignment files in " + ", ".join(args.inputs))
    if args.outgroup is not None:
        return run_outgroup(args, files, model)
    outputs = output_names(args.out)
    refuse_inputs(outputs, files)
    # Batches of genes go through arrays of a few hundred kilobytes, which the
    # C library hands back to the system when freed and faults in again for
    # the next batch: measured on 20,000 genes, that doubled the time of the
    # column filter. Only this command allocates that way.
    heap.keep_freed_memory()
    species = Species(args.sp1, args.sp2, args.species_pattern)
    column_filter = ColumnFilter(args.lowercase, args.translate, args.mask_near_gaps)
    # Tessivar's input, as large as the alignments, is written as it is made.
    with StagedText(outputs[0]) as pairs_text:
        result = pair_alignments(files, args.format, species, column_filter,
                                 complain=lambda line: print(f"asym pairs: {line}",
                                                             file=sys.stderr),
                                 pairs_out=pairs_text.write)
        write_texts({
            outputs[0]: pairs_text,
            outputs[1]: [GENES_HEADER, *result.rows],
            outputs[2]: [counts.HEADER, *result.counts_parts],
        }, inputs=files)
    sys.stdout.write(summary_text(result, outputs))
    return 0


def run_outgroup(args: argparse.Namespace, files: list[str], model: str) -> int:
    # NumPy's linear algebra and SciPy's optimiser are only needed here.
    from asym.alignment.outgroup import SpeciesWithOutgroup
    from asym.alignment.triplet_columns import TripletFilter
    from asym.polarise import lineage_files, lineage_summary
    from asym.polarise.triplet_pairing import polarise_alignments

    method = args.polarise or "ml"
    names = lineage_files.output_names(args.out, method)
    refuse_inputs(names.all(), files)
    heap.keep_freed_memory()
    species = SpeciesWithOutgroup(args.sp1, args.sp2, args.outgroup)
    column_filter = TripletFilter(args.lowercase, args.translate, args.mask_near_gaps)
    seed = None
    if args.null_samples:
        import numpy as np
        fresh = np.random.SeedSequence().entropy
        seed = args.seed if args.seed is not None else int(fresh)  # type: ignore[arg-type]
    result = polarise_alignments(
        files, args.format, species, column_filter, method, model,
        complain=lambda line: print(f"asym pairs: {line}", file=sys.stderr),
        null_samples=args.null_samples, seed=seed)
    texts: dict[FilePath, Content] = {}
    for lineage, lineage_names in enumerate(names.lineages):
        if lineage_names.pairs:
            texts[lineage_names.pairs] = result.pairs_parts(lineage)
        texts[lineage_names.genes] = [lineage_files.GENES_HEADER, *result.genes_text(lineage)]
        texts[lineage_names.counts] = result.counts_file(lineage)
    texts[names.table] = lineage_summary.lineages_text(result)
    write_texts(texts, inputs=files)
    sys.stdout.write(lineage_summary.summary_text(result, [str(path) for path in texts]))
    return 0
