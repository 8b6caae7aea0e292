"""The file formats asym reads and writes: Tessivar's matrix file and the
per-gene counts file."""

import numpy as np
import pytest
from conftest import LETTERS
from scipy import sparse

from asym.errors import AsymError
from asym.formats import counts, matrix_file


def test_the_matrix_writer_writes_what_tessivar_writes_for_every_count(tmp_path, run_program):
    # Counts of six and seven digits fill their field; Tessivar then sets them
    # apart by a blank, which the reader must take and the writer give.
    sites = {("A", "A"): 1_000_000, ("A", "C"): 123_456, ("C", "C"): 100_000, ("D", "E"): 99_999,
             ("W", "Y"): 7}
    sp1 = "".join(a * count for (a, _), count in sites.items())
    sp2 = "".join(b * count for (_, b), count in sites.items())
    lines = "\n".join(f">g {name}\n" + "\n".join(text[i:i + 60] for i in range(0, len(text), 60))
                      for name, text in (("human", sp1), ("mouse", sp2)))
    (tmp_path / "big.txt").write_text(lines + "\n")
    result = run_program("Tessivar", ["big", "report", "matrix", "q"])
    assert result.returncode == 0, result.stdout
    written = (tmp_path / "matrix.txt").read_text()
    matrix = matrix_file.read_matrix(tmp_path / "matrix.txt")
    expected = np.zeros((20, 20), dtype=np.int64)
    for (a, b), count in sites.items():
        expected[LETTERS.index(a), LETTERS.index(b)] = count
    np.testing.assert_array_equal(matrix, expected)
    assert matrix_file.matrix_text(matrix) == written


@pytest.mark.parametrize("row, message", [
    ("     E     1     2", "line 6: expected 20 counts in the row of E, found 2 fields"),
    ("     E" + "     x" * 20, "line 6: the count 'x' in the row of E is not a whole number from 0 to 2147483647"),
    ("     Q" + "     0" * 20, "line 6: expected the row of E, found 'Q'"),
])
def test_a_broken_matrix_row_is_refused_with_its_line(tmp_path, row, message):
    lines = matrix_file.matrix_text(np.ones((20, 20), dtype=np.int64)).splitlines()
    lines[5] = row
    path = tmp_path / "m.txt"
    path.write_text("\n".join(lines) + "\n")
    with pytest.raises(AsymError, match=message):
        matrix_file.read_matrix(path)


def test_per_gene_counts_read_back_as_written(tmp_path):
    cells = np.zeros((3, 400))
    cells[0, [1, 21]] = [5, 2]
    cells[2, 399] = 1_234_567
    path = tmp_path / "c.tsv"
    path.write_text(counts.file_text(sparse.csr_matrix(cells), ["g1", "g2", "g3"]))
    assert path.read_text() == "gene\ta\tb\tn\ng1\tA\tC\t5\ng1\tC\tC\t2\ng3\tY\tY\t1234567\n"
    names, read = counts.read_gene_counts(path)
    # A gene without counts has no row, so it is not read back.
    assert names == ["g1", "g3"]
    np.testing.assert_array_equal(read.toarray(), cells[[0, 2]])


@pytest.mark.parametrize("text, message", [
    ("gene\ta\tb\n", "line 1: expected the header"),
    ("gene\ta\tb\tn\ng1\tA\tB\t1\n", "line 2: expected a gene, two amino-acid letters"),
    ("gene\ta\tb\tn\ng1\tA\tC\t0\n", "line 2: the count '0' is not a number above 0 and at most 2147483647"),
    # Expected counts are real, but a decimal comma is not a number.
    ("gene\ta\tb\tn\ng1\tA\tC\t1,5\n", "line 2: the count '1,5' is not a number above 0 and at most 2147483647"),
    ("gene\ta\tb\tn\n", "holds no gene"),
])
def test_a_broken_counts_file_is_refused_with_its_line(tmp_path, text, message):
    path = tmp_path / "c.tsv"
    path.write_text(text)
    with pytest.raises(AsymError, match=message):
        counts.read_gene_counts(path)
