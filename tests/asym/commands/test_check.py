"""asym check: reads a pairs file as Tessivar does, and says what would make
the tally wrong."""

import pytest

from asym.formats import matrix_file
from asym.formats.pairs_file import read_pairs
from asym.reports import report_files

# Files that Tessivar reads in surprising ways; asym check must see the same.
TRICKY = {
    "lf": b">g a\nMKVX\n>g b\nMKLX\n",
    "cr": b">g a\rMKV\rWW\r>g b\rMKL\rWY\r",
    "crlf_blank_lines": b">g a\r\nMKV \r\n\r\n>g b\r\nMKL\r\n\r\n  \r\n",
    "marker_mid_line": b">g a\nMKV>g b\nMKL\n>h a\nAC\n>h b\nAD\n",
    "no_first_header": b"MKVLL\n>g a\nACD\n>g b\nACE\n>h a\nKK\n",
    "empty_first_line_lf": b"\n>g a\nMKV\n>g b\nMKV\n",
    "empty_first_line_crlf": b"\r\n>g a\r\nMKV\r\n>g b\r\nMKV\r\n",
    "skipped_characters": b">g a\nmk-V*B1 2LLx\n>g b\nMKAVZ*LLL\n",
    "unequal_lengths": b">g a\nMKVLL\n>g b\nMKV\n>h a\nAC\n>h b\nACDEF\n",
    "empty_sp1_and_lone_sp1": b">g a\n>g b\nMKV\n>h a\nACD\n",
    "long_header": b">" + b"g" * 300 + b" a\nMKV\n>g b\nMRV\n",
    "only_a_header": b">g a\n",
}


def tessivar_tally(run_program, folder, data):
    (folder / "input.txt").write_bytes(data)
    result = run_program("Tessivar", ["input", "report", "matrix", "q"], folder=folder)
    assert result.returncode == 0, result.stdout
    matrix = matrix_file.read_matrix(folder / "matrix.txt")
    return matrix, list(report_files.read_tally_report(folder / "report.txt").totals)


@pytest.mark.parametrize("name", TRICKY)
def test_check_reads_as_tessivar_does(tmp_path, run_program, name):
    matrix, totals = tessivar_tally(run_program, tmp_path, TRICKY[name])
    check = read_pairs(TRICKY[name])
    assert (check.matrix[:20, :20] == matrix).all()
    assert check.composition.sum(axis=1).tolist() == totals


CASES = [
    # name, file, exit status, lines the report must hold
    ("clean", b">g human\nMKVL\nWY\n>g mouse\nMKIL\nWF\n", 0,
     ["1 gene; 6 sites would be tallied", "verdict: safe to tally"]),
    ("gap in one species", b">g human\nMKV-LWY\n>g mouse\nMKVALWF\n", 1,
     ["gene 1 g (line 1): sp. 1 has 6 counted symbols and sp. 2 has 7; out of register from "
      "position 4 (column 4: '-' in sp. 1, 'A' in sp. 2)",
      "verdict: NOT safe: 1 of 1 gene would be tallied out of register or not at all"]),
    ("gaps in each, equal lengths", b">g human\nMK-VLWY\n>g mouse\nMKAVLW-\n", 1,
     ["out of register from position 3 (column 3: '-' in sp. 1, 'A' in sp. 2), although both "
      "hold the same number of counted symbols"]),
    ("three species in one file",
     b">cytb mouse\nMKV\n>cytb human\nMKV\n>cytb rat\nMKV\n>cox1 mouse\nACD\n>cox1 human\nACD\n>cox1 rat\nACD\n", 1,
     ["gene 2 cytb (line 5): the headers name different genes: cytb and cox1",
      "verdict: NOT safe: 1 of 3 genes"]),
    ("three species of one gene", b">cytb mouse\nMKV\n>cytb human\nMKV\n>cytb rat\nMKV\n", 1,
     ["gene 2 cytb (line 5): a sequence of sp. 1 with no sp. 2 after it: nothing tallied"]),
    ("all lower case", b">g human\nmkvl\n>g mouse\nmkil\n", 1,
     ["gene 1 g (line 1): sp. 1 sequence holds no counted symbol (its 4 lower-case letters are "
      "skipped): nothing tallied"]),
    ("lower case in both, same columns", b">g human\nMKvl\n>g mouse\nMKil\n", 0,
     ["note: sp. 1: 2 lower-case letters that Tessivar skips", "verdict: safe to tally (notes on 1 gene)"]),
    ("lower case in one species", b">g human\nMKvl\n>g mouse\nMKIL\n", 1,
     ["out of register from position 3 (column 3: 'v' in sp. 1, 'I' in sp. 2)"]),
    ("empty file", b"", 1, ["the file is empty", "verdict: NOT safe: the file holds no gene"]),
    ("no first header", b"MKV\n>g human\nMKV\n>g mouse\nMKV\n", 1,
     ["does not begin with a '>' header"]),
]


@pytest.mark.parametrize("name, data, status, lines", CASES, ids=[case[0] for case in CASES])
def test_check_report_and_exit_status(tmp_path, run_asym, name, data, status, lines):
    path = tmp_path / "pairs.txt"
    path.write_bytes(data)
    result = run_asym("check", path)
    assert result.returncode == status, result.stdout + result.stderr
    for line in lines:
        assert line in result.stdout


def test_an_unreadable_file_exits_2(tmp_path, run_asym):
    result = run_asym("check", tmp_path / "missing.txt")
    assert result.returncode == 2
    assert result.stderr.strip().endswith("missing.txt: cannot read: No such file or directory")
