"""asym tables: the reports of Tessivar and Molbrint as tab-separated tables."""

import argparse
import os

from asym.formats.output import prepare_folder, write_texts


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "tables", help="turn a tally report (and a fitting report) into tab-separated tables",
        description="Reads a tally report of Tessivar and, if given, a fitting report of "
        "Molbrint, and writes tab-separated tables with a header row: pairs.tsv (every pair "
        "of different amino acids with its counts, the report's test and P, the exact P "
        "computed anew and the Benjamini-Hochberg q over all tested pairs) and "
        "composition.tsv; from a fitting report also indices.tsv, fit_pairs.tsv and "
        "replicates.tsv. A file that is not such a report, or is cut short, is refused "
        "with the line where reading failed.")
    parser.add_argument("tally", metavar="TALLY.txt", help="tally report written by Tessivar")
    parser.add_argument("fit", metavar="FIT.txt", nargs="?",
                        help="fitting report written by Molbrint")
    parser.add_argument("--out", metavar="DIR", required=True,
                        help="folder for the tables (created when missing)")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    # SciPy loads slowly; `asym --help` and the other commands do without it.
    from asym.reports import report_files, tables

    inputs = [args.tally] + ([args.fit] if args.fit else [])
    texts = tables.tally_tables(report_files.read_tally_report(args.tally))
    if args.fit:
        fit_report = report_files.read_fit_report(args.fit)
        texts.update(tables.fit_report_tables(fit_report))
        if fit_report.best is None:
            print(f"asym tables: {args.fit}: no replicate finished; indices.tsv and "
                  "fit_pairs.tsv hold their header only")
    prepare_folder(args.out, inputs)
    write_texts({os.path.join(args.out, name): text for name, text in texts.items()}, inputs)
    print(f"asym tables: wrote {', '.join(texts)} to {args.out}")
    return 0
