#!/usr/bin/python3
"""Peak memory of `asym pairs` on one large two-species alignment.

    /usr/bin/python3 bench/asym_pairs_memory.py [BIN_DIR] [megabytes] [--keep]

Writes /tmp/asym-memory-MB/big.fa: one FASTA alignment of two records (human
and mouse), 60 residues a line, together `megabytes` MB (default 500): about
10% of the columns substituted, 3% gapped in one species, a few X and stops.
Then runs `asym pairs --sp1 human --sp2 mouse` on it under `/usr/bin/time -v`
and prints the maximum resident set size, the wall time, the size of the
file and the SHA-256 of the three outputs (to compare two builds byte for
byte). The file is one gene: it is the largest gene's share of any run.
--keep leaves the folder for the next run (generating it takes a while).
"""

import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
LETTERS = np.frombuffer(b"ACDEFGHIKLMNPQRSTVWY", dtype=np.uint8)
CHUNK = 6_000_000   # residues generated at a time, a multiple of the line length


def write_alignment(path: pathlib.Path, megabytes: int, seed: int = 1) -> None:
    """Two records of equal length, together about `megabytes` MB."""
    columns = megabytes * 1_000_000 // 2 * 60 // 61 // 60 * 60
    generator = np.random.default_rng(seed)
    with open(path, "wb") as human, open(str(path) + ".mouse", "wb") as mouse:
        human.write(b">human big\n")
        mouse.write(b">mouse big\n")
        for start in range(0, columns, CHUNK):
            size = min(CHUNK, columns - start)
            first = LETTERS[generator.integers(0, 20, size)]
            second = first.copy()
            changed = generator.random(size) < 0.1
            second[changed] = LETTERS[generator.integers(0, 20, int(changed.sum()))]
            second[generator.random(size) < 0.03] = ord("-")
            first[generator.random(size) < 0.001] = ord("X")
            second[generator.random(size) < 0.0005] = ord("*")
            for stream, row in ((human, first), (mouse, second)):
                lines = np.full((size // 60, 61), ord("\n"), dtype=np.uint8)
                lines[:, :60] = row.reshape(-1, 60)
                stream.write(lines.tobytes())
    with open(path, "ab") as human, open(str(path) + ".mouse", "rb") as mouse:
        shutil.copyfileobj(mouse, human, 1 << 24)
    os.unlink(str(path) + ".mouse")


def main() -> None:
    arguments = [word for word in sys.argv[1:] if word != "--keep"]
    bin_dir = pathlib.Path(arguments[0] if arguments else ROOT / "build" / "bin")
    megabytes = int(arguments[1]) if len(arguments) > 1 else 500
    folder = pathlib.Path(f"/tmp/asym-memory-{megabytes}")
    folder.mkdir(exist_ok=True)
    alignment = folder / "big.fa"
    if not alignment.exists():
        write_alignment(alignment, megabytes)
    out = folder / "out"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    done = subprocess.run(["/usr/bin/time", "-v", str(bin_dir / "asym"), "pairs", str(alignment),
                           "--sp1", "human", "--sp2", "mouse", "--out", str(out / "pairs.txt")],
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(done.stderr)
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time .*: (\S+)", done.stderr).group(1)
    size = alignment.stat().st_size
    print(f"file {size / 1e6:.0f} MB; peak RSS {peak / 1e3:.0f} MB "
          f"({peak * 1e3 / size:.2f} times the file); wall {wall}; "
          f"load {os.getloadavg()[0]:.2f}")
    for name in sorted(os.listdir(out)):
        digest = hashlib.sha256((out / name).read_bytes()).hexdigest()
        print(f"{digest[:16]}  {name}")
    if "--keep" not in sys.argv:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
