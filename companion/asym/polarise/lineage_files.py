"""The files of `asym pairs --outgroup`: their names, and the rows of each
lineage's genes table. The texts made from a polarisation's results are in
asym.polarise.lineage_summary."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

from asym.alignment.triplet_columns import TRIPLET_REASONS
from asym.formats import counts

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
