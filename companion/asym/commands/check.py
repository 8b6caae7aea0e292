"""`asym check`: would Tessivar tally this pairs file in register?"""

from __future__ import annotations

import argparse
import sys

from asym.formats.input_file import read_bytes
from asym.formats.pairs_file import Check, read_pairs

DESCRIPTION = """\
Reads a pairs file exactly as Tessivar reads it (the first character and the
rest of the first line are the header; every '>' ends a sequence; sequences
alternate sp. 1, sp. 2; only the twenty upper-case amino-acid letters and X
are counted, everything else is skipped without holding a position) and
reports, gene by gene, what would make the tally wrong: sequences of
different lengths in counted symbols (with the position where they leave
register, when the sequences can be read column for column), a gap or
skipped character in one species only, headers naming different genes
(their first words), empty sequences, an sp. 1 sequence with no sp. 2 after
it. Lower-case letters and other skipped characters are noted."""

EPILOG = """\
exit status: 0 when the file is safe to tally, 1 when some gene would be
tallied out of register or not at all, 2 when the file cannot be read."""


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "check", help="check that Tessivar would tally a pairs file in register",
        description=DESCRIPTION, epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("pairs", metavar="FILE.txt", help="a pairs file, as Tessivar reads it")
    parser.add_argument("--all", action="store_true",
                        help="list every gene with a problem or a note (else the first 50)")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    check = read_pairs(read_bytes(args.pairs))
    sys.stdout.write(report_text(check, None if args.all else 50))
    return 0 if check.safe else 1


def report_text(check: Check, limit: int | None) -> str:
    lines = []
    if check.header_problem:
        lines.append(check.header_problem)
    listed = [gene for gene in check.genes if gene.problems or gene.notes]
    for gene in listed[:limit]:
        name = gene.sp1.gene or "(no name)"
        for problem in gene.problems:
            lines.append(f"gene {gene.number} {name} (line {gene.sp1.line}): {problem}")
        for note in gene.notes:
            lines.append(f"gene {gene.number} {name} (line {gene.sp1.line}): note: {note}")
    if limit is not None and len(listed) > limit:
        lines.append(f"... and {len(listed) - limit} more genes with problems or notes (--all lists them)")
    sites = int(check.matrix.sum())
    symbols = check.composition.sum(axis=1)
    lines.append(f"{genes_text(len(check.genes))}; {sites} sites would be tallied "
                 f"(counted symbols: sp. 1 {int(symbols[0])}, sp. 2 {int(symbols[1])})")
    wrong = len(check.wrong)
    if check.safe:
        verdict = "safe to tally"
        notes = sum(1 for gene in check.genes if gene.notes)
        if notes:
            verdict += f" (notes on {genes_text(notes)})"
    elif not check.genes:
        verdict = "NOT safe: the file holds no gene"
    elif wrong:
        verdict = (f"NOT safe: {wrong} of {genes_text(len(check.genes))} would be tallied out of "
                   "register or not at all")
    else:
        verdict = f"NOT safe: {check.header_problem}"
    lines.append("verdict: " + verdict)
    return "\n".join(lines) + "\n"


def genes_text(count: int) -> str:
    return f"{count} gene" if count == 1 else f"{count} genes"
