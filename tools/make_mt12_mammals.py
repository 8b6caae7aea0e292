#!/usr/bin/python3
"""Writes tests/data/mt12_mammals/: the 12 H-strand mitochondrial protein-coding
genes of 20 mammals as codon alignments, one FASTA file per gene.

The source is the codon alignment mtCDNAmam.nuc among the examples of Debian's
paml-doc (Cao et al. 1998, J. Mol. Evol.; the genes concatenated, their
lengths in codons on the file's last line). Each species keeps the name the
file gives it, blanks made underscores, so that it is one record ID.

    /usr/bin/python3 tools/make_mt12_mammals.py [SOURCE.nuc [FOLDER]]
"""

import os
import sys

SOURCE = "/usr/share/doc/paml/examples/mtCDNA/mtCDNAmam.nuc"
FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "mt12_mammals")
GENES = ("atp6", "atp8", "cox1", "cox2", "cox3", "cytb", "nd1", "nd2", "nd3", "nd4", "nd4l", "nd5")
CODONS = (192, 34, 503, 215, 259, 377, 315, 316, 102, 433, 95, 490)


def read_species(path):
    with open(path, encoding="ascii") as stream:
        lines = [line.strip() for line in stream]
    count, columns = (int(word) for word in lines[0].split()[:2])
    species, rows, at = [], [], 1
    for _ in range(count):
        while not lines[at]:
            at += 1
        name = lines[at].split(".", 1)[1].strip().replace(" ", "_")
        at += 1
        row = ""
        while len(row) < columns:
            row += lines[at].replace(" ", "")
            at += 1
        species.append(name)
        rows.append(row)
    return species, rows


def main(argv):
    source = argv[1] if len(argv) > 1 else SOURCE
    folder = argv[2] if len(argv) > 2 else FOLDER
    species, rows = read_species(source)
    assert sum(CODONS) * 3 == len(rows[0])
    os.makedirs(folder, exist_ok=True)
    start = 0
    for gene, codons in zip(GENES, CODONS):
        end = start + 3 * codons
        with open(os.path.join(folder, f"{gene}.fasta"), "w", encoding="ascii") as stream:
            for name, row in zip(species, rows):
                piece = row[start:end]
                stream.write(f">{name}\n")
                stream.writelines(piece[i:i + 60] + "\n" for i in range(0, len(piece), 60))
        start = end


if __name__ == "__main__":
    main(sys.argv)
