#!/usr/bin/python3
"""Splits tests/data/mtCDNApri.phy (PAML's seven primates, the twelve
mitochondrial proteins concatenated in one alignment) into one FASTA file per
protein, at the gene boundaries of tests/data/mt12_human_mouse.fa, whose
human sequences concatenated are exactly the human row of mtCDNApri.phy.

    /usr/bin/python3 tests/data/mt12_primates/split.py
"""

import pathlib

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE.parent


def main():
    lines = (DATA / "mtCDNApri.phy").read_text().splitlines()
    rows = [line.split() for line in lines[1:] if line.strip()]
    species = {name: sequence for name, sequence in rows}
    genes, sequence = [], None
    for line in (DATA / "mt12_human_mouse.fa").read_text().splitlines():
        if line.startswith(">"):
            name = line[1:].split()[0]
            sequence = [] if "H.sapiens" in line else None
            if sequence is not None:
                genes.append((name, sequence))
        elif sequence is not None:
            sequence.append(line.strip())
    assert "".join("".join(parts) for _, parts in genes) == species["human"]
    start = 0
    for name, parts in genes:
        end = start + len("".join(parts))
        text = "".join(f">{species_name}\n{row[start:end]}\n" for species_name, row in species.items())
        (HERE / f"{name}.fasta").write_text(text)
        start = end


if __name__ == "__main__":
    main()
