"""asym pairs in bounded memory: a long gene filtered block of columns by
block, and FASTA read in pieces, give the very files of the whole-gene way;
FASTA is read as Biopython reads it."""

import pytest
from Bio.SeqIO.FastaIO import SimpleFastaParser
from conftest import DATA, ROOT

from asym.alignment import alignments, columns, pairing
from asym.cli import main
from asym.formats import counts

SAMPLE_ALIGNMENTS = ROOT / "sample" / "alignments"
OUTPUTS = ("p.txt", "p.genes.tsv", "p.counts.tsv")


def pairs_files(folder, args):
    folder.mkdir()
    assert main(["pairs", *map(str, args), "--out", str(folder / "p.txt")]) == 0
    return {name: (folder / name).read_bytes() for name in OUTPUTS}


@pytest.mark.parametrize("args", [
    [DATA / "mt12_mammals", "--translate", "2", "--sp1", "sapiens", "--sp2", "mouse"],
    [DATA / "mt12_mammals", "--translate", "2", "--sp1", "sapiens", "--sp2", "platypus",
     "--mask-near-gaps", "3"],
    [SAMPLE_ALIGNMENTS, "--sp1", "^human", "--sp2", "^chicken", "--lowercase", "drop",
     "--mask-near-gaps", "2"],
])
@pytest.mark.parametrize("block", [1, 7, 50])
def test_long_genes_in_blocks_give_the_files_of_whole_genes(tmp_path, monkeypatch, capsys,
                                                            args, block):
    whole = pairs_files(tmp_path / "whole", args)
    # Every gene longer than a block; every count's text made for itself.
    monkeypatch.setattr(columns, "BLOCK_COLUMNS", block)
    monkeypatch.setattr(pairing, "BLOCK_COLUMNS", block)
    monkeypatch.setattr(counts, "LARGEST_LISTED", 2)
    in_blocks = pairs_files(tmp_path / "blocks", args)
    for name in OUTPUTS:
        assert in_blocks[name] == whole[name], name
    printed = capsys.readouterr().out.split("\n")
    # The summaries agree too, but for the folder named in the last line.
    half = len(printed) // 2
    assert printed[:half - 1] == printed[half:-2]


FASTA_TEXTS = [
    ">a one\nMKV-L\nSTAE\n>b\nMKVQL\nSTSE\n",
    "notes before\n\n>a\r\nMK V\r\nL \r\n>b  \r\nMKVL\r\n",
    ">a\rMK\rVL\r>b\rMKVL",
    ">a\n\n  \nMK\tV L\t\n>\nMKV\tL\x0c\n>c\n",
    ">a\nMK\u00a0\nVL\n>b\nMKVL\n",
    "",
    "no record at all\n",
]


@pytest.mark.parametrize("piece", [3, 1 << 22], ids=["in pieces", "whole"])
@pytest.mark.parametrize("text", FASTA_TEXTS)
def test_fasta_read_as_biopythons_parser_reads_it(tmp_path, monkeypatch, text, piece):
    path = tmp_path / "g.fasta"
    path.write_bytes(text.encode())
    with open(path) as stream:
        expected = [(title.split(None, 1)[0] if title.split() else "", sequence.encode())
                    for title, sequence in SimpleFastaParser(stream)]
    monkeypatch.setattr(alignments, "FASTA_PIECE", piece)
    try:
        blocks = alignments._fasta_rows(str(path))
    except ValueError:
        assert len({len(sequence) for _, sequence in expected}) > 1
        return
    assert [pair for ids, rows in blocks for pair in zip(ids, rows)] == expected
