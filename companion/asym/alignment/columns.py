"""The column filter: which columns of a two-row alignment Tessivar may count.

A column is kept only when both species hold one of the twenty amino acids
or X there; every other column is dropped for one reason. Genes are filtered
in batches, all columns of a batch in one pass of array operations, since a
per-gene loop in Python costs more than reading the files; a gene longer
than a batch is filtered block of columns by block, so that memory does not
grow with it.
"""

from collections.abc import Iterator, Sequence
from dataclasses import dataclass

import numpy as np
from Bio.Data import CodonTable

from asym.alphabet import COUNTED, COUNTED_CELLS, COUNTED_SIZE
from asym.errors import AsymError

# Column codes. 0 to 20 are the counted symbols in the programs' order (X is
# 20); a dropped column takes the larger of its two residues' codes, so the
# order below is also the order of precedence when the two species are
# dropped for different reasons.
X = COUNTED.index("X")
OTHER, RARE, AMBIGUOUS, STOP, LOWERCASE, MISSING, GAP, NEAR_GAP = range(COUNTED_SIZE,
                                                                      COUNTED_SIZE + 8)
CODES = NEAR_GAP + 1

# The reasons in the order of every table and summary, with their codes.
REASONS = (("gap", GAP), ("missing", MISSING), ("lowercase", LOWERCASE), ("stop", STOP),
           ("ambiguous", AMBIGUOUS), ("rare", RARE), ("other", OTHER), ("near_gap", NEAR_GAP))
REASON_CODES = np.array([code for _, code in REASONS])

LETTERS = np.frombuffer(COUNTED.encode(), dtype=np.uint8)
# Columns of a long gene filtered at a time (run_long): the filter's arrays
# take some 30 bytes a column, so a block costs some 30 MB whatever the gene.
BLOCK_COLUMNS = 1 << 20
LOWERCASE_MODES = ("upper", "drop")


def residue_codes(lowercase: str) -> np.ndarray:
    """Code of every byte of a protein row."""
    codes = np.full(256, OTHER, dtype=np.int64)
    for index, letter in enumerate(COUNTED):
        codes[ord(letter)] = index
    for letter, code in (("BZJ", AMBIGUOUS), ("UO", RARE), ("*", STOP), ("-.", GAP), ("?", MISSING)):
        for symbol in letter:
            codes[ord(symbol)] = code
    for upper in range(ord("A"), ord("Z") + 1):
        codes[upper + 32] = codes[upper] if lowercase == "upper" else LOWERCASE
    return codes


# Base codes of a codon row: 0 to 3 are A C G T (or U); a codon takes the
# largest code of its three bases, so a gap anywhere in it wins.
BASE_OTHER, BASE_AMBIGUOUS, BASE_LOWERCASE, BASE_MISSING, BASE_GAP = range(4, 9)
BASE_TO_COLUMN = np.array([0, 0, 0, 0, OTHER, AMBIGUOUS, LOWERCASE, MISSING, GAP])


def base_codes(lowercase: str) -> np.ndarray:
    codes = np.full(256, BASE_OTHER, dtype=np.int64)
    for upper in range(ord("A"), ord("Z") + 1):
        codes[upper] = BASE_AMBIGUOUS
        codes[upper + 32] = BASE_AMBIGUOUS if lowercase == "upper" else BASE_LOWERCASE
    for index, bases in enumerate(("A", "C", "G", "TU")):
        for base in bases:
            codes[ord(base)] = index
            if lowercase == "upper":
                codes[ord(base.lower())] = index
    for symbol, code in (("-.", BASE_GAP), ("?", BASE_MISSING)):
        for character in symbol:
            codes[ord(character)] = code
    return codes


def codon_codes(table_id: int) -> np.ndarray:
    """Column code of each of the 64 codons (16 × first + 4 × second + third base)."""
    try:
        table = CodonTable.unambiguous_dna_by_id[table_id]
    except KeyError:
        known = ", ".join(str(key) for key in sorted(CodonTable.unambiguous_dna_by_id))
        raise AsymError(f"--translate {table_id}: no such NCBI genetic code (known: {known})") from None
    codes = np.empty(64, dtype=np.int64)
    for number in range(64):
        codon = "ACGT"[number // 16] + "ACGT"[number // 4 % 4] + "ACGT"[number % 4]
        amino_acid = table.forward_table.get(codon)
        codes[number] = COUNTED.index(amino_acid) if amino_acid else STOP
    return codes


# Pair codes: a kept site is 21 × (sp. 1 symbol) + (sp. 2 symbol), 0 to 440;
# a dropped column is 441 + (its column code - 21). One count of pair codes
# per gene gives both the 21 × 21 site counts and the drops by reason.
KEPT_PAIRS = COUNTED_CELLS
PAIR_CODES = KEPT_PAIRS + CODES - COUNTED_SIZE
DROPPED_PAIRS = KEPT_PAIRS + REASON_CODES - COUNTED_SIZE


def pair_codes(codes: np.ndarray) -> np.ndarray:
    """Pair code of every two column codes, as a (codes × codes) table."""
    first, second = np.meshgrid(codes, codes, indexing="ij")
    worst = np.maximum(first, second)
    return np.where(worst <= X, first * COUNTED_SIZE + second,
                    KEPT_PAIRS + worst - COUNTED_SIZE).astype(np.int16)


@dataclass
class Filtered:
    """The outcome for a batch of genes, one row (or item) per gene."""

    columns: np.ndarray      # alignment columns (codons when translated)
    kept: np.ndarray         # sites kept
    dropped: np.ndarray      # columns dropped, one column per entry of REASONS
    matrix: np.ndarray       # genes × 21 × 21 counts of kept sites, sp. 1 row, sp. 2 column
    letters1: list[bytes]    # kept residues of sp. 1
    letters2: list[bytes]


class ColumnFilter:
    """Keeps the columns where both species hold a counted symbol.

    lowercase "upper" counts a lower-case letter as its upper-case one; "drop"
    drops its column. With `translate`, rows are codon alignments translated
    with that NCBI genetic code; a codon with a gap, a missing or ambiguous
    base, or a stop gives a dropped column. `mask` also drops the `mask`
    columns on each side of a gap in either species, counted among the columns
    where at least one of the two has a residue (a column gapped in both
    belongs to other species of a multiple alignment).
    """

    def __init__(self, lowercase: str = "upper", translate: int | None = None,
                 mask: int = 0) -> None:
        self.mask = mask
        self.translate = translate
        self.upper = lowercase == "upper"
        if translate is None:
            codes = residue_codes(lowercase)
            # Both bytes of a column in one look-up: (first << 8 | second).
            self.byte_pairs = pair_codes(codes).ravel()
            self.gap_bytes = codes == GAP
        else:
            self.base_codes = base_codes(lowercase)
            self.codons = codon_codes(translate)
            self.code_pairs = pair_codes(np.arange(CODES)).ravel()

    def length_problem(self, length: int) -> str | None:
        """Why a gene of this many alignment columns cannot be filtered, or None."""
        if self.translate is not None and length % 3:
            return f"codon alignment of {length} columns, not a multiple of three"
        return None

    def run(self, pairs: Sequence[tuple[bytes, bytes]]) -> Filtered:
        """Filters [(sp. 1 row, sp. 2 row), ...], rows as bytes of equal length."""
        genes = len(pairs)
        lengths = np.fromiter((len(first) for first, _ in pairs), dtype=np.int64, count=genes)
        first = np.frombuffer(b"".join(row for row, _ in pairs), dtype=np.uint8)
        second = np.frombuffer(b"".join(row for _, row in pairs), dtype=np.uint8)
        if self.translate is not None:
            lengths //= 3
        codes, first, second = self._codes(first, second, lengths)
        return self._filtered(codes, first, second, lengths)

    def run_long(self, row1: bytes, row2: bytes, block: int | None = None) -> Iterator[Filtered]:
        """Filters one long gene `block` columns (default BLOCK_COLUMNS) at a
        time, each block a Filtered of one row: its arrays never grow with
        the gene. Summed, the blocks give what run() gives for the whole gene."""
        block = block or BLOCK_COLUMNS
        unit = 1 if self.translate is None else 3
        columns = len(row1) // unit
        for start in range(0, columns, block):
            stop = min(start + block, columns)
            before, after = self._context(row1, row2, start, stop, columns) if self.mask else (0, 0)
            low, high = (start - before) * unit, (stop + after) * unit
            first = np.frombuffer(row1, dtype=np.uint8, count=high - low, offset=low)
            second = np.frombuffer(row2, dtype=np.uint8, count=high - low, offset=low)
            codes, first, second = self._codes(first, second,
                                               np.array([stop - start + before + after]))
            inner = slice(before, before + stop - start)
            yield self._filtered(codes[inner], first[inner], second[inner],
                                 np.array([stop - start]))

    def _context(self, row1: bytes, row2: bytes, start: int, stop: int, columns: int
                 ) -> tuple[int, int]:
        """Columns to add before and after columns start:stop so that the
        gap mask sees `mask` columns on each side that are not gapped in both
        species (or the gene's ends), as it does on the whole gene."""
        unit = 1 if self.translate is None else 3

        def present(low: int, high: int) -> int:
            first = np.frombuffer(row1, dtype=np.uint8, count=(high - low) * unit,
                                  offset=low * unit)
            second = np.frombuffer(row2, dtype=np.uint8, count=(high - low) * unit,
                                   offset=low * unit)
            return int(np.count_nonzero(~(self._gaps(first) & self._gaps(second))))

        before = after = self.mask
        while before < start and present(start - before, start) < self.mask:
            before *= 2
        while stop + after < columns and present(stop, stop + after) < self.mask:
            after *= 2
        return min(before, start), min(after, columns - stop)

    def _gaps(self, row: np.ndarray) -> np.ndarray:
        """Whether each column of a row (bytes, or bases when translated) is a gap."""
        if self.translate is None:
            return self.gap_bytes[row]
        return self._translated(row) == GAP

    def _codes(self, first: np.ndarray, second: np.ndarray, lengths: np.ndarray
               ) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """The pair code of every column, with the two rows as the filter
        reads their letters (column codes when translated)."""
        if self.translate is None:
            codes = self.byte_pairs[(first.astype(np.uint16) << 8) | second]
            gaps = (self.gap_bytes[first], self.gap_bytes[second]) if self.mask else None
        else:
            first, second = self._translated(first), self._translated(second)
            codes = self.code_pairs[first * CODES + second]
            gaps = (first == GAP, second == GAP) if self.mask else None
        if gaps is not None:
            codes = self._mask_near_gaps(codes, gaps[0], gaps[1], lengths)
        return codes, first, second

    def _filtered(self, codes: np.ndarray, first: np.ndarray, second: np.ndarray,
                  lengths: np.ndarray) -> Filtered:
        genes = lengths.size
        gene_base = np.repeat(np.arange(0, genes * PAIR_CODES, PAIR_CODES), lengths)
        by_code = np.bincount(gene_base + codes, minlength=genes * PAIR_CODES)
        by_code = by_code.reshape(genes, PAIR_CODES)
        kept = codes < KEPT_PAIRS
        kept_count = by_code[:, :KEPT_PAIRS].sum(axis=1)
        if self.translate is None:
            text1, text2 = first[kept].tobytes(), second[kept].tobytes()
            if self.upper:
                text1, text2 = text1.upper(), text2.upper()
        else:
            text1, text2 = LETTERS[first[kept]].tobytes(), LETTERS[second[kept]].tobytes()
        ends = np.cumsum(kept_count).tolist()
        starts = [0] + ends[:-1]
        return Filtered(
            columns=lengths, kept=kept_count, dropped=by_code[:, DROPPED_PAIRS],
            matrix=by_code[:, :KEPT_PAIRS].reshape(genes, COUNTED_SIZE, COUNTED_SIZE),
            letters1=[text1[start:end] for start, end in zip(starts, ends)],
            letters2=[text2[start:end] for start, end in zip(starts, ends)])

    def _translated(self, row: np.ndarray) -> np.ndarray:
        """Column code of every codon of a row of bases."""
        bases = self.base_codes[row].reshape(-1, 3)
        worst = bases.max(axis=1)
        number = (bases[:, 0] * 16 + bases[:, 1] * 4 + bases[:, 2]) & 63
        return np.where(worst <= 3, self.codons[number], BASE_TO_COLUMN[worst])

    def _mask_near_gaps(self, codes: np.ndarray, gap1: np.ndarray, gap2: np.ndarray,
                        lengths: np.ndarray) -> np.ndarray:
        present = np.flatnonzero(~(gap1 & gap2))
        gap = (gap1 | gap2)[present]
        sizes = np.bincount(np.repeat(np.arange(lengths.size), lengths)[present],
                            minlength=lengths.size)
        ends = np.cumsum(sizes)
        starts = ends - sizes
        owner_start = np.repeat(starts, sizes)
        owner_end = np.repeat(ends, sizes)
        position = np.arange(present.size)
        low = np.maximum(position - self.mask, owner_start)
        high = np.minimum(position + self.mask + 1, owner_end)
        gaps_before = np.concatenate(([0], np.cumsum(gap)))
        near = (gaps_before[high] > gaps_before[low]) & (codes[present] < KEPT_PAIRS)
        codes = codes.copy()
        codes[present[near]] = KEPT_PAIRS + NEAR_GAP - COUNTED_SIZE
        return codes
