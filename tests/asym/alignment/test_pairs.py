"""asym pairs: every format read, the two rows chosen, the columns filtered,
the three files written; and the round trip through Tessivar."""

import csv
import textwrap

import pytest
from conftest import LETTERS, ROOT

from asym.cli import main
from asym.formats import matrix_file

SAMPLE_ALIGNMENTS = ROOT / "sample" / "alignments"

# One three-species alignment in every format: human and mouse differ by a
# gap in each, so 10 of the 12 columns are kept.
HUMAN, MOUSE, RAT = "MKV-LSTAEXYW", "MKVQL-TSEXFW", "MRVQLSTAE-YW"
KEPT = ("MKVLTAEXYW", "MKVLTSEXFW")

FORMATS = {
    "g.fasta": f">human_1\n{HUMAN[:6]}\n{HUMAN[6:]}\n>mouse_1 a description\n{MOUSE}\n>rat_1\n{RAT}\n",
    "g.aln": "CLUSTAL W (1.83) multiple sequence alignment\n\n"
             f"human_1     {HUMAN[:6]}\nmouse_1     {MOUSE[:6]}\nrat_1       {RAT[:6]}\n\n"
             f"human_1     {HUMAN[6:]}\nmouse_1     {MOUSE[6:]}\nrat_1       {RAT[6:]}\n",
    "strict.phy": f" 3 12\nhuman 1   {HUMAN}\nmouse 1   {MOUSE}\nrat 1     {RAT}\n",
    "relaxed.phy": f" 3 12\nhuman_sapiens_1 {HUMAN}\nmouse_musculus_1 {MOUSE}\nrat_1 {RAT}\n",
    "g.sto": f"# STOCKHOLM 1.0\nhuman_1 {HUMAN}\nmouse_1 {MOUSE}\nrat_1 {RAT}\n//\n",
    "g.nex": textwrap.dedent("""\
        #NEXUS
        begin data;
        dimensions ntax=3 nchar=12;
        format datatype=protein missing=? gap=- matchchar=.;
        matrix
        human_1 MKV-LSTAEXYW
        mouse_1 ...Q.-.S..F.
        rat_1   .R.Q....?-..
        ;
        end;
        """),
    "g.maf": "##maf version=1\n\na score=0\n"
             f"s human_1.chr1 0 11 + 100 {HUMAN}\ns mouse_1.chr1 0 11 + 100 {MOUSE}\n"
             f"s rat_1.chr1 0 11 + 100 {RAT}\n\n",
}


def pairs(tmp_path, *args):
    """Runs `asym pairs` in-process; returns (status, text, genes rows, counts rows)."""
    out = tmp_path / "out" / "p.txt"
    out.parent.mkdir(exist_ok=True)
    status = main(["pairs", "--out", str(out), *map(str, args)])
    if status != 0 or not out.exists():
        return status, None, None, None
    genes = list(csv.DictReader(open(out.with_suffix(".genes.tsv")), delimiter="\t"))
    counts = list(csv.DictReader(open(out.with_suffix(".counts.tsv")), delimiter="\t"))
    return status, out.read_text(), genes, counts


def sequences(text):
    """The residue lines of a pairs text, joined per record."""
    records = text.split(">")[1:]
    return [(record.split("\n", 1)[0], record.split("\n", 1)[1].replace("\n", "")) for record in records]


@pytest.mark.parametrize("name", FORMATS)
def test_every_format_keeps_the_columns_both_species_hold(tmp_path, name):
    path = tmp_path / name
    path.write_text(FORMATS[name])
    status, text, genes, _ = pairs(tmp_path, "--sp1", "^human", "--sp2", "^mouse", path)
    assert status == 0
    (header1, kept1), (header2, kept2) = sequences(text)
    assert (kept1, kept2) == KEPT
    assert header1.split()[0] == header2.split()[0] == path.stem
    assert header1.split()[1].startswith("human") and header2.split()[1].startswith("mouse")
    assert genes[0]["columns"] == "12" and genes[0]["sites"] == "10"
    assert genes[0]["dropped_gap"] == "2" and genes[0]["substitutions"] == "2"


def test_nexus_resolves_matchchar_and_its_declared_symbols(tmp_path):
    path = tmp_path / "g.nex"
    matrix = FORMATS["g.nex"].split("matrix")[1]
    path.write_text(FORMATS["g.nex"].replace("missing=? gap=-", "missing=! gap=~").replace(
        matrix, matrix.replace("-", "~").replace("?", "!")))
    status, text, genes, _ = pairs(tmp_path, "--sp1", "human", "--sp2", "rat", path)
    assert status == 0
    assert [kept for _, kept in sequences(text)] == ["MKVLSTAYW", "MRVLSTAYW"]
    assert (genes[0]["dropped_gap"], genes[0]["dropped_missing"]) == ("2", "1")


def test_every_drop_reason_and_both_lowercase_modes(tmp_path):
    # gap, missing, stop, ambiguous (B), rare (U), other (digit), lower case,
    # and three kept columns, one of them X.
    path = tmp_path / "g.fasta"
    path.write_text(">a\nM-?*BU1kAX\n>b\nMAAAAAAkAX\n")
    expected = {"upper": ("MKAX", dict(gap=1, missing=1, stop=1, ambiguous=1, rare=1, other=1, lowercase=0)),
                "drop": ("MAX", dict(gap=1, missing=1, stop=1, ambiguous=1, rare=1, other=1, lowercase=1))}
    for mode, (kept, dropped) in expected.items():
        status, text, genes, counts = pairs(tmp_path, "--sp1", "a", "--sp2", "b", "--lowercase", mode, path)
        assert status == 0
        assert [residues for _, residues in sequences(text)] == [kept, kept]
        assert {reason: int(genes[0][f"dropped_{reason}"]) for reason in dropped} == dropped
        # X is kept for Tessivar but is none of the twenty: no counts row.
        assert {(row["a"], row["b"]) for row in counts} == {(letter, letter) for letter in kept if letter != "X"}


def test_codon_alignments_are_translated_and_bad_codons_dropped(tmp_path):
    # Codons: ATG ATG | TGA TGG (stop in the standard code, W in the
    # vertebrate mitochondrial one) | GCN GCT | A-G AAG | AGA AGA.
    good = tmp_path / "good.fasta"
    good.write_text(">h\nATGTGAGCNA-GAGA\n>m\nATGTGGGCTAAGAGA\n")
    short = tmp_path / "short.fasta"
    short.write_text(">h\nATGAT\n>m\nATGAT\n")
    status, text, genes, _ = pairs(tmp_path, "--sp1", "h", "--sp2", "m", "--translate", 1, good, short)
    assert status == 0
    assert [kept for _, kept in sequences(text)] == ["MR", "MR"]
    rows = {row["gene"]: row for row in genes}
    assert rows["good"]["columns"] == "5"
    assert [rows["good"][f"dropped_{reason}"] for reason in ("stop", "ambiguous", "gap")] == ["1", "1", "1"]
    assert rows["short"]["status"] == "codon alignment of 5 columns, not a multiple of three"
    status, text, genes, _ = pairs(tmp_path, "--sp1", "h", "--sp2", "m", "--translate", 2, good)
    # Vertebrate mitochondrial: TGA is W, AGA a stop.
    assert [kept for _, kept in sequences(text)] == ["MW", "MW"]
    assert genes[0]["dropped_stop"] == "1"


def test_mask_near_gaps_counts_only_columns_the_two_species_use(tmp_path):
    # Columns 4-5 are an insertion of the third species only (gaps in both
    # human and mouse): they are no gap between the two. Column 8 is a gap in
    # mouse; with K = 2 it also drops columns 6-7 (the insertion skipped)
    # and 9-10.
    path = tmp_path / "g.fasta"
    path.write_text(">human\nACD--EFGHIKLM\n>mouse\nACD--EF-HIKLM\n>rat\nACDWWEFGHIKLM\n")
    status, text, genes, _ = pairs(tmp_path, "--sp1", "human", "--sp2", "mouse", "--mask-near-gaps", 2, path)
    assert status == 0
    assert [kept for _, kept in sequences(text)] == ["ACDKLM", "ACDKLM"]
    assert (genes[0]["dropped_gap"], genes[0]["dropped_near_gap"]) == ("3", "4")


def test_genes_without_exactly_one_record_of_each_species_are_skipped_and_listed(tmp_path, capsys):
    folder = tmp_path / "genes"
    folder.mkdir()
    (folder / "good.fasta").write_text(">human\nMKV\n>mouse\nMKL\n")
    (folder / "no_mouse.fasta").write_text(">human\nMKV\n>rat\nMKL\n")
    (folder / "two_humans.fasta").write_text(">human_a\nMKV\n>human_b\nMKV\n>mouse\nMKL\n")
    (folder / "broken.fasta").write_text(">human\nMKV\n>mouse\nMK\n")
    (folder / "notes.txt").write_text("not an alignment, and not read: no known extension\n")
    status, text, genes, _ = pairs(tmp_path, "--sp1", "human", "--sp2", "mouse", folder)
    assert status == 0
    assert [header.split()[0] for header, _ in sequences(text)] == ["good", "good"]
    assert [row["gene"] for row in genes] == ["broken", "good", "no_mouse", "two_humans"]
    statuses = {row["gene"]: row["status"] for row in genes}
    assert statuses["good"] == "used"
    assert statuses["no_mouse"] == "no sp2 record"
    assert statuses["two_humans"] == "several sp1 records: human_a, human_b"
    assert statuses["broken"] == ("unreadable: not a readable fasta alignment: its sequences differ "
                                  "in length, so it is no alignment (align them first)")
    captured = capsys.readouterr()
    assert "genes read: 4 from 4 files; used: 1; skipped: 3" in captured.out
    assert "skipped no_mouse" in captured.out
    assert [line for line in captured.err.splitlines() if "broken.fasta" in line]


def test_files_of_several_alignments_and_files_of_one_name_give_distinct_genes(tmp_path):
    two = tmp_path / "two.phy"
    two.write_text(f" 2 12\nhuman_1   {HUMAN}\nmouse_1   {MOUSE}\n 2 4\nhuman_2   MKVL\nmouse_2   MRVL\n")
    (tmp_path / "other").mkdir()
    again = tmp_path / "other" / "two_2.fasta"
    again.write_text(">human\nACDE\n>mouse\nACDE\n")
    status, text, genes, _ = pairs(tmp_path, "--sp1", "human", "--sp2", "mouse", two, again)
    assert status == 0
    assert [(row["gene"], row["sites"]) for row in genes] == [("two_1", "10"), ("two_2", "4"), ("two_2_2", "4")]
    assert len(set(header.split()[0] for header, _ in sequences(text))) == 3


@pytest.mark.parametrize("args, message", [
    (["--sp1", "human", "--sp2", "cow"], "--sp2 'cow' matched no record ID in "),
    (["--sp1", "human", "--sp2", "("], "is not a regular expression"),
    (["--sp1", "human", "--sp2", "mouse", "--translate", 99], "no such NCBI genetic code"),
])
def test_run_errors_leave_no_output(tmp_path, capsys, args, message):
    path = tmp_path / "g.fasta"
    path.write_text(FORMATS["g.fasta"])
    status, text, _, _ = pairs(tmp_path, *args, path)
    assert status == 2 and text is None
    assert message in capsys.readouterr().err
    assert list((tmp_path / "out").iterdir()) == []


REFUSALS = [
    # name, arguments of `asym pairs` ({tmp} is the test's folder), what standard error says
    ("no input", ["--sp1", "a", "--sp2", "b", "--out", "{tmp}/p.txt", "{tmp}/empty"],
     "no alignment files"),
    ("unwritable output", ["--sp1", "human", "--sp2", "mouse", "--out", "{tmp}/missing/p.txt",
                           "{tmp}/g.fasta"], "{tmp}/missing/p.txt: cannot write"),
    ("missing input", ["--sp1", "a", "--sp2", "b", "--out", "{tmp}/p.txt", "{tmp}/nowhere.fasta"],
     "nowhere.fasta: no such file or folder"),
    ("output is an input", ["--format", "fasta", "--sp1", "human", "--sp2", "mouse",
                            "--out", "{tmp}/g.txt", "{tmp}/g.txt"], "input of the run"),
]


@pytest.mark.parametrize("name, args, message", REFUSALS, ids=[case[0] for case in REFUSALS])
def test_refused_runs_write_nothing(tmp_path, run_asym, name, args, message):
    (tmp_path / "empty").mkdir()
    for input_name in ("g.fasta", "g.txt"):
        (tmp_path / input_name).write_text(FORMATS["g.fasta"])
    result = run_asym("pairs", *[arg.format(tmp=tmp_path) for arg in args])
    assert result.returncode == 2 and message.format(tmp=tmp_path) in result.stderr
    assert sorted(path.name for path in tmp_path.iterdir()) == ["empty", "g.fasta", "g.txt"]
    assert (tmp_path / "g.txt").read_text() == FORMATS["g.fasta"]


def test_round_trip_through_tessivar_equals_the_summed_counts(tmp_path, run_asym, run_program):
    out = tmp_path / "pairs.txt"
    result = run_asym("pairs", "--sp1", "^human", "--sp2", "^mouse", "--out", out, SAMPLE_ALIGNMENTS)
    assert result.returncode == 0, result.stderr
    assert run_asym("check", out).returncode == 0
    tally = run_program("Tessivar", ["pairs", "report", "matrix", "q"], folder=tmp_path)
    assert tally.returncode == 0, tally.stdout
    summed = {}
    for row in csv.DictReader(open(tmp_path / "pairs.counts.tsv"), delimiter="\t"):
        assert int(row["n"]) > 0
        summed[row["a"], row["b"]] = summed.get((row["a"], row["b"]), 0) + int(row["n"])
    matrix = matrix_file.read_matrix(tmp_path / "matrix.txt")
    assert {(LETTERS[a], LETTERS[b]): int(matrix[a, b])
            for a, b in zip(*matrix.nonzero())} == summed
    assert sum(summed.values()) > 300
