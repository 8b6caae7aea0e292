"""Inputs that once failed, replayed: the files in regressions/<reader>/
(the defects the readers were fixed for, and what tools/fuzz.sh keeps), and
the lines too long to keep as files, made here. A file whose name begins
with "refused-" must be refused; any other must pass the checks of a case."""

import pytest
from fuzzing import READERS, REGRESSIONS, run_case

CASES = sorted(path for path in REGRESSIONS.glob("*/*") if path.is_file())


@pytest.mark.parametrize("path", CASES, ids=[f"{path.parent.name}/{path.name}" for path in CASES])
def test_a_kept_input_passes(tmp_path, path):
    reader = READERS[path.parent.name]
    status, _ = run_case(reader, tmp_path / "case", path.name, path.read_bytes())
    if path.name.startswith("refused-"):
        assert status == 2


def with_line(reader, number, line):
    """The reader's first seed with `line` in place of line `number` (from 1)."""
    lines = reader.seeds[0].read_bytes().split(b"\n")
    lines[number - 1] = line
    return b"\n".join(lines)


# Lines beyond the csv module's field limit (131072), and a line of a
# megabyte whose refusal must not quote it whole.
LONG = [("whole_counts", 3, b"g" * 200000 + b"\tA\tC\t1", "line 3: 200006 characters"),
        ("property", 4, b"C\t" + b"1" * 200000, "line 4: 200002 characters"),
        ("pairs_table", 2, b"^human\t" + b"x" * 200000, "line 2: 200007 characters"),
        ("matrix", 4, b"     C" + b" 7" * 500000, "line 4: 1000006 characters"),
        ("tally_report", 1, b"A" * 1000000, "line 1: 1000000 characters"),
        ("fit_report", 2, b"Replicate" + b" " * 1000000 + b"x", "line 2: 1000010 characters"),
        ("matrix", 4, b"     C" + b" 7" * 60000, "line 4: expected 20 counts"),
        # Bio.Nexus read a line in time quadratic in its length: minutes.
        ("nexus", 8, b"9" * 300000 + b" ACDEF", "not a readable nexus alignment")]


@pytest.mark.parametrize("name, number, line, expected", LONG, ids=[f"{case[0]}-{len(case[2])}" for case in LONG])
def test_a_long_line_is_refused_in_a_short_line(tmp_path, name, number, line, expected):
    reader = READERS[name]
    status, err = run_case(reader, tmp_path / "case", reader.seeds[0].name,
                           with_line(reader, number, line))
    assert status == 2 and expected in err


def test_a_nexus_alignment_of_long_lines_is_read_in_linear_time(tmp_path):
    rows = [b"human_1 " + b"ACDEFGHIKL" * 30000, b"mouse_1 " + b"ACDEFGHIKM" * 30000]
    text = b"#NEXUS\nbegin data;\ndimensions ntax=2 nchar=300000;\n" \
        b"format datatype=protein missing=? gap=-;\nmatrix\n" + b"\n".join(rows) + b"\n;\nend;\n"
    status, err = run_case(READERS["nexus"], tmp_path / "case", "long.nex", text)
    assert status == 0 and err == ""
