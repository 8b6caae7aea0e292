"""asym plot: figures of a fit (and of the pair tables) as PNG and SVG."""

import math
import os
import tempfile

import numpy as np

from asym import tsv
from asym.alphabet import INDEX
from asym.errors import AsymError
from asym.output import prepare_folder


def add_parser(subparsers):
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


def _read(folder, name, columns):
    path = os.path.join(folder, name)
    try:
        header, rows = tsv.read(path)
    except OSError as error:
        raise AsymError(f"{path}: cannot read: {error.strerror}") from error
    except (IndexError, UnicodeDecodeError) as error:
        raise AsymError(f"{path}: not a table of asym") from error
    missing = [column for column in columns if column not in header]
    if missing:
        raise AsymError(f"{path}: not a table of asym (no column {', '.join(missing)})")
    return rows


def _real(text):
    return float(text) if text else math.nan


def run(args):
    from asym import figures  # matplotlib loads slowly; only this command needs it

    fit_rows = _read(args.fit, "fit.tsv", ["amino_acid", "index", "lower", "upper", "status"])
    # fit.tsv of an older asym holds Wald limits in lower and upper.
    interval_name = "profile-likelihood" if "wald_lower" in fit_rows[0] else "Wald"
    rows = [(row["amino_acid"], _real(row["index"]), _real(row["lower"]), _real(row["upper"]),
             row["status"]) for row in fit_rows]
    pair_columns = ["a", "b", "n_ab", "n_ba"]
    if args.tables:
        pair_rows = _read(args.tables, "pairs.tsv", pair_columns + ["q"])
    else:
        pair_rows = _read(args.fit, "expected.tsv", pair_columns)
    forward = np.zeros((20, 20))
    significant = np.zeros((20, 20), dtype=bool) if args.tables else None
    for row in pair_rows:
        a, b = INDEX[row["a"]], INDEX[row["b"]]
        forward[a, b], forward[b, a] = int(row["n_ab"]), int(row["n_ba"])
        if significant is not None and row["q"] and float(row["q"]) < 0.05:
            significant[a, b] = significant[b, a] = True
    expected_rows = [row for row in _read(args.fit, "expected.tsv", ["N", "p", "E_p"])
                     if row["E_p"]]
    totals = np.array([int(row["N"]) for row in expected_rows])
    shares = np.array([float(row["p"]) for row in expected_rows])
    expected = np.array([float(row["E_p"]) for row in expected_rows])
    flip = expected < 0.5
    shares[flip], expected[flip] = 1.0 - shares[flip], 1.0 - expected[flip]

    explained = None
    if "property" in fit_rows[0]:
        summary = {row["name"]: row["value"] for row in _read(args.fit, "fit_summary.tsv",
                                                               ["name", "value"])}
        explained = (summary.get("property", ""), _real(summary.get("beta", "")),
                     [(row["amino_acid"], _real(row["property"]), _real(row["index"]),
                       _real(row["lower"]), _real(row["upper"])) for row in fit_rows
                      if row["status"] == "estimated"])

    prepare_folder(args.out, [args.fit] + ([args.tables] if args.tables else []))
    # Drawn into a scratch folder first, so that a failure leaves no half set.
    with tempfile.TemporaryDirectory(dir=args.out, prefix=".asym-") as scratch:
        drawn = []
        drawn += figures.save(figures.indices_figure(rows, interval_name),
                              os.path.join(scratch, "indices"))
        drawn += figures.save(figures.asymmetry_figure(forward, forward.T, significant),
                              os.path.join(scratch, "asymmetry"))
        drawn += figures.save(figures.observed_expected_figure(totals, shares, expected),
                              os.path.join(scratch, "observed_expected"))
        if explained is not None:
            drawn += figures.save(figures.property_figure(*explained),
                                  os.path.join(scratch, "property"))
        for path in drawn:
            os.replace(path, os.path.join(args.out, os.path.basename(path)))
    names = "indices, asymmetry, observed_expected" + (" and property" if explained else "")
    print(f"asym plot: wrote {names} (PNG and SVG) to {args.out}")
    return 0
