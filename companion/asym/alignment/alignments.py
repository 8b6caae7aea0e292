"""Reading alignments: input files and folders, formats, one alignment per gene.

Biopython parses every format. What this module adds is the choice of the
format, the names of the genes and the gap and missing symbols, which the
column filter needs in one spelling: after reading, "-" is a gap and "?"
is missing data in every alignment, whatever the file declared.
"""

from __future__ import annotations

import codecs
import io
import os
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass
from typing import Any, BinaryIO

from Bio import AlignIO

from asym.errors import quoted, shown
from asym.formats.input_file import Unreadable, decoded, open_regular, read_bytes
from asym.formats.matrix_file import DIGITS
from asym.runtime.progress import Progress

# Biopython's format names that `--format` accepts; "phylip" is strict PHYLIP
# (names in exactly ten characters), "phylip-relaxed" ends a name at a blank.
FORMATS = ("fasta", "clustal", "phylip", "phylip-relaxed", "phylip-sequential",
           "stockholm", "nexus", "maf", "msf")

# PHYLIP files do not say whether they are strict or relaxed: both readings
# are tried and the one that gives the declared dimensions is kept.
PHYLIP_EITHER = "phylip-strict-or-relaxed"

EXTENSIONS = {
    ".fa": "fasta", ".fasta": "fasta", ".fas": "fasta", ".faa": "fasta",
    ".fna": "fasta", ".ffn": "fasta", ".mfa": "fasta", ".afa": "fasta",
    ".afasta": "fasta", ".a2m": "fasta",
    ".aln": "clustal", ".clustal": "clustal", ".clw": "clustal",
    ".phy": PHYLIP_EITHER, ".phylip": PHYLIP_EITHER,
    ".sto": "stockholm", ".stk": "stockholm", ".sth": "stockholm",
    ".stockholm": "stockholm",
    ".nex": "nexus", ".nexus": "nexus", ".nxs": "nexus",
    ".maf": "maf",
    ".msf": "msf",
}


class ReadError(Exception):
    """A file that cannot be read as an alignment; the message is one plain line."""


@dataclass
class Alignment:
    """One gene: its name, the file it came from, and its rows as (ID, bytes)."""

    gene: str
    source: str
    ids: list[str]
    rows: list[bytes]


def format_of(path: str, forced: str | None = None) -> str | None:
    """The format to read `path` with: `forced` if given, else from the extension."""
    if forced:
        return forced
    return EXTENSIONS.get(os.path.splitext(path)[1].lower())


def input_files(paths: Sequence[str], forced: str | None = None) -> list[str]:
    """Expands folders into the alignment files they hold, in name order.

    A folder gives the files whose extension names a format (every file not
    hidden when the format is forced); sub-folders are not entered. Paths
    that do not exist are returned too, so the reader can report them.
    """
    files = []
    for path in paths:
        if os.path.isdir(path):
            with os.scandir(path) as entries:
                found = [entry.path for entry in entries
                         if not entry.name.startswith(".") and entry.is_file()
                         and format_of(entry.name, forced)]
            files.extend(sorted(found))
        else:
            files.append(path)
    return files


def gene_stem(path: str) -> str:
    """The file name without its extension, blanks made underscores, so the
    gene name is one word in a header line."""
    stem = os.path.splitext(os.path.basename(shown(path)))[0]
    return "_".join(stem.split()) or "gene"


# Complaints of Biopython's readers that say more in the words of a user.
PLAINER = {
    "Sequences must all be the same length":
        "its sequences differ in length, so it is no alignment (align them first)",
}
# A reader may quote a whole sequence in its complaint; one line stays readable.
MESSAGE_WIDTH = 120


def plain_message(error: BaseException) -> str:
    """The parser's complaint on one line."""
    text = " ".join(str(error).split()) or type(error).__name__
    text = PLAINER.get(text, text)
    return text if len(text) <= MESSAGE_WIDTH else text[:MESSAGE_WIDTH - 3] + "..."


# What files held, kept by remember(): `asym run` pairs every file for many
# species pairs, in this process and in the processes it forks, and reads it once.
_remembered: dict[tuple[str, str | None], list[Alignment] | ReadError] = {}


def remember(files: list[str], forced: str | None = None, progress: Progress | None = None
             ) -> list[tuple[str, list[Alignment] | ReadError]]:
    """Reads `files` now and keeps their alignments (or why a file cannot be
    read) for every later read_alignments of the same path and format."""
    for path in files:
        fmt = format_of(path, forced)
        try:
            _remembered[(path, fmt)] = _read_alignments(path, fmt)
        except ReadError as error:
            _remembered[(path, fmt)] = error
        if progress is not None:
            progress.advance()
    return [(path, _remembered[(path, format_of(path, forced))]) for path in files]


def read_alignments(path: str, fmt: str | None,
                    read: Callable[[int], object] | None = None) -> list[Alignment]:
    """Reads every alignment of one file; raises ReadError with a one-line reason.
    `read(count)` hears of the bytes read, piece by piece, where the format
    is read in pieces (FASTA).

    The genes are named after the file; a file holding several alignments
    gives NAME_1, NAME_2, ... in file order.
    """
    kept = _remembered.get((path, fmt))
    if isinstance(kept, ReadError):
        raise kept
    if kept is not None:
        return kept
    return _read_alignments(path, fmt, read)


def _read_alignments(path: str, fmt: str | None,
                     read: Callable[[int], object] | None = None) -> list[Alignment]:
    if not os.path.lexists(path):
        raise ReadError("no such file or folder")
    if fmt is None:
        raise ReadError("unknown format (extension not recognised); name it with --format")
    try:
        if fmt == "fasta":
            blocks = _fasta_rows(path, read)
        elif fmt == "nexus":
            blocks = [_nexus_rows(_text(path))]
        elif fmt == PHYLIP_EITHER:
            blocks = _phylip_rows(_text(path))
        else:
            blocks = [_rows(alignment) for alignment in AlignIO.parse(Ending(_text(path)), fmt)]
    except ReadError:
        raise
    except Unreadable as error:
        raise ReadError(error.reason) from error
    except OSError as error:
        raise ReadError(f"cannot read: {error.strerror}") from error
    except UnicodeDecodeError as error:
        raise ReadError("not a text file (bytes that are not UTF-8)") from error
    except Exception as error:  # Biopython signals malformed input with many types
        raise ReadError(f"not a readable {_named(fmt)} alignment: {plain_message(error)}") from error
    if not blocks or not any(ids for ids, _ in blocks):
        raise ReadError(f"no alignment found when read as {_named(fmt)}")
    stem = gene_stem(path)
    source = shown(path)
    if len(blocks) == 1:
        ids, rows = blocks[0]
        return [Alignment(stem, source, ids, rows)]
    return [Alignment(f"{stem}_{number}", source, ids, rows)
            for number, (ids, rows) in enumerate(blocks, start=1)]


def _text(path: str) -> str:
    """The whole text of a regular file, a byte-order mark left out."""
    text = decoded(read_bytes(path), path)
    return text[1:] if text.startswith("\ufeff") else text


class Ending(io.StringIO):
    """The text of a file as the parsers read it, which refuses to be read
    on and on at its end: some of Biopython's parsers wait for a line that
    never comes (a Clustal header with nothing after it) or read as many
    lines as a header declares (PHYLIP), and would loop for ever there."""

    # Reads at the end that a parser may make in its ordinary course.
    PATIENCE = 100

    def __init__(self, text: str) -> None:
        super().__init__(text)
        self.ends = 0

    def readline(self, size: int | None = -1) -> str:  # type: ignore[override]
        line = super().readline(-1 if size is None else size)
        if not line:
            self.ends += 1
            if self.ends > self.PATIENCE:
                raise ValueError("the file ends where the parser expected more")
        return line


def _named(fmt: str) -> str:
    return "PHYLIP" if fmt == PHYLIP_EITHER else fmt


Rows = tuple[list[str], list[bytes]]


def _rows(alignment: Any) -> Rows:
    return [record.id for record in alignment], [bytes(record.seq) for record in alignment]


# FASTA is read in pieces of this many bytes; a smaller file is read whole.
FASTA_PIECE = 1 << 22
Record = tuple[str, bytes]     # (title, residues)


def _fasta_rows(path: str, read: Callable[[int], object] | None = None) -> list[Rows]:
    """FASTA as Bio.AlignIO reads it (the ID is the title's first word; every
    sequence of the file is one row of one alignment), line for line as its
    parser (SimpleFastaParser) reads it: lines ended by LF, CRLF or CR, text
    before the first ">" skipped, trailing white space and every blank left
    out. No record object is built per row (on a set of small files that
    costs more than the filter), and a long sequence is gathered a piece of
    the file at a time, rather than as a list of all its lines, which takes
    twice its size again. `read(count)` hears of the bytes read."""
    ids: list[str] = []
    rows: list[bytes] = []
    with open_regular(path) as stream:
        whole = os.fstat(stream.fileno()).st_size < FASTA_PIECE
        # read(n) makes room for n bytes first, which costs on many small files.
        data = stream.read() if whole else stream.read(FASTA_PIECE)
        if read is not None:
            read(len(data))
        records = (_whole_records(_lines_ended(data.decode("utf-8"))) if whole
                   else _piece_records(stream, data, read))
        for title, residues in records:
            words = title.split(None, 1)
            ids.append(words[0] if words else "")
            rows.append(residues)
    if not rows:
        return []
    if any(len(row) != len(rows[0]) for row in rows):
        raise ValueError("Sequences must all be the same length")
    return [(ids, rows)]


def _lines_ended(text: str) -> str:
    """`text` with every line ended by LF, as a file read as text gives it."""
    return text.replace("\r\n", "\n").replace("\r", "\n")


def _whole_records(text: str) -> Iterator[Record]:
    """The records of a whole FASTA text, its lines ended by LF."""
    for chunk in ("\n" + text).split("\n>")[1:]:
        title, _, body = chunk.partition("\n")
        residues = body.replace("\n", "").replace(" ", "")
        # Printable ASCII holds no white space but the blanks gone already;
        # anything else may end a line, and is left out where it does.
        if not (residues.isascii() and residues.isprintable()):
            residues = "".join(line.rstrip() for line in body.split("\n")).replace(" ", "")
        yield title.rstrip(), residues.encode()


def _piece_records(stream: BinaryIO, data: bytes, read: Callable[[int], object] | None
                   ) -> Iterator[Record]:
    """The records of a FASTA file whose first piece, `data`, has been read,
    read line by line a piece at a time."""
    decoder = codecs.getincrementaldecoder("utf-8")()
    title: str | None = None
    lines: list[str] = []     # of the current sequence, in this piece of the file
    parts: list[bytes] = []   # of the current sequence, from earlier pieces
    carry = ""
    while True:
        # A CR that ends one piece and an LF that starts the next make an
        # empty line more, which FASTA does not see.
        piece_lines = _lines_ended(carry + decoder.decode(data, final=not data)).split("\n")
        # The last line may go on in the next piece; at the end it is whole.
        carry = piece_lines.pop() if data else ""
        for line in piece_lines:
            if line.startswith(">"):
                if title is not None:
                    parts.append("".join(lines).replace(" ", "").encode())
                    yield title, b"".join(parts)
                    lines, parts = [], []
                title = line[1:].rstrip()
            elif title is not None:
                lines.append(line.rstrip())
        if title is not None:
            parts.append("".join(lines).replace(" ", "").encode())
            lines = []
        if not data:
            break
        data = stream.read(FASTA_PIECE)
        if read is not None:
            read(len(data))
    if title is not None:
        yield title, b"".join(parts)


def _nexus_rows(text: str) -> Rows:
    """NEXUS through Bio.Nexus, which resolves MATCHCHAR against the first
    taxon; the declared GAP and MISSING symbols become "-" and "?"."""
    from Bio.Nexus import Nexus  # only NEXUS input pays for loading it

    # Bio.Nexus reads each line of the matrix through its CharBuffer, which
    # drops a character from the front of a list at each step: quadratic in
    # the length of a line (a line of 300,000 characters takes minutes).
    # The same reading over a position in the text takes linear time.
    Nexus.CharBuffer = NexusCharacters
    nexus = Nexus.Nexus(Ending(text))
    if not nexus.matrix:
        raise ReadError("no character matrix in this NEXUS file")
    gap = (nexus.gap or "-").encode()
    missing = (nexus.missing or "?").encode()
    spelling = bytes.maketrans(gap + missing, b"-?")
    ids = list(nexus.taxlabels)
    rows = [bytes(nexus.matrix[label]).translate(spelling) for label in ids]
    return ids, rows


class NexusCharacters:
    """Bio.Nexus's CharBuffer (the same methods and results) over a text
    and a position in it."""

    WHITESPACE = " \t\n"

    def __init__(self, string: str | None) -> None:
        self.text = string or ""
        self.at = 0

    def peek(self) -> str | None:
        return self.text[self.at] if self.at < len(self.text) else None

    def peek_nonwhitespace(self) -> str | None:
        rest = self.text[self.at:].strip()
        return rest[0] if rest else None

    def __next__(self) -> str | None:
        character = self.peek()
        if character is not None:
            self.at += 1
        return character

    def next_nonwhitespace(self) -> str | None:
        while True:
            character = next(self)
            if character is None or character not in self.WHITESPACE:
                return character

    def skip_whitespace(self) -> None:
        while self.at < len(self.text) and self.text[self.at] in self.WHITESPACE:
            self.at += 1

    def next_until(self, target: str) -> str | None:
        for character in target:
            found = self.text.find(character, self.at)
            if found >= 0:
                word, self.at = self.text[self.at:found], found
                return word
        return None

    def peek_word(self, word: str) -> bool:
        return self.text.startswith(word, self.at)

    def next_word(self) -> str | None:
        from Bio.Nexus.Nexus import PUNCTUATION

        first = self.next_nonwhitespace()
        if not first:
            return None
        word = [first]
        quoted = first if first in "'\"" else ""
        if not quoted and first in PUNCTUATION:
            return first
        while True:
            character = self.peek()
            if character == quoted:
                word.append(self.text[self.at])
                self.at += 1
                if self.peek() == quoted:
                    self.at += 1
                elif quoted:
                    break
            elif quoted:
                word.append(next(self) or "")
            elif not character or character in PUNCTUATION or character in self.WHITESPACE:
                break
            else:
                word.append(character)
                self.at += 1
        return "".join(word)

    def rest(self) -> str:
        return self.text[self.at:]


def _declared_dimensions(text: str) -> tuple[int, int]:
    """The sequences and columns the first line declares, once the text is
    seen to hold as many lines and residues: a header's figures drive no
    loop and no allocation before the data confirm them."""
    lines = text.splitlines()
    words = lines[0].split() if lines else []
    if len(words) != 2 or not all(DIGITS.issuperset(word) and len(word) <= 12 for word in words):
        raise ReadError("not a PHYLIP file: its first line is not two whole numbers")
    sequences, columns = int(words[0]), int(words[1])
    for number, line in enumerate(lines, start=1):
        # Any line the parser takes for a header (two words int() reads)
        # must declare a sequence: after one that declares none the parser
        # would go round its loop of blocks for ever without reading a line.
        parts = line.split()
        if len(parts) == 2 and _declares_none(parts):
            raise ReadError(f"not a readable PHYLIP alignment: line {number} is a header "
                            f"declaring {quoted(parts[0])} sequences")
    rows = sum(1 for line in lines[1:] if line.strip())
    if sequences > rows or sequences * columns > len(text):
        raise ReadError(f"not a readable PHYLIP alignment: its first line declares {sequences} "
                        f"sequences of {columns} columns, more than the file holds")
    return sequences, columns


def _declares_none(parts: list[str]) -> bool:
    """Whether two words are a header, as Biopython reads one, of no sequence."""
    try:
        sequences, _ = int(parts[0]), int(parts[1])
    except ValueError:
        return False
    return sequences < 1


def _phylip_rows(text: str) -> list[Rows]:
    """Relaxed PHYLIP, else strict: the first reading whose first alignment has
    the number of sequences and columns that the file declares. A strict file
    read as relaxed (or the other way) would shift residues into names."""
    declared = _declared_dimensions(text)
    complaints = []
    for fmt in ("phylip-relaxed", "phylip"):
        try:
            blocks = [_rows(alignment) for alignment in AlignIO.parse(Ending(text), fmt)]
        except Exception as error:  # as in read_alignments: many types mean malformed
            complaints.append(f"as {fmt}: {plain_message(error)}")
            continue
        if blocks and blocks[0][1] and (len(blocks[0][1]), len(blocks[0][1][0])) == declared:
            return blocks
        complaints.append(f"as {fmt}: not the declared {declared[0]} sequences of {declared[1]} columns")
    raise ReadError("not a readable PHYLIP alignment, strict or relaxed (" + "; ".join(complaints) + ")")
