"""`asym pairs`: Tessivar's input from alignments, aligned sites only."""

import argparse
import sys

from asym import counts, heap
from asym.alignments import FORMATS, input_files
from asym.arguments import non_negative
from asym.columns import LOWERCASE_MODES, ColumnFilter
from asym.errors import AsymError
from asym.output import refuse_inputs, write_texts
from asym.pairing import pair_alignments
from asym.pairs_files import GENES_HEADER, output_names, summary_text
from asym.rows import Species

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

exit status: 0 when the files are written (skipped genes are listed, they
do not stop the run), 2 when nothing could be written."""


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
    parser.add_argument("--out", required=True, metavar="FILE.txt",
                        help="Tessivar's input; FILE.genes.tsv and FILE.counts.tsv go beside it")
    parser.add_argument("--format", choices=FORMATS, metavar="NAME",
                        help="read every input in this format instead of guessing from the "
                        "extension: " + ", ".join(FORMATS))
    parser.add_argument("--translate", type=int, metavar="TABLE",
                        help="the inputs are codon alignments: translate them with this NCBI "
                        "genetic code (1 standard, 2 vertebrate mitochondrial, ...); a codon "
                        "with a gap, a missing or ambiguous base, or a stop drops its column")
    parser.add_argument("--lowercase", choices=LOWERCASE_MODES, default="upper",
                        help="a lower-case letter counts as its upper-case one (upper, the "
                        "default), or drops its column (drop)")
    parser.add_argument("--mask-near-gaps", type=non_negative("a whole number of columns"),
                        default=0, metavar="K",
                        help="also drop the K columns on each side of a gap in either species "
                        "(columns gapped in both, insertions of other species, do not count)")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    files = input_files(args.inputs, args.format)
    if not files:
        raise AsymError("no alignment files in " + ", ".join(args.inputs))
    outputs = output_names(args.out)
    refuse_inputs(outputs, files)
    # Batches of genes go through arrays of a few hundred kilobytes, which the
    # C library hands back to the system when freed and faults in again for
    # the next batch: measured on 20,000 genes, that doubled the time of the
    # column filter. Only this command allocates that way.
    heap.keep_freed_memory()
    species = Species(args.sp1, args.sp2)
    column_filter = ColumnFilter(args.lowercase, args.translate, args.mask_near_gaps)
    result = pair_alignments(files, args.format, species, column_filter,
                             complain=lambda line: print(f"asym pairs: {line}", file=sys.stderr))
    write_texts({
        outputs[0]: result.pairs_parts,
        outputs[1]: [GENES_HEADER, *result.gene_rows],
        outputs[2]: [counts.HEADER, *result.counts_parts],
    }, inputs=files)
    sys.stdout.write(summary_text(result, outputs))
    return 0
