"""asym plot: figures of a fit (and of the pair tables) as PNG and SVG."""

import argparse
import os

from asym.figures import plot_data
from asym.formats import tsv
from asym.formats.output import Content, FilePath, prepare_folder, write_texts


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "plot", help="draw the indices, the pair asymmetries and observed against expected",
        description="Draws, from the folder written by 'asym fit' (and the one written by "
        "'asym tables', for the q values), three figures as PNG and SVG: indices (amino "
        "acids ranked by index with profile-likelihood 95% intervals, an open side "
        "drawn to the edge; unbounded indices marked at the edge), asymmetry (20 x 20 heatmap of "
        "log2(n_ab/n_ba), pairs with q < 0.05 outlined, pairs never substituted grey) and "
        "observed_expected (observed against expected proportion per pair, point size by N); "
        "with a fit of --property, also property (each index against the property, with the "
        "line beta * x).")
    parser.add_argument("--fit", metavar="DIR", required=True,
                        help="folder written by 'asym fit'")
    parser.add_argument("--tables", metavar="DIR",
                        help="folder written by 'asym tables' (pairs.tsv gives the q values)")
    parser.add_argument("--out", metavar="DIR", required=True, help="folder for the figures")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    from asym.figures import figures

    fit_path = os.path.join(args.fit, "fit.tsv")
    expected_path = os.path.join(args.fit, "expected.tsv")
    pairs_path = os.path.join(args.tables, "pairs.tsv") if args.tables else expected_path
    rows, interval = plot_data.index_rows(
        tsv.read_columns(fit_path, ["amino_acid", "index", "lower", "upper", "status"]))
    pair_columns = ["a", "b", "n_ab", "n_ba"] + (["q"] if args.tables else [])
    forward, significant = plot_data.pair_matrices(
        tsv.read_columns(pairs_path, pair_columns), with_q=bool(args.tables))
    totals, shares, expected = plot_data.observed_expected(
        tsv.read_columns(expected_path, ["N", "p", "E_p"]))

    fit_rows = tsv.read_columns(fit_path, ["amino_acid"])
    explained = None
    if "property" in fit_rows[0]:
        summary_path = os.path.join(args.fit, "fit_summary.tsv")
        explained = plot_data.property_rows(fit_rows,
                                            tsv.read_columns(summary_path, ["name", "value"]))

    inputs = [args.fit] + ([args.tables] if args.tables else [])
    prepare_folder(args.out, inputs)
    drawn = {"indices": figures.indices_figure(rows, interval),
             "asymmetry": figures.asymmetry_figure(forward, forward.T, significant),
             "observed_expected": figures.observed_expected_figure(totals, shares, expected)}
    if explained is not None:
        drawn["property"] = figures.property_figure(*explained)
    files: dict[FilePath, Content] = {}
    for name, figure in drawn.items():
        for extension, content in figures.rendered(figure).items():
            files[os.path.join(args.out, f"{name}.{extension}")] = content
    write_texts(files, [fit_path, expected_path, pairs_path])
    names = ", ".join(list(drawn)[:-1]) + " and " + list(drawn)[-1]
    print(f"asym plot: wrote {names} (PNG and SVG) to {args.out}")
    return 0
