"""Reading what the two programs write: the tally report, the fitting report
and the substitution matrix file.

The readers follow the layouts line by line and refuse anything else with
the number of the line where reading failed, so a report that was cut short
or edited by hand never turns into a table that looks complete.
"""

import re
from dataclasses import dataclass, field

import numpy as np

from asym.alphabet import AMINO_ACIDS, COUNTED
from asym.errors import AsymError

# A real as the reports print it in the fixed form, plus the texts the
# programs give for values that are not numbers.
_REAL = r"-?\d+\.\d+|Nan|[+-]Inf"
# The probability column of a pair row: fixed form, scientific form with a
# three-digit exponent, or the bound printed for G of 454 or more.
_PROBABILITY = r"\d+\.\d+|-?\d\.\d+E[+-]\d{3}|<1\.00E-100"
_PAIR_ROW = re.compile(
    r"([A-Z])-->([A-Z]) +(\d+) +([A-Z])-->([A-Z]) +(\d+) +(----|" + _REAL + r") +"
    r"(" + _PROBABILITY + r")(\**)")
_COMPOSITION_ROW = re.compile(r" ([A-Z]) +(" + _REAL + r") +(" + _REAL + r")")
_TOTAL_ROW = re.compile(r"total +(\d+) +(\d+)")
_REPLICATE_ROW = re.compile(r" *(\d+) +(-?\d+\.\d{3}|Nan|[+-]Inf|not finished)")
_BEST_ROW = re.compile(r"The best D-score is +(" + _REAL + r")")
_INDEX_ROW = re.compile(r" ([A-Z]) +(" + _REAL + r")")
_FIT_PAIR_ROW = re.compile(r"   ([A-Z])-->([A-Z]) +(\d+) +(" + _REAL + r") +(" + _REAL + r")")


@dataclass
class PairRow:
    a: str
    b: str
    n_ab: int
    n_ba: int
    statistic: str  # as printed; "----" when the row used the binomial test
    p_report: str   # as printed
    stars: str


@dataclass
class TallyReport:
    composition: list  # (letter, fraction sp. 1 text, fraction sp. 2 text)
    totals: tuple      # (sp. 1, sp. 2)
    pairs: list        # PairRow of the first block, diagonal included
    x_pairs: list      # PairRow of the second block


@dataclass
class FitReport:
    replicates: list            # (replicate number, D-score text or "not finished")
    best: str = None            # best D-score as printed; None when no replicate finished
    indices: list = field(default_factory=list)   # (letter, index text) in amino-acid order
    ranked: list = field(default_factory=list)    # letters in the sorted table's order
    pairs: list = field(default_factory=list)     # (a, b, N text, p text, E(p) text)
    diagnosis: list = field(default_factory=list)  # free text after "No replicate finished."


class _Lines:
    """The lines of a file with their numbers, and a failure that names them."""

    def __init__(self, path, kind):
        self.path = path
        self.kind = kind
        try:
            with open(path, encoding="latin-1", newline="") as stream:
                text = stream.read()
        except OSError as error:
            raise AsymError(f"{path}: cannot read: {error.strerror}") from error
        self.lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
        if self.lines and self.lines[-1] == "":
            self.lines.pop()
        self.number = 0

    def fail(self, what, number=None):
        number = self.number if number is None else number
        raise AsymError(f"{self.path}: line {number}: {what}; not a complete {self.kind}")

    def next(self, expected):
        self.number += 1
        if self.number > len(self.lines):
            self.fail(f"the file ends where {expected} was expected (cut short?)")
        return self.lines[self.number - 1]

    def exact(self, text):
        line = self.next(repr(text))
        if line.rstrip() != text.rstrip():
            self.fail(f"expected {text.strip()!r}, found {line.strip()!r}")

    def empty(self, count=1):
        for _ in range(count):
            line = self.next("an empty line")
            if line.strip():
                self.fail(f"expected an empty line, found {line.strip()!r}")

    def match(self, pattern, expected):
        line = self.next(expected)
        found = pattern.fullmatch(line.rstrip())
        if not found:
            self.fail(f"expected {expected}, found {line.strip()!r}")
        return found

    def at_end(self):
        return self.number >= len(self.lines)

    def finish(self):
        if not self.at_end():
            self.number += 1
            self.fail(f"unexpected text after the end: {self.lines[self.number - 1].strip()!r}")


def _pair_row(lines, a, b):
    row = lines.match(_PAIR_ROW, f"the pair row {a}-->{b}")
    if (row[1], row[2], row[4], row[5]) != (a, b, b, a):
        lines.fail(f"expected the pair row {a}-->{b}, found {row[1]}-->{row[2]}")
    return PairRow(a, b, int(row[3]), int(row[6]), row[7], row[8], row[9])


def read_tally_report(path):
    """Reads a tally report of Tessivar completely, or refuses it."""
    lines = _Lines(path, "tally report of Tessivar")
    lines.exact("Amino Acid Composition at unambiguously aligned sites")
    lines.empty()
    lines.exact("AA     sp. 1     sp. 2")
    lines.exact("--    -------   -------")
    composition = []
    for letter in COUNTED:
        row = lines.match(_COMPOSITION_ROW, f"the composition row of {letter}")
        if row[1] != letter:
            lines.fail(f"expected the composition row of {letter}, found {row[1]}")
        composition.append((letter, row[2], row[3]))
    lines.empty()
    total = lines.match(_TOTAL_ROW, "the total row")
    lines.empty(2)
    lines.exact("           sp. 1-->sp. 2            G-value         P")
    lines.exact("--------------------------------   --------     ---------")
    pairs = [_pair_row(lines, a, b)
             for i, a in enumerate(AMINO_ACIDS) for b in AMINO_ACIDS[i:]]
    lines.empty()
    x_pairs = [_pair_row(lines, a, "X") for a in COUNTED]
    lines.finish()
    return TallyReport(composition, (int(total[1]), int(total[2])), pairs, x_pairs)


def read_fit_report(path):
    """Reads a fitting report of Molbrint completely, or refuses it."""
    lines = _Lines(path, "fitting report of Molbrint")
    lines.exact("D-score after each initial condition.")
    lines.exact("Replicate     D-score")
    lines.exact("---------  ----------")
    replicates = []
    while True:
        line = lines.next("a replicate row or an empty line")
        if not line.strip():
            break
        row = _REPLICATE_ROW.fullmatch(line.rstrip())
        if not row:
            lines.fail(f"expected a replicate row, found {line.strip()!r}")
        replicates.append((int(row[1]), row[2]))
    line = lines.next("the best D-score")
    if line.rstrip() == "No replicate finished.":
        return FitReport(replicates, diagnosis=lines.lines[lines.number:])
    best = _BEST_ROW.fullmatch(line.rstrip())
    if not best:
        lines.fail(f"expected the best D-score, found {line.strip()!r}")
    report = FitReport(replicates, best[1])
    for sorted_table in (False, True):
        lines.empty(2)
        lines.exact("AA   Asymmetry Index")
        lines.exact("--   ---------------")
        for letter in AMINO_ACIDS:
            row = lines.match(_INDEX_ROW, "an index row")
            if sorted_table:
                report.ranked.append(row[1])
            elif row[1] != letter:
                lines.fail(f"expected the index row of {letter}, found {row[1]}")
            else:
                report.indices.append((letter, row[2]))
        if sorted_table and sorted(report.ranked) != list(AMINO_ACIDS):
            lines.fail("the sorted index table does not list each amino acid once")
    lines.empty(2)
    lines.exact("Sp.1-->Sp.2      N        p      E(p)")
    lines.exact("-----------   ------   ------   ------")
    for i, a in enumerate(report.ranked):
        for b in report.ranked[i + 1:]:
            row = lines.match(_FIT_PAIR_ROW, f"the pair row {a}-->{b}")
            if (row[1], row[2]) != (a, b):
                lines.fail(f"expected the pair row {a}-->{b}, found {row[1]}-->{row[2]}")
            report.pairs.append((a, b, row[3], row[4], row[5]))
    lines.finish()
    return report


def read_matrix(path):
    """Reads the 20 x 20 counts of a substitution matrix file of Tessivar.

    A row is read by its fixed fields of six characters while it is 126
    characters long, so counts from 100000 to 999999, which fill their field
    and stand against their neighbour, still read right (Molbrint, which
    splits at blanks, misreads them). A longer row holds a count of 1000000
    or more that has shifted the fields after it; its counts must then be
    separated by blanks."""
    lines = _Lines(path, "substitution matrix file of Tessivar")
    lines.next("the heading line")
    lines.next("the line of column letters")
    matrix = np.zeros((20, 20), dtype=np.int64)
    for i, letter in enumerate(AMINO_ACIDS):
        line = lines.next(f"the row of {letter}").rstrip("\n")
        if line[:6].strip() != letter:
            lines.fail(f"expected the row of {letter}, found {line[:6].strip()!r}")
        if len(line) == 126:
            fields = [line[start:start + 6].strip() for start in range(6, 126, 6)]
        else:
            fields = line[6:].split()
        if len(fields) != 20 or not all(text.isdigit() for text in fields):
            lines.fail(f"expected 20 counts in the row of {letter}, found {len(fields)} "
                       "fields (counts of 1000000 or more run into their neighbours)")
        matrix[i] = [int(text) for text in fields]
    lines.finish()
    return matrix
