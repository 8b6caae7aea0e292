#!/usr/bin/env bash
# Throughput of Tessivar's reading and tallying on a large generated
# alignment, next to the time `cat` needs to read the same file.
#   bash bench/tessivar_throughput.sh [megabytes]      (default 100)
# Needs a release build in build/ (bash tools/test.sh or tools/run.sh makes one),
# or in the folder BUILD_DIR names.
set -euo pipefail
cd "$(dirname "$0")/.."
megabytes=${1:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Genes of 300 to 1500 sites, 60 residues a line, about 10% substituted,
# a few gaps and X: the shape of a whole-proteome alignment.
python3 - "$work/big.txt" "$megabytes" <<'PY'
import random, sys
path, megabytes = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
aa = "ACDEFGHIKLMNPQRSTVWY"
target = megabytes * 1000 * 1000
pool = "".join(rng.choice(aa) for _ in range(1 << 16)) * 2
with open(path, "w") as out:
    written, gene = 0, 0
    while written < target:
        gene += 1
        n = rng.randint(300, 1500)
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

ln -s "$PWD/${BUILD_DIR:-build}/bin/Tessivar" "$work/Tessivar"
bytes=$(stat -c %s "$work/big.txt")
cat "$work/big.txt" > /dev/null  # warm the page cache for both

now() { date +%s.%N; }
best_cat=999999; best_tessivar=999999
for run in 1 2 3; do
  rm -f "$work/report.txt" "$work/matrix.txt"  # else the dialogue asks to overwrite them
  t0=$(now); cat "$work/big.txt" > /dev/null; t1=$(now)
  printf 'big\nreport\nmatrix\nq\n' | "$work/Tessivar" > /dev/null; t2=$(now)
  best_cat=$(echo "c=$t1-$t0; if (c < $best_cat) c else $best_cat" | bc -l)
  best_tessivar=$(echo "t=$t2-$t1; if (t < $best_tessivar) t else $best_tessivar" | bc -l)
done
mb=$(echo "$bytes/1000000" | bc -l)
printf 'file: %.1f MB\n' "$mb"
printf 'cat:      %.3f s  %8.1f MB/s\n' "$best_cat" "$(echo "$mb/$best_cat" | bc -l)"
printf 'Tessivar: %.3f s  %8.1f MB/s\n' "$best_tessivar" "$(echo "$mb/$best_tessivar" | bc -l)"
printf 'Tessivar / cat time: %.2f\n' "$(echo "$best_tessivar/$best_cat" | bc -l)"
