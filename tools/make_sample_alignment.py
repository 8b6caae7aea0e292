#!/usr/bin/env python3
"""Writes the small sample alignment shipped with the programs (sample/sample.txt).

Seeded, so the same file comes out every time. Eight genes of a few hundred
aligned sites; sp. 2 derives from sp. 1 by substitutions whose direction is
biased by a hidden index per amino acid, so the fitting program has something
to find. A few sites are X (unidentified) and a few columns are gaps in both
species, which the reader skips without shifting the pairing.

    python3 tools/make_sample_alignment.py > sample/sample.txt
"""
import math
import random

AMINO_ACIDS = "ACDEFGHIKLMNPQRSTVWY"
# Rough vertebrate composition, in the order above.
FREQUENCIES = [7.4, 2.3, 5.3, 6.3, 3.9, 7.4, 2.6, 5.2, 5.7, 9.9,
               2.3, 4.2, 4.7, 3.8, 5.2, 8.1, 6.2, 6.8, 1.3, 3.2]


def main():
    rng = random.Random(20261216)
    hidden_index = {aa: rng.uniform(-1.5, 1.5) for aa in AMINO_ACIDS}
    lines = []
    for gene in range(1, 9):
        length = rng.randint(180, 420)
        sp1 = rng.choices(AMINO_ACIDS, weights=FREQUENCIES, k=length)
        sp2 = []
        for aa in sp1:
            if rng.random() < 0.12:
                # Pick a target, then keep it with the model's probability of
                # going towards it rather than back.
                while True:
                    target = rng.choices(AMINO_ACIDS, weights=FREQUENCIES)[0]
                    if target == aa:
                        continue
                    d = hidden_index[target] - hidden_index[aa]
                    if rng.random() < math.exp(d) / (1.0 + math.exp(d)):
                        break
                sp2.append(target)
            else:
                sp2.append(aa)
        for k in range(length):
            if rng.random() < 0.01:
                sp1[k] = "X"
            if rng.random() < 0.01:
                sp2[k] = "X"
        gaps = set(rng.sample(range(length), 4))
        s1 = "".join("-" + c if k in gaps else c for k, c in enumerate(sp1))
        s2 = "".join("-" + c if k in gaps else c for k, c in enumerate(sp2))
        for name, seq in ((f">gene{gene} sp. 1", s1), (f">gene{gene} sp. 2", s2)):
            lines.append(name)
            lines.extend(seq[i:i + 60] for i in range(0, len(seq), 60))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
