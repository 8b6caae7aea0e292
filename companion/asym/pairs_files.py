"""The three outputs of `asym pairs`: Tessivar's input, the genes table, the
per-gene counts; texts only, written by asym.output."""

import numpy as np

from asym.alphabet import AMINO_ACIDS
from asym.columns import REASONS

LINE_WIDTH = 60
COUNTS_HEADER = "gene\ta\tb\tn\n"
GENES_HEADER = "\t".join(
    ["gene", "file", "sp1_id", "sp2_id", "columns", "sites"]
    + [f"dropped_{name}" for name, _ in REASONS]
    + ["substitutions", "status"]) + "\n"


def output_names(out):
    """FILE.txt, FILE.genes.tsv and FILE.counts.tsv for `--out FILE.txt` (or FILE)."""
    base = out[:-4] if out.endswith(".txt") else out
    return base + ".txt", base + ".genes.tsv", base + ".counts.tsv"


def wrapped(letters):
    if not letters:
        return ""
    return "\n".join([letters[start:start + LINE_WIDTH]
                      for start in range(0, len(letters), LINE_WIDTH)]) + "\n"


def pairs_text(genes):
    """Tessivar's layout for [(gene, sp. 1 ID, sp. 2 ID, sp. 1 residues, sp. 2 residues)]:
    a header naming the gene first, then its residues, for each species in turn."""
    return "".join(f">{gene} {id1}\n{wrapped(letters1)}>{gene} {id2}\n{wrapped(letters2)}"
                   for gene, id1, id2, letters1, letters2 in genes)


def gene_row(gene, source, id1="", id2="", columns="", sites="", dropped=None,
             substitutions="", status="used"):
    dropped = list(dropped) if dropped is not None else [""] * len(REASONS)
    fields = [gene, source, id1, id2, columns, sites, *dropped, substitutions, status]
    return "\t".join(str(field) for field in fields) + "\n"


def _padded(texts):
    """Texts as rows of a byte table, padded with zero bytes to equal width."""
    encoded = [text.encode() for text in texts]
    width = max(len(text) for text in encoded)
    table = np.frombuffer(b"".join(text.ljust(width, b"\0") for text in encoded), dtype=np.uint8)
    return table.reshape(len(encoded), width)


PAIR_TEXTS = _padded([f"{a}\t{b}\t" for a in AMINO_ACIDS for b in AMINO_ACIDS])


def counts_text(genes, matrices):
    """Rows `gene  a  b  n` of every non-zero count of the 20 × 20 blocks
    `matrices` (genes × 20 × 20), gene by gene, a and b in the programs' order.

    Built as one table of bytes, a row per count, padded with zero bytes that
    are then left out: a gene set gives millions of rows, which formatted one
    at a time would cost more than reading the alignments.
    """
    gene, first, second = np.nonzero(matrices)
    if gene.size == 0:
        return ""
    count = matrices[gene, first, second]
    names = _padded([f"{name}\t" for name in genes])
    numbers = _padded([f"{value}\n" for value in range(int(count.max()) + 1)])
    table = np.concatenate([names[gene], PAIR_TEXTS[first * 20 + second], numbers[count]], axis=1)
    return table[table != 0].tobytes().decode()


def summary_text(run, outputs, listed=20):
    """What `asym pairs` prints when done: genes, sites, drops, skipped genes."""
    skipped = len(run.skipped)
    lines = [f"genes read: {len(run.gene_rows)} from {run.files} files; "
             f"used: {run.used}; skipped: {skipped}"]
    lines += [f"  {reason}: {count}" for reason, count in run.reasons.most_common()]
    lines.append(f"sites kept: {run.kept} of {run.columns} columns of the used and filtered genes")
    drops = [f"{name} {int(count)}" for (name, _), count in zip(REASONS, run.dropped) if count]
    lines.append("columns dropped: " + (", ".join(drops) if drops else "none"))
    substitutions = int(run.matrix.sum() - np.trace(run.matrix))
    lines.append(f"substitutions: {substitutions} among {int(run.matrix.sum())} sites "
                 "of two of the twenty amino acids")
    if run.nucleotide_like:
        lines.append(f"warning: {run.nucleotide_like} genes hold only A, C, G and T; "
                     "if these are nucleotide alignments, use --translate TABLE")
    for gene, source, status in run.skipped[:listed]:
        lines.append(f"skipped {gene} ({source}): {status}")
    if skipped > listed:
        lines.append(f"... and {skipped - listed} more skipped genes, listed in {outputs[1]}")
    lines.append("wrote " + ", ".join(outputs))
    return "\n".join(lines) + "\n"
