"""Reading the two programs' reports: Tessivar's tally report and Molbrint's
fitting report, each followed line by line (asym.lines) and refused at the
first line that departs from its layout.
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field
from os import PathLike

from asym.alphabet import AMINO_ACIDS, COUNTED
from asym.errors import quoted
from asym.formats.lines import Lines

# A real as the reports print it in the fixed form, plus the texts the
# programs give for values that are not numbers.
_REAL = r"-?\d+\.\d+|Nan|[+-]Inf"
# A whole number of the reports: ASCII digits (the patterns are compiled with
# re.ASCII), few enough for a 64-bit count, so that int() never meets a
# number it refuses to convert.
_WHOLE = r"(\d{1,18})"
# The probability column of a pair row: fixed form, scientific form with a
# three-digit exponent, or the bound printed for G of 454 or more.
_PROBABILITY = r"\d+\.\d+|-?\d\.\d+E[+-]\d{3}|<1\.00E-100"
_PAIR_ROW = re.compile(
    r"([A-Z])-->([A-Z]) +" + _WHOLE + r" +([A-Z])-->([A-Z]) +" + _WHOLE + r" +(----|" + _REAL
    + r") +(" + _PROBABILITY + r")(\**)", re.ASCII)
_COMPOSITION_ROW = re.compile(r" ([A-Z]) +(" + _REAL + r") +(" + _REAL + r")", re.ASCII)
_TOTAL_ROW = re.compile(r"total +" + _WHOLE + r" +" + _WHOLE, re.ASCII)
_REPLICATE_ROW = re.compile(r" *" + _WHOLE + r" +(-?\d+\.\d{3}|Nan|[+-]Inf|not finished)",
                            re.ASCII)
_BEST_ROW = re.compile(r"The best D-score is +(" + _REAL + r")", re.ASCII)
_INDEX_ROW = re.compile(r" ([A-Z]) +(" + _REAL + r")", re.ASCII)
_FIT_PAIR_ROW = re.compile(r"   ([A-Z])-->([A-Z]) +(\d+) +(" + _REAL + r") +(" + _REAL + r")",
                           re.ASCII)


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
    composition: list[tuple[str, str, str]]  # (letter, fraction sp. 1 text, fraction sp. 2 text)
    totals: tuple[int, int]                   # (sp. 1, sp. 2)
    pairs: list[PairRow]                      # the first block, diagonal included
    x_pairs: list[PairRow]                    # the second block


@dataclass
class FitReport:
    replicates: list[tuple[int, str]]   # (replicate number, D-score text or "not finished")
    best: str | None = None             # best D-score as printed; None when no replicate finished
    # (letter, index text) in amino-acid order
    indices: list[tuple[str, str]] = field(default_factory=list)
    # letters in the sorted table's order
    ranked: list[str] = field(default_factory=list)
    # (a, b, N text, p text, E(p) text)
    pairs: list[tuple[str, str, str, str, str]] = field(default_factory=list)
    # free text after "No replicate finished."
    diagnosis: list[str] = field(default_factory=list)


def _pair_row(lines: Lines, a: str, b: str) -> PairRow:
    row = lines.match(_PAIR_ROW, f"the pair row {a}-->{b}")
    if (row[1], row[2], row[4], row[5]) != (a, b, b, a):
        lines.fail(f"expected the pair row {a}-->{b}, found {row[1]}-->{row[2]}")
    return PairRow(a, b, int(row[3]), int(row[6]), row[7], row[8], row[9])


def read_tally_report(path: str | PathLike[str]) -> TallyReport:
    """Reads a tally report of Tessivar completely, or refuses it."""
    lines = Lines(path, "tally report of Tessivar")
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


def read_fit_report(path: str | PathLike[str]) -> FitReport:
    """Reads a fitting report of Molbrint completely, or refuses it."""
    lines = Lines(path, "fitting report of Molbrint")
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
            lines.fail(f"expected a replicate row, found {quoted(line.strip())}")
        replicates.append((int(row[1]), row[2]))
    line = lines.next("the best D-score")
    if line.rstrip() == "No replicate finished.":
        return FitReport(replicates, diagnosis=lines.lines[lines.number:])
    best = _BEST_ROW.fullmatch(line.rstrip())
    if not best:
        lines.fail(f"expected the best D-score, found {quoted(line.strip())}")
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
