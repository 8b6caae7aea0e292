#!/usr/bin/env bash
# Throughput of Tessivar's reading and tallying on large generated
# alignments, next to the time `cat` needs to read the same file, on every
# core and on one core.
#   bash bench/tessivar_throughput.sh [megabytes] [shape...]   (default: 100 long short)
# Shapes: long (genes of 3000 to 30000 sites), short (genes of 20 to 120
# sites, so headers weigh much), mixed (300 to 1500 sites, the shape of a
# whole-proteome alignment). Every figure is the best of five runs, printed
# with the load average, since other work on the machine slows every run.
# Needs a release build in build/ (bash tools/test.sh or tools/run.sh makes one),
# or in the folder BUILD_DIR names.
set -euo pipefail
cd "$(dirname "$0")/.."
megabytes=${1:-100}
shift || true
shapes=("$@")
[ ${#shapes[@]} -gt 0 ] || shapes=(long short)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$(realpath "${BUILD_DIR:-build}/bin/Tessivar")" "$work/Tessivar"

# About 10% of the sites substituted, a few gaps and X, 60 residues a line.
generate() {
  /usr/bin/python3 - "$1" "$megabytes" "$2" <<'PY'
import random, sys
path, megabytes, shape = sys.argv[1], int(sys.argv[2]), sys.argv[3]
low, high = {"long": (3000, 30000), "short": (20, 120), "mixed": (300, 1500)}[shape]
rng = random.Random(7)
aa = "ACDEFGHIKLMNPQRSTVWY"
target = megabytes * 1000 * 1000
pool = "".join(rng.choice(aa) for _ in range(1 << 16)) * 2
with open(path, "w") as out:
    written, gene = 0, 0
    while written < target:
        gene += 1
        n = rng.randint(low, high)
        start = rng.randrange(1 << 16)
        s1 = list(pool[start:start + n])
        s2 = s1[:]
        for _ in range(n // 10):
            s2[rng.randrange(n)] = rng.choice(aa)
        for k in range(0, n, 97):
            s1[k] = "X" if k % 2 else "-"
            s2[k] = "-" if k % 2 == 0 else s2[k]
        text = ""
        for name, seq in ((f">gene{gene} sp. 1\n", s1), (f">gene{gene} sp. 2\n", s2)):
            seq = "".join(seq)
            text += name + "\n".join(seq[i:i + 60] for i in range(0, len(seq), 60)) + "\n"
        out.write(text)
        written += len(text)
PY
}

now() { date +%s.%N; }
seconds() { echo "$2 - $1" | bc -l; }
lesser() { echo "if ($1 < $2) $1 else $2" | bc -l; }
run_tessivar() {
  rm -f "$work/report.txt" "$work/matrix.txt"  # else the dialogue asks to overwrite them
  printf 'big\nreport\nmatrix\nq\n' | "$@" > /dev/null
}

for shape in "${shapes[@]}"; do
  generate "$work/big.txt" "$shape"
  bytes=$(stat -c %s "$work/big.txt")
  cat "$work/big.txt" > /dev/null  # warm the page cache
  best_cat=999999; best_all=999999; best_one=999999
  for run in 1 2 3 4 5; do
    t0=$(now); cat "$work/big.txt" > /dev/null; t1=$(now)
    run_tessivar "$work/Tessivar"; t2=$(now)
    run_tessivar taskset -c 0 "$work/Tessivar"; t3=$(now)
    best_cat=$(lesser "$(seconds "$t0" "$t1")" "$best_cat")
    best_all=$(lesser "$(seconds "$t1" "$t2")" "$best_all")
    best_one=$(lesser "$(seconds "$t2" "$t3")" "$best_one")
  done
  mb=$(echo "$bytes/1000000" | bc -l)
  printf '%s genes, %.1f MB, load average %s\n' "$shape" "$mb" "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf '  cat:                 %.3f s  %8.1f MB/s\n' "$best_cat" "$(echo "$mb/$best_cat" | bc -l)"
  printf '  Tessivar:            %.3f s  %8.1f MB/s  %.2f x cat\n' "$best_all" "$(echo "$mb/$best_all" | bc -l)" \
    "$(echo "$best_all/$best_cat" | bc -l)"
  printf '  Tessivar, one core:  %.3f s  %8.1f MB/s  %.2f x cat\n' "$best_one" "$(echo "$mb/$best_one" | bc -l)" \
    "$(echo "$best_one/$best_cat" | bc -l)"
done
