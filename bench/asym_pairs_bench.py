#!/usr/bin/python3
"""Times `asym pairs` against Biopython merely reading the same files.

    /usr/bin/python3 bench/asym_pairs_bench.py [BIN_DIR] [genes] [columns]

Generates the ortholog set (bench/make_ortholog_set.py: one FASTA file per
gene, six species) in a temporary folder, reads it once to warm the page
cache, then times three runs of each, every one a fresh interpreter:

- bare reading: Bio.AlignIO.parse over every file, the plain way to read them;
- bare parsing: Biopython's FASTA parser alone (SimpleFastaParser), which is
  what `asym pairs` reads FASTA with: the lowest bar;
- `asym pairs --sp1 human --sp2 mouse`, writing its three files.

The load average stands beside the figures: the machine is shared.
"""

import os
import pathlib
import resource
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

# Biopython's FASTA parser alone, without the record objects: what `asym
# pairs` itself reads FASTA with, so the lowest bar there is.
BARE_PARSER = """
import os, sys
from Bio.SeqIO.FastaIO import SimpleFastaParser
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    with open(os.path.join(folder, name)) as stream:
        for title, sequence in SimpleFastaParser(stream):
            pass
"""


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def best_of(runs, command, outputs=()):
    """Best wall time and best processor time (user + system) of `runs` runs;
    on a shared machine the processor time is the steadier figure. The
    previous run's `outputs` are removed first, so every run is a first run."""
    walls, cpus = [], []
    for _ in range(runs):
        for path in outputs:
            if os.path.exists(path):
                os.unlink(path)
        start, start_cpu = time.perf_counter(), children_cpu()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        walls.append(time.perf_counter() - start)
        cpus.append(children_cpu() - start_cpu)
    return min(walls), min(cpus)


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
        load = os.getloadavg()[0]
        reading_wall, reading_cpu = best_of(3, bare)
        parsing_wall, parsing_cpu = best_of(3, [sys.executable, "-c", BARE_PARSER, alignments])
        out = os.path.join(folder, "pairs")
        pairing_wall, pairing_cpu = best_of(3, pairs, [out + suffix for suffix in
                                                       (".txt", ".genes.tsv", ".counts.tsv")])
        load = max(load, os.getloadavg()[0])
        print(f"load average up to {load:.2f} (2 cores); best of 3, wall and processor seconds")
        print(f"bare reading (Bio.AlignIO): {reading_wall:6.2f} wall {reading_cpu:6.2f} cpu")
        print(f"bare parsing (FASTA parser):{parsing_wall:6.2f} wall {parsing_cpu:6.2f} cpu")
        print(f"asym pairs:                 {pairing_wall:6.2f} wall {pairing_cpu:6.2f} cpu")
        print(f"asym pairs / bare reading:  {pairing_wall / reading_wall:6.2f} wall "
              f"{pairing_cpu / reading_cpu:6.2f} cpu")
        print(f"asym pairs / bare parsing:  {pairing_wall / parsing_wall:6.2f} wall "
              f"{pairing_cpu / parsing_cpu:6.2f} cpu")


if __name__ == "__main__":
    main(sys.argv)
