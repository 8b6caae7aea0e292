"""What the folder of a run holds: the names of its files (a pair's, and
those across the pairs of a run of many), and its run table read back.

The steps that write these files and the report that reads them both take
the names from here."""

import os

from asym.errors import AsymError
from asym.formats import tsv

# The files of a pair's folder, under names a user can guess.
PAIRS = "pairs"            # Tessivar's input, pairs.txt, with pairs.genes.tsv and pairs.counts.tsv
TALLY = "tally"
MATRIX = "matrix"
MOLBRINT = "molbrint"      # Molbrint's fitting report
FIT, TABLES, FIGURES = "fit", "tables", "figures"
RUN_TABLE = "run.tsv"
LOG = "log.txt"
# What the two programs write; removed before they run again over an earlier
# run (--force), since a program asks before it writes over a file.
PROGRAM_OUTPUTS = tuple(f"{name}{suffix}.txt" for name in (TALLY, MATRIX, MOLBRINT)
                        for suffix in ("", ".lineage1", ".lineage2"))

# With an outgroup asym pairs writes the counts of each lineage instead.
LINEAGES = (".lineage1", ".lineage2")
# A pair's steps in the order they run.
STEPS = ("pairs", "tessivar", "molbrint", "fit", "tables", "plot")

# Across the pairs of a run of many: the plan, the tables and figure of
# asym summarise, and the comparison across pairs in its folder.
PLAN = "pairs_plan.tsv"
INDICES = "indices_by_pair.tsv"
SUMMARY = "pairs_summary.tsv"
FIGURE = "indices_by_pair"
COMPARE = "compare"
# The page that shows the whole run, in the run's folder (and, in a run of
# many pairs, in each pair's).
REPORT = "report.html"


def read_run_table(folder: str) -> dict[str, str]:
    """run.tsv of a pair's folder as {name: value}; empty when it is missing."""
    path = os.path.join(folder, RUN_TABLE)
    try:
        _, rows = tsv.read(path)
    except AsymError:
        return {}
    return {row["name"]: row.get("value", "") for row in rows}
