"""The outputs of `asym pairs --outgroup` other than the counts files: per
lineage a genes table and, by parsimony, a pairs file of ancestor and
descendant; the name/value table of the polarisation; and the summary."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING

from asym import counts, tsv
from asym.triplet_columns import TRIPLET_REASONS

if TYPE_CHECKING:
    from asym.triplet_pairing import Polarised

GENES_HEADER = "\t".join(
    ["gene", "file", "sp1_id", "sp2_id", "outgroup_id", "columns", "sites"]
    + [f"dropped_{name}" for name, _ in TRIPLET_REASONS]
    + ["unpolarised", "substitutions", "status"]) + "\n"
LINEAGE_LABELS = ("lineage1", "lineage2")


@dataclass
class LineageNames:
    pairs: str | None   # Tessivar's input, by parsimony only
    genes: str
    counts: str


@dataclass
class OutputNames:
    lineages: tuple[LineageNames, LineageNames]
    table: str

    def all(self) -> list[str]:
        return [path for names in self.lineages
                for path in (names.pairs, names.genes, names.counts) if path] + [self.table]


def output_names(out: str, method: str) -> OutputNames:
    """PREFIX.lineage1.txt (parsimony), PREFIX.lineage1.genes.tsv,
    PREFIX.lineage1.counts.tsv, the same for lineage2, and PREFIX.lineages.tsv
    for `--out PREFIX.txt` (or PREFIX)."""
    base = out[:-4] if out.endswith(".txt") else out
    stems = [f"{base}.{label}" for label in LINEAGE_LABELS]
    names = [LineageNames(stem + ".txt" if method == "parsimony" else None,
                          stem + ".genes.tsv", stem + ".counts.tsv") for stem in stems]
    return OutputNames((names[0], names[1]), base + ".lineages.tsv")


def gene_row(gene: str, source: str, ids: Sequence[str] = ("", "", ""),
             columns: int | str = "", sites: int | str = "",
             dropped: Sequence[int] | None = None, unpolarised: int | str = "",
             substitutions: int | str = "", status: str = "used") -> str:
    dropped_fields: list[object] = (list(dropped) if dropped is not None
                                    else [""] * len(TRIPLET_REASONS))
    fields: list[object] = [gene, source, *ids, columns, sites, *dropped_fields, unpolarised,
                            substitutions, status]
    return "\t".join(str(field) for field in fields) + "\n"


def expected_number(value: float) -> str:
    """An expected count as the counts file writes it: DECIMALS decimals at
    most, no trailing zeros."""
    text = f"{value:.{counts.DECIMALS}f}".rstrip("0")
    return text[:-1] if text.endswith(".") else text


def lineages_text(result: Polarised) -> str:
    rows: list[tuple[str, object]] = [("method", result.method),
                                      ("model", result.model_name or "")]
    names = ("branch_outgroup", "branch_sp1", "branch_sp2")
    for position, name in enumerate(names):
        length = result.lengths[position] if result.lengths is not None else None
        rows.append((name, "" if length is None else f"{length:.8f}"))
    likelihood = result.log_likelihood
    rows += [("log_likelihood", "" if likelihood is None else f"{likelihood:.6f}"),
             ("sites", result.sites), ("unpolarised", result.unpolarised)]
    if result.tests is not None:
        for label, test in zip(LINEAGE_LABELS, result.tests):
            rows += [(f"equal_indices_{label}", tsv.number(test.statistic)),
                     (f"equal_indices_df_{label}", test.df),
                     (f"p_equal_{label}", tsv.probability(test.p))]
        rows += [("p_equal_method", (
                     f"parametric bootstrap: {result.null_samples} data sets of {result.sites} "
                     f"sites simulated under the fitted {result.model_name}+F star tree (no "
                     "amino acid gained or lost), each polarised anew; likelihood ratio of "
                     "equal indices over the pairs among estimated amino acids")),
                 ("null_samples", result.null_samples), ("seed", result.seed)]
    return "name\tvalue\n" + "".join(f"{name}\t{value}\n" for name, value in rows)


def summary_text(result: Polarised, outputs: Sequence[str], listed: int = 20) -> str:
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
        genes_file = next(path for path in outputs if path.endswith(".genes.tsv"))
        lines.append(f"... and {len(run.skipped) - listed} more skipped genes, listed in "
                     f"{genes_file}")
    lines.append("wrote " + ", ".join(outputs))
    return "\n".join(lines) + "\n"
