"""What `asym pairs --outgroup` tells of a polarisation: the name/value table
of its fit and tests (PREFIX.lineages.tsv) and the summary it prints."""

from __future__ import annotations

from collections.abc import Sequence

from asym.alignment.triplet_columns import TRIPLET_REASONS
from asym.formats import tsv
from asym.polarise.lineage_files import LINEAGE_LABELS
from asym.polarise.triplet_pairing import Polarised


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
    lines += polarisation_lines(result)
    for gene, source, status in run.skipped[:listed]:
        lines.append(f"skipped {gene} ({source}): {status}")
    if len(run.skipped) > listed:
        genes_file = next(path for path in outputs if path.endswith(".genes.tsv"))
        lines.append(f"... and {len(run.skipped) - listed} more skipped genes, listed in "
                     f"{genes_file}")
    lines.append("wrote " + ", ".join(outputs))
    return "\n".join(lines) + "\n"


def polarisation_lines(result: Polarised) -> list[str]:
    """The lines of the summary that tell what the polarisation found."""
    lines = []
    for lineage, label in enumerate(LINEAGE_LABELS):
        total = float(result.lineages[lineage].sum())
        changes = float(result.substitutions(lineage).sum())
        what = "expected changes" if result.method == "ml" else "changes"
        lines.append(f"{label} (ancestor to sp. {lineage + 1}): {result.number(total)} sites, "
                     f"{what} {result.number(changes)}")
    if result.lengths is not None and result.log_likelihood is not None:
        lengths = ", ".join(f"{name} {length:.6f}" for name, length
                            in zip(("outgroup", "sp1", "sp2"), result.lengths))
        lines.append(f"{result.model_name}+F star tree: branch lengths {lengths}; "
                     f"log-likelihood {result.log_likelihood:.4f}")
        for label, test in zip(LINEAGE_LABELS, result.tests or []):
            lines.append(f"{label}: equal indices LR {test.statistic:.3f} on {test.df} df, "
                         f"P {test.p:.4g} against {result.null_samples} data sets simulated "
                         "without gain or loss")
    else:
        lines.append(f"unpolarised columns (outgroup, sp. 1 and sp. 2 all differ): "
                     f"{result.unpolarised}")
    return lines
