"""The outputs of `asym pairs`: Tessivar's input, the genes table and the
summary; texts only, written by asym.output. The per-gene counts file has
its own module, asym.counts."""

from __future__ import annotations

from collections.abc import Iterable, Sequence
from typing import TYPE_CHECKING

import numpy as np

from asym.columns import REASONS

if TYPE_CHECKING:
    from asym.pairing import PairsRun

LINE_WIDTH = 60
GENES_HEADER = "\t".join(
    ["gene", "file", "sp1_id", "sp2_id", "columns", "sites"]
    + [f"dropped_{name}" for name, _ in REASONS]
    + ["substitutions", "status"]) + "\n"


def output_names(out: str) -> tuple[str, str, str]:
    """FILE.txt, FILE.genes.tsv and FILE.counts.tsv for `--out FILE.txt` (or FILE)."""
    base = out[:-4] if out.endswith(".txt") else out
    return base + ".txt", base + ".genes.tsv", base + ".counts.tsv"


def wrapped(letters: str) -> str:
    if not letters:
        return ""
    return "\n".join([letters[start:start + LINE_WIDTH]
                      for start in range(0, len(letters), LINE_WIDTH)]) + "\n"


def pairs_text(genes: Iterable[tuple[str, str, str, str, str]]) -> str:
    """Tessivar's layout for [(gene, sp. 1 ID, sp. 2 ID, sp. 1 residues, sp. 2 residues)]:
    a header naming the gene first, then its residues, for each species in turn."""
    return "".join(f">{gene} {id1}\n{wrapped(letters1)}>{gene} {id2}\n{wrapped(letters2)}"
                   for gene, id1, id2, letters1, letters2 in genes)


def gene_row(gene: str, source: str, id1: str = "", id2: str = "", columns: int | str = "",
             sites: int | str = "", dropped: Sequence[int] | None = None,
             substitutions: int | str = "", status: str = "used") -> str:
    shown: list[int | str] = list(dropped) if dropped is not None else [""] * len(REASONS)
    fields = [gene, source, id1, id2, columns, sites, *shown, substitutions, status]
    return "\t".join(str(field) for field in fields) + "\n"


def summary_text(run: PairsRun, outputs: Sequence[str], listed: int = 20) -> str:
    """What `asym pairs` prints when done: genes, sites, drops, skipped genes."""
    skipped = len(run.skipped)
    lines = [f"genes read: {len(run.rows)} from {run.files} files; "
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
