"""The outputs of `asym pairs --outgroup`: per lineage a genes table, a counts
file (real-valued n for expected counts) and, by parsimony, a pairs file of
ancestor and descendant; and the name/value table of the polarisation."""

import numpy as np

from asym.alphabet import AMINO_ACIDS
from asym.pairs_files import _padded
from asym.triplet_columns import TRIPLET_REASONS

GENES_HEADER = "\t".join(
    ["gene", "file", "sp1_id", "sp2_id", "outgroup_id", "columns", "sites"]
    + [f"dropped_{name}" for name, _ in TRIPLET_REASONS]
    + ["unpolarised", "substitutions", "status"]) + "\n"
LINEAGE_LABELS = ("lineage1", "lineage2")
# Expected counts are written to this many decimals; a count that rounds to
# zero is left out, as zero counts are.
DECIMALS = 6


def output_names(out: str, method: str) -> dict:
    """{"lineage1": (pairs file or None, genes, counts), "lineage2": ..., "table": lineages}."""
    base = out[:-4] if out.endswith(".txt") else out
    names = {}
    for label in LINEAGE_LABELS:
        stem = f"{base}.{label}"
        names[label] = (stem + ".txt" if method == "parsimony" else None,
                        stem + ".genes.tsv", stem + ".counts.tsv")
    names["table"] = base + ".lineages.tsv"
    return names


def all_names(names: dict) -> list:
    return [path for label in LINEAGE_LABELS for path in names[label] if path] + [names["table"]]


def gene_row(gene, source, ids=("", "", ""), columns="", sites="", dropped=None,
             unpolarised="", substitutions="", status="used"):
    dropped = list(dropped) if dropped is not None else [""] * len(TRIPLET_REASONS)
    fields = [gene, source, *ids, columns, sites, *dropped, unpolarised, substitutions, status]
    return "\t".join(str(field) for field in fields) + "\n"


def expected_number(value: float) -> str:
    text = f"{value:.{DECIMALS}f}".rstrip("0")
    return text[:-1] if text.endswith(".") else text


_FRACTIONS = []


def fraction_texts() -> np.ndarray:
    """The text after the whole part of every multiple of 10^-DECIMALS below 1,
    as zero-padded rows of bytes: ".5" for 0.5, "" for 0 (built once)."""
    if not _FRACTIONS:
        size = 10 ** DECIMALS
        table = np.zeros((size, DECIMALS + 1), dtype=np.uint8)
        table[1:, 0] = ord(".")
        # Digit k of 0, 1, ..., size - 1 without a division: each digit
        # repeats 10^(DECIMALS - 1 - k) times, the whole run 10^k times.
        for k in range(DECIMALS):
            run = np.repeat(np.arange(ord("0"), ord("0") + 10, dtype=np.uint8), 10 ** (DECIMALS - 1 - k))
            table[:, 1 + k] = np.tile(run, 10 ** k)
        trailing = np.ones(size, dtype=bool)
        for k in range(DECIMALS, 0, -1):
            trailing &= table[:, k] == ord("0")
            table[trailing, k] = 0
        _FRACTIONS.append(table)
    return _FRACTIONS[0]


def real_counts_text(genes: list, cells) -> str:
    """Rows `gene  a  b  n` of a sparse genes x 400 matrix (cell 20 a + b) of
    real counts, n to DECIMALS decimals without trailing zeros.

    Built as one table of bytes like the integer counts, so that millions of
    rows cost array operations, not millions of formatted strings."""
    coo = cells.tocoo()
    order = np.lexsort((coo.col, coo.row))
    scaled = np.rint(coo.data[order] * 10 ** DECIMALS).astype(np.int64)
    keep = scaled > 0
    gene, cell, scaled = coo.row[order][keep], coo.col[order][keep], scaled[keep]
    if gene.size == 0:
        return ""
    whole, fraction = np.divmod(scaled, 10 ** DECIMALS)
    names = _padded([f"{name}\t" for name in genes])
    pair_texts = _padded([f"{a}\t{b}\t" for a in AMINO_ACIDS for b in AMINO_ACIDS])
    wholes = _padded([str(value) for value in range(int(whole.max()) + 1)])
    newline = np.full((gene.size, 1), ord("\n"), dtype=np.uint8)
    table = np.concatenate([names[gene], pair_texts[cell], wholes[whole],
                            fraction_texts()[fraction], newline], axis=1)
    return table[table != 0].tobytes().decode()


def lineages_text(method, model, lengths, log_likelihood, sites, unpolarised) -> str:
    rows = [("method", method), ("model", model or "")]
    for name, length in zip(("branch_outgroup", "branch_sp1", "branch_sp2"),
                            lengths if lengths is not None else (None,) * 3):
        rows.append((name, "" if length is None else f"{length:.8f}"))
    rows += [("log_likelihood", "" if log_likelihood is None else f"{log_likelihood:.6f}"),
             ("sites", sites), ("unpolarised", unpolarised)]
    return "name\tvalue\n" + "".join(f"{name}\t{value}\n" for name, value in rows)


def summary_text(result, outputs, listed=20) -> str:
    """What `asym pairs --outgroup` prints when done."""
    run = result.run
    lines = [f"genes read: {len(run.rows)} from {run.files} files; used: {len(run.used)}; "
             f"skipped: {len(run.skipped)}"]
    lines += [f"  {reason}: {count}" for reason, count in run.reasons.most_common()]
    lines.append(f"sites kept: {run.kept} of {run.columns} columns of the used and filtered genes "
                 "(all three species hold one of the twenty amino acids)")
    drops = [f"{name} {int(count)}" for (name, _), count in zip(TRIPLET_REASONS, run.dropped)
             if count]
    lines.append("columns dropped: " + (", ".join(drops) if drops else "none"))
    lines += result.summary_lines()
    for gene, source, status in run.skipped[:listed]:
        lines.append(f"skipped {gene} ({source}): {status}")
    if len(run.skipped) > listed:
        lines.append(f"... and {len(run.skipped) - listed} more skipped genes, listed in "
                     f"{outputs[1] if len(outputs) > 1 else outputs[0]}")
    lines.append("wrote " + ", ".join(outputs))
    return "\n".join(lines) + "\n"
