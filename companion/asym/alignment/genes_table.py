"""The genes table of `asym pairs`: one row per gene read, with its figures
or why it was skipped."""

from __future__ import annotations

from collections.abc import Sequence

from asym.alignment.columns import REASONS

GENES_HEADER = "\t".join(
    ["gene", "file", "sp1_id", "sp2_id", "columns", "sites"]
    + [f"dropped_{name}" for name, _ in REASONS]
    + ["substitutions", "status"]) + "\n"


def gene_row(gene: str, source: str, id1: str = "", id2: str = "", columns: int | str = "",
             sites: int | str = "", dropped: Sequence[int] | None = None,
             substitutions: int | str = "", status: str = "used") -> str:
    shown: list[int | str] = list(dropped) if dropped is not None else [""] * len(REASONS)
    fields = [gene, source, id1, id2, columns, sites, *shown, substitutions, status]
    return "\t".join(str(field) for field in fields) + "\n"
