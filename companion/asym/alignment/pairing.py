"""One `asym pairs` run: every input read, its two rows chosen, its columns
filtered in batches, and the outputs' texts and the summary's figures kept."""

from collections import Counter
from collections.abc import Callable, Sequence
from typing import Any

import numpy as np

from asym.alignment.alignments import Alignment
from asym.alignment.columns import BLOCK_COLUMNS, REASONS, ColumnFilter
from asym.alignment.gene_ledger import GeneLedger
from asym.alignment.genes_table import gene_row
from asym.alignment.rows import Species
from asym.alphabet import INDEX, SIZE
from asym.errors import AsymError, shown
from asym.formats.counts import counts_text
from asym.formats.pairs_file import WrappedLines, pairs_text

# Genes filtered together: enough that array operations, not Python, carry
# the work; few enough that a batch's arrays stay in the processor's caches
# (measured: 2000 genes of 400 columns take twice the time of 256).
BATCH = 256
# A gene whose kept sites are all A, C, G and T (at least this many of them)
# is most likely a nucleotide alignment that wants --translate.
NUCLEOTIDE_LIKE_SITES = 30
NUCLEOTIDE_LETTERS = [INDEX[letter] for letter in "ACGT"]
# Where a gene's row of the genes table goes, and what names it.
GeneAt = tuple[int, str, str, str, str]     # (row slot, gene, source, sp. 1 ID, sp. 2 ID)


class PairsRun(GeneLedger[str]):
    """Collects, gene by gene, what the three outputs and the summary need.

    Tessivar's input goes to `pairs_out(text)` piece by piece, in the order
    of the genes (by default into `pairs_parts`); a gene longer than a batch
    of columns is filtered block by block and written as it goes, so that
    memory holds the gene's rows and little more."""

    def __init__(self, species: Species, column_filter: ColumnFilter,
                 pairs_out: Callable[[str], object] | None = None) -> None:
        super().__init__(gene_row)
        self.species = species
        self.column_filter = column_filter
        # (row slot, gene, source, sp. 1 ID, sp. 2 ID, sp. 1 row, sp. 2 row)
        self.pending: list[tuple[int, str, str, str, str, bytes, bytes]] = []
        self.pending_columns = 0
        self.pairs_parts: list[str] = []
        self.pairs_out = pairs_out or self.pairs_parts.append
        self.counts_parts: list[str] = []
        self.used = 0
        self.columns = 0
        self.kept = 0
        self.dropped = np.zeros(len(REASONS), dtype=np.int64)
        self.matrix = np.zeros((SIZE, SIZE), dtype=np.int64)
        self.nucleotide_like = 0

    def finish(self) -> None:
        if self.pending:
            self._flush()

    def _add(self, alignment: Alignment) -> None:
        gene = self._name(alignment.gene)
        columns = len(alignment.rows[0])
        chosen = self.species.choose(alignment.ids)
        if isinstance(chosen, str):
            self._skip(gene, alignment.source, chosen, columns=columns)
            return
        first, second = chosen
        id1, id2 = alignment.ids[first], alignment.ids[second]
        problem = self.column_filter.length_problem(columns)
        if problem:
            self._skip(gene, alignment.source, problem, id1=id1, id2=id2, columns=columns)
            return
        # The genes table keeps the order of the inputs: this gene's row is
        # filled in when its batch has been filtered.
        self.rows.append("")
        gene_at = (len(self.rows) - 1, gene, alignment.source, id1, id2)
        if columns > BLOCK_COLUMNS:
            self.finish()
            self._long(gene_at, alignment.rows[first], alignment.rows[second])
            return
        self.pending.append((*gene_at, alignment.rows[first], alignment.rows[second]))
        self.pending_columns += columns
        if len(self.pending) >= BATCH or self.pending_columns >= BLOCK_COLUMNS:
            self._flush()

    def _flush(self) -> None:
        batch, self.pending, self.pending_columns = self.pending, [], 0
        result = self.column_filter.run([(row1, row2) for *_, row1, row2 in batch])
        blocks = result.matrix[:, :SIZE, :SIZE]
        substitutions = blocks.sum(axis=(1, 2)) - np.trace(blocks, axis1=1, axis2=2)
        nucleotides = blocks[:, NUCLEOTIDE_LETTERS][:, :, NUCLEOTIDE_LETTERS].sum(axis=(1, 2))
        columns, kept, dropped = result.columns.tolist(), result.kept.tolist(), result.dropped.tolist()
        substitutions, nucleotides = substitutions.tolist(), nucleotides.tolist()
        used = []
        for index, (slot, gene, source, id1, id2, _, _) in enumerate(batch):
            if self._record((slot, gene, source, id1, id2), columns[index], kept[index],
                            dropped[index], substitutions[index], nucleotides[index]):
                used.append((gene, id1, id2, result.letters1[index].decode(),
                             result.letters2[index].decode()))
        self._add_totals(result.columns.sum(), result.kept.sum(), result.dropped.sum(axis=0),
                         blocks.sum(axis=0))
        self.pairs_out(pairs_text(used))
        self.counts_parts.append(counts_text([gene for _, gene, *_ in batch], blocks))

    def _long(self, gene_at: GeneAt, row1: bytes, row2: bytes) -> None:
        """One gene longer than a batch, block of columns by block: sp. 1's
        residues are written as they come, sp. 2's kept until they follow."""
        _, gene, _, id1, id2 = gene_at
        columns = kept = 0
        dropped = np.zeros(len(REASONS), dtype=np.int64)
        matrix = np.zeros((SIZE, SIZE), dtype=np.int64)
        first = WrappedLines(self.pairs_out)
        second: list[bytes] = []
        for block in self.column_filter.run_long(row1, row2):
            columns += int(block.columns[0])
            dropped += block.dropped[0]
            matrix += block.matrix[0, :SIZE, :SIZE]
            if block.letters1[0]:
                if not kept:
                    self.pairs_out(f">{gene} {id1}\n")
                first.add(block.letters1[0])
                second.append(block.letters2[0])
            kept += int(block.kept[0])
        substitutions = int(matrix.sum() - np.trace(matrix))
        nucleotides = int(matrix[NUCLEOTIDE_LETTERS][:, NUCLEOTIDE_LETTERS].sum())
        if self._record(gene_at, columns, kept, dropped.tolist(), substitutions, nucleotides):
            first.close()
            self.pairs_out(f">{gene} {id2}\n")
            lines = WrappedLines(self.pairs_out)
            second.reverse()
            while second:
                lines.add(second.pop())
            lines.close()
        self._add_totals(columns, kept, dropped, matrix)
        self.counts_parts.append(counts_text([gene], matrix[None]))

    def _record(self, gene_at: GeneAt, columns: int, kept: int, dropped: list[int],
                substitutions: int, nucleotides: int) -> bool:
        """Fills in one filtered gene's row of the genes table; False when it
        kept no site (it is then skipped)."""
        slot, gene, source, id1, id2 = gene_at
        figures: dict[str, Any] = dict(id1=id1, id2=id2, columns=columns, sites=kept,
                                       dropped=dropped, substitutions=substitutions)
        if kept == 0:
            self._skip(gene, source, "no site kept", slot=slot, **figures)
            return False
        self.rows[slot] = gene_row(gene, source, **figures)
        self.used += 1
        if kept >= NUCLEOTIDE_LIKE_SITES and nucleotides == kept:
            self.nucleotide_like += 1
        return True

    def _add_totals(self, columns: int, kept: int, dropped: np.ndarray,
                    matrix: np.ndarray) -> None:
        self.columns += int(columns)
        self.kept += int(kept)
        self.dropped += dropped
        self.matrix += matrix


def pair_alignments(files: Sequence[str], forced_format: str | None, species: Species,
                    column_filter: ColumnFilter, complain: Callable[[str], None],
                    pairs_out: Callable[[str], object] | None = None) -> PairsRun:
    """Runs every file through; `complain(line)` hears of each unreadable
    one, `pairs_out(text)` gets Tessivar's input piece by piece.

    Raises AsymError when a pattern matches no record in any input or no
    gene can be used, since the outputs would then be empty."""
    run = PairsRun(species, column_filter, pairs_out)
    run.read_files(files, forced_format, complain)
    unmatched = [option for option, matched in zip(("--sp1", "--sp2"), species.matched) if not matched]
    if unmatched and run.reasons["unreadable"] != len(run.rows):
        patterns = " and ".join(f"{option} {pattern.pattern!r}" for option, pattern
                                in zip(("--sp1", "--sp2"), species.patterns) if option in unmatched)
        raise AsymError(f"{patterns} matched no record ID in {inputs_named(files)}; nothing "
                        "was written")
    if run.used == 0:
        raise AsymError(f"no gene of {inputs_named(files)} could be used "
                        f"({describe_reasons(run.reasons)}); nothing was written")
    return run


def inputs_named(files: Sequence[str]) -> str:
    """The input file when there is one (a refusal then names it), else how many."""
    return shown(files[0]) if len(files) == 1 else f"any of the {len(files)} inputs"


def describe_reasons(reasons: Counter[str]) -> str:
    return ", ".join(f"{count} {reason}" for reason, count in reasons.most_common()) or "no alignment read"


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
