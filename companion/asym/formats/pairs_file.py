"""The pairs file, Tessivar's input: written from pairs of aligned
residues, and read back exactly as Tessivar reads it, to say what would make its
tally wrong.

Tessivar takes the first character of the file as the header marker and the
rest of that line as the header; from then on every ">" ends a sequence (the
rest of its line is the next header), the sequences of a gene alternate
sp. 1, sp. 2, and only the counted symbols (the twenty upper-case amino-acid
letters and X) are read: everything else is skipped without holding a
position, so residue k of sp. 2 pairs with the k-th counted symbol of sp. 1.
Line ends are LF, CR or CR LF.
"""

from __future__ import annotations

import bisect
import re
from collections.abc import Callable, Iterable
from dataclasses import dataclass, field

import numpy as np

from asym.alphabet import COUNTED, COUNTED_CELLS, COUNTED_SIZE

LINE_WIDTH = 60
SYMBOL_INDEX = np.full(256, -1, dtype=np.int64)
for _index, _letter in enumerate(COUNTED):
    SYMBOL_INDEX[ord(_letter)] = _index
LINE_END = re.compile(rb"\r\n|\r|\n")
LAYOUT = re.compile(rb"[ \t\r\n\f\v]")
LOWER = re.compile(rb"[a-z]")
# Skipped characters worth a word, apart from lower case: all but line layout.
ODD = re.compile(rb"[^" + COUNTED.encode() + rb"a-z \t\r\n\f\v]")


@dataclass
class Record:
    header: str
    line: int
    text: bytes
    symbols: np.ndarray = field(init=False)

    def __post_init__(self) -> None:
        codes = SYMBOL_INDEX[np.frombuffer(self.text, dtype=np.uint8)]
        self.symbols = codes[codes >= 0]

    @property
    def gene(self) -> str:
        words = self.header.split()
        return words[0] if words else ""


@dataclass
class Gene:
    number: int
    sp1: Record
    sp2: Record | None = None
    problems: list[str] = field(default_factory=list)   # would make the tally wrong
    notes: list[str] = field(default_factory=list)      # worth knowing, tally still right


@dataclass
class Check:
    genes: list[Gene]
    header_problem: str | None = None
    matrix: np.ndarray = field(
        default_factory=lambda: np.zeros((COUNTED_SIZE, COUNTED_SIZE), dtype=np.int64))
    composition: np.ndarray = field(
        default_factory=lambda: np.zeros((2, COUNTED_SIZE), dtype=np.int64))

    @property
    def wrong(self) -> list[Gene]:
        return [gene for gene in self.genes if gene.problems]

    @property
    def safe(self) -> bool:
        return bool(self.genes) and not self.wrong and not self.header_problem


def _line_end(data: bytes, position: int) -> tuple[int, int]:
    """(end of the line's text, start of the next line) from `position`."""
    found = LINE_END.search(data, position)
    if not found:
        return len(data), len(data)
    return found.start(), found.end()


def read_pairs(data: bytes) -> Check:
    """Splits a pairs file into genes as Tessivar does; returns a Check with
    the tallies Tessivar would make and, per gene, what is wrong."""
    check = Check(genes=[])
    if not data:
        check.header_problem = "the file is empty: nothing would be tallied"
        return check
    if data[:1] != b">":
        check.header_problem = ("the file does not begin with a '>' header: its first line is "
                                "taken as the header, and any residues on it are lost")
    line_starts = [0] + [found.end() for found in LINE_END.finditer(data)]

    def line_of(position: int) -> int:
        return bisect.bisect_right(line_starts, position)

    def header_from(marker: int) -> tuple[str, int, int]:
        """The header after the marker at `marker`, and where its line ends."""
        end, after = _line_end(data, marker + 1)
        return _text(data[marker + 1:end]), line_of(marker), after

    def sequence_from(position: int) -> tuple[bytes, int]:
        marker = data.find(b">", position)
        return data[position:marker if marker >= 0 else len(data)], marker

    header, line, position = header_from(0)
    marker = 0
    while position < len(data):
        text, marker = sequence_from(position)
        gene = Gene(len(check.genes) + 1, Record(header, line, text))
        check.genes.append(gene)
        if marker < 0:
            break
        header, line, position = header_from(marker)
        text, marker = sequence_from(position)
        gene.sp2 = Record(header, line, text)
        if marker < 0:
            break
        header, line, position = header_from(marker)
    for gene in check.genes:
        _tally(check, gene)
        _judge(gene)
    if marker > 0 and position >= len(data):
        check.genes.append(Gene(len(check.genes) + 1, Record(header, line, b""),
                                problems=["a header with no sequence after it, at the end of the file"]))
    return check


def _text(header: bytes) -> str:
    return header.decode("utf-8", errors="replace")


def _tally(check: Check, gene: Gene) -> None:
    check.composition[0] += np.bincount(gene.sp1.symbols, minlength=COUNTED_SIZE)
    if gene.sp2 is None:
        return
    check.composition[1] += np.bincount(gene.sp2.symbols, minlength=COUNTED_SIZE)
    paired = min(gene.sp1.symbols.size, gene.sp2.symbols.size)
    pairs = gene.sp1.symbols[:paired] * COUNTED_SIZE + gene.sp2.symbols[:paired]
    check.matrix += np.bincount(pairs, minlength=COUNTED_CELLS).reshape(COUNTED_SIZE,
                                                                       COUNTED_SIZE)


def _judge(gene: Gene) -> None:
    sp1, sp2 = gene.sp1, gene.sp2
    if sp2 is None:
        gene.problems.append("a sequence of sp. 1 with no sp. 2 after it: nothing tallied")
        _note_skipped(gene, sp1, "sp. 1")
        return
    for label, sequence in (("sp. 1", sp1), ("sp. 2", sp2)):
        if sequence.symbols.size == 0:
            lower = len(LOWER.findall(sequence.text))
            detail = f" (its {lower} lower-case letters are skipped)" if lower else ""
            gene.problems.append(f"{label} sequence holds no counted symbol{detail}: nothing tallied")
    if sp1.gene != sp2.gene:
        gene.problems.append(f"the headers name different genes: {sp1.gene or '(none)'} "
                             f"and {sp2.gene or '(none)'}")
    length1, length2 = sp1.symbols.size, sp2.symbols.size
    if length1 and length2:
        shift = _first_shift(sp1.text, sp2.text)
        if length1 != length2:
            where = (f"; out of register from position {shift[0]} ({shift[1]})" if shift
                     else "; where they part cannot be told (the sequences differ in length "
                     "also counting skipped characters)")
            gene.problems.append(f"sp. 1 has {length1} counted symbols and sp. 2 has {length2}"
                                 f"{where}")
        elif shift:
            gene.problems.append(f"out of register from position {shift[0]} ({shift[1]}), "
                                 "although both hold the same number of counted symbols")
    _note_skipped(gene, sp1, "sp. 1")
    _note_skipped(gene, sp2, "sp. 2")


def _first_shift(text1: bytes, text2: bytes) -> tuple[int, str] | None:
    """Where the two sequences, read as columns of an alignment (line layout
    removed), first have a counted symbol in one species only: (position,
    description), or None when they never part or are not column for column."""
    columns1, columns2 = LAYOUT.sub(b"", text1), LAYOUT.sub(b"", text2)
    if len(columns1) != len(columns2):
        return None
    row1 = np.frombuffer(columns1, dtype=np.uint8)
    row2 = np.frombuffer(columns2, dtype=np.uint8)
    counted1 = SYMBOL_INDEX[row1] >= 0
    counted2 = SYMBOL_INDEX[row2] >= 0
    parted = np.flatnonzero(counted1 != counted2)
    if parted.size == 0:
        return None
    column = int(parted[0])
    position = int(np.count_nonzero(counted1[:column])) + 1
    return position, (f"column {column + 1}: {chr(row1[column])!r} in sp. 1, "
                      f"{chr(row2[column])!r} in sp. 2")


def _note_skipped(gene: Gene, sequence: Record, label: str) -> None:
    lower = len(LOWER.findall(sequence.text))
    odd = ODD.findall(sequence.text)
    if lower and sequence.symbols.size:
        gene.notes.append(f"{label}: {lower} lower-case letters that Tessivar skips")
    if odd:
        shown = "".join(sorted({character.decode("latin-1") for character in odd}))
        gene.notes.append(f"{label}: {len(odd)} other characters that Tessivar skips ({shown})")


def wrapped(letters: str) -> str:
    if not letters:
        return ""
    return "\n".join([letters[start:start + LINE_WIDTH]
                      for start in range(0, len(letters), LINE_WIDTH)]) + "\n"


class WrappedLines:
    """Residues handed over in pieces, written out as wrapped() writes them
    whole: a long gene's residues never have to be held at once."""

    def __init__(self, write: Callable[[str], object]) -> None:
        self.write = write
        self.carry = b""

    def add(self, piece: bytes) -> None:
        text = self.carry + piece
        whole = len(text) - len(text) % LINE_WIDTH
        if whole:
            self.write(wrapped(text[:whole].decode()))
        self.carry = text[whole:]

    def close(self) -> None:
        self.write(wrapped(self.carry.decode()))
        self.carry = b""


def pairs_text(genes: Iterable[tuple[str, str, str, str, str]]) -> str:
    """Tessivar's layout for [(gene, sp. 1 ID, sp. 2 ID, sp. 1 residues, sp. 2 residues)]:
    a header naming the gene first, then its residues, for each species in turn."""
    return "".join(f">{gene} {id1}\n{wrapped(letters1)}>{gene} {id2}\n{wrapped(letters2)}"
                   for gene, id1, id2, letters1, letters2 in genes)
