#!/usr/bin/python3
"""Times `asym pairs --outgroup` against `asym pairs` on the same genes.

    nice -n 10 /usr/bin/python3 bench/asym_polarise_bench.py [genes] [columns]

Generates the ortholog set of bench/make_ortholog_set.py (one FASTA file per
gene, six species) in a temporary folder, reads it once to warm the page
cache, then times, best of three fresh interpreters each, the package of
this checkout (companion/) run by Debian's python3 as the launcher runs it:

- `asym pairs --sp1 human --sp2 chimp` (two species);
- the same with `--outgroup mouse --polarise parsimony`;
- the same with `--outgroup mouse` (ml, LG+F: the branch lengths fitted
  over all genes' triples, the posteriors, the expected counts written).

The aim: polarising within twice the time of the two-species run.
"""

import os
import pathlib
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from asym_pairs_bench import best_of  # noqa: E402
from make_ortholog_set import write_set  # noqa: E402

COMPANION = HERE.parent / "companion"


def main(argv):
    genes = int(argv[1]) if len(argv) > 1 else 20000
    columns = int(argv[2]) if len(argv) > 2 else 400
    os.environ["PYTHONPATH"] = str(COMPANION)
    asym = ["/usr/bin/python3", "-P", "-m", "asym", "pairs"]
    with tempfile.TemporaryDirectory(prefix="asym-polarise-bench-") as folder:
        alignments = os.path.join(folder, "genes")
        start = time.perf_counter()
        write_set(alignments, genes, columns)
        print(f"generated {genes} genes x 6 species x {columns} columns "
              f"in {time.perf_counter() - start:.1f} s")
        out = os.path.join(folder, "p")
        runs = {
            "two species": ([], [".txt", ".genes.tsv", ".counts.tsv"]),
            "outgroup, parsimony": (["--outgroup", "^mouse", "--polarise", "parsimony"],
                                    [f".lineage{i}{end}" for i in (1, 2)
                                     for end in (".txt", ".genes.tsv", ".counts.tsv")]
                                    + [".lineages.tsv"]),
            "outgroup, ml": (["--outgroup", "^mouse"],
                             [f".lineage{i}{end}" for i in (1, 2)
                              for end in (".genes.tsv", ".counts.tsv")] + [".lineages.tsv"]),
        }
        base = [*asym, "--sp1", "^human", "--sp2", "^chimp", "--out", out + ".txt", alignments]
        best_of(1, base, [out + end for end in runs["two species"][1]])
        load = os.getloadavg()[0]
        figures = {}
        for name, (options, ends) in runs.items():
            figures[name] = best_of(3, base + options, [out + end for end in ends])
        load = max(load, os.getloadavg()[0])
        sizes = {end: os.path.getsize(out + end) for end in (".lineage1.counts.tsv",)}
        print(f"load average up to {load:.2f} (2 cores); best of 3, wall and processor seconds")
        two_wall, two_cpu = figures["two species"]
        for name, (wall, cpu) in figures.items():
            print(f"{name:22s} {wall:6.2f} wall {cpu:6.2f} cpu   "
                  f"x two species: {wall / two_wall:5.2f} wall {cpu / two_cpu:5.2f} cpu")
        print(f"ml lineage 1 counts file: {sizes['.lineage1.counts.tsv'] / 1e6:.1f} MB")


if __name__ == "__main__":
    main(sys.argv)
