#!/usr/bin/python3
"""Times `asym pairs` against Biopython merely reading the same files.

    /usr/bin/python3 bench/asym_pairs_bench.py [BIN_DIR] [genes] [columns]

Generates the ortholog set (bench/make_ortholog_set.py: one FASTA file per
gene, six species) in a temporary folder, reads it once to warm the page
cache, then times three runs of each, every one a fresh interpreter:

- bare reading: Bio.AlignIO.parse over every file, as `asym pairs` reads them;
- `asym pairs --sp1 human --sp2 mouse`, writing its three files.

The load average stands beside the figures: the machine is shared.
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from make_ortholog_set import write_set  # noqa: E402

BARE_READING = """
import os, sys
from Bio import AlignIO
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    for alignment in AlignIO.parse(os.path.join(folder, name), "fasta"):
        pass
"""


def best_of(runs, command):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times), times


def main(argv):
    bin_dir = pathlib.Path(argv[1] if len(argv) > 1 else HERE.parent / "build" / "bin")
    genes = int(argv[2]) if len(argv) > 2 else 20000
    columns = int(argv[3]) if len(argv) > 3 else 400
    with tempfile.TemporaryDirectory(prefix="asym-pairs-bench-") as folder:
        alignments = os.path.join(folder, "genes")
        start = time.perf_counter()
        write_set(alignments, genes, columns)
        print(f"generated {genes} genes x 6 species x {columns} columns "
              f"in {time.perf_counter() - start:.1f} s")
        bare = [sys.executable, "-c", BARE_READING, alignments]
        pairs = [str(bin_dir / "asym"), "pairs", "--sp1", "^human", "--sp2", "^mouse",
                 "--out", os.path.join(folder, "pairs.txt"), alignments]
        subprocess.run(bare, check=True)
        reading, reading_runs = best_of(3, bare)
        pairing, pairing_runs = best_of(3, pairs)
        print(f"load average {os.getloadavg()[0]:.2f} (2 cores)")
        print(f"bare reading (Bio.AlignIO): {reading:.2f} s  (runs: "
              + ", ".join(f"{t:.2f}" for t in reading_runs) + ")")
        print(f"asym pairs:                 {pairing:.2f} s  (runs: "
              + ", ".join(f"{t:.2f}" for t in pairing_runs) + ")")
        print(f"asym pairs / bare reading:  {pairing / reading:.2f}")


if __name__ == "__main__":
    main(sys.argv)
