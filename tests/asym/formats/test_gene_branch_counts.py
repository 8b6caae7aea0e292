"""gene_branch_counts.npz read one branch at a time (FILE.npz:BRANCH), and
its refusals: one line naming the file."""

import io
import os

import numpy as np
import pytest

from asym.errors import AsymError
from asym.formats import gene_branch_counts


def stored(**changes):
    arrays = dict(genes=np.array(["g1", "g2", "g3"]), branches=np.array(["rat", "n1"]),
                  gene=np.array([0, 0, 2, 1], dtype=np.uint32),
                  branch=np.array([0, 0, 0, 1], dtype=np.uint16),
                  cell=np.array([1, 20, 399, 5], dtype=np.uint16),
                  n_millionths=np.array([500000, 2000000, 1, 3000000], dtype=np.uint32))
    arrays.update(changes)
    for name in [name for name, value in arrays.items() if value is None]:
        del arrays[name]
    stream = io.BytesIO()
    np.savez_compressed(stream, **arrays)
    return stream.getvalue()


# The counts in millionths, and as earlier versions wrote them: the counts themselves in n.
@pytest.mark.parametrize("content", [
    stored(),
    stored(n_millionths=None, n=np.array([0.5, 2.0, 1e-6, 3.0]))])
def test_a_branch_reads_as_its_genes_with_counts(tmp_path, content):
    path = tmp_path / "gene_branch_counts.npz"
    path.write_bytes(content)
    genes, matrix = gene_branch_counts.read_source(f"{path}:rat")
    # g2 has no count on rat: left out, as the branch's counts table leaves it out.
    assert genes == ["g1", "g3"]
    dense = matrix.toarray()
    assert dense.shape == (2, 400) and dense[0, 1] == 0.5 and dense[0, 20] == 2.0
    assert dense[1, 399] == 1e-6 and dense.sum() == pytest.approx(2.500001)


@pytest.mark.parametrize("source, content, message", [
    ("x.npz:mouse", stored(), "no branch mouse; the file holds rat, n1"),
    ("x.npz", stored(), "name the branch as"),
    ("x.npz:rat", stored(n_millionths=None), "no array n_millionths"),
    ("x.npz:rat", stored(n_millionths=np.array([5, 0, 1, 3])), "not a positive integer"),
    ("x.npz:rat", stored(n_millionths=np.array([0.5, 2.0, 1.0, 3.0])), "not a positive integer"),
    ("x.npz:rat", stored(n_millionths=None, n=np.array([0.5, -2.0, 1.0, 3.0])),
     "not a positive finite number"),
    ("x.npz:rat", stored(n_millionths=None, n=np.array([0.5, np.nan, 1.0, 3.0])),
     "not a positive finite number"),
    ("x.npz:rat", stored(cell=np.array([1, 400, 3, 5])), "outside the file's lists"),
    ("x.npz:rat", stored(gene=np.array([0, 3, 1, 1])), "outside the file's lists"),
    ("x.npz:rat", stored(gene=np.array([0, 1])), "differ in length"),
    ("x.npz:rat", b"gene\ta\tb\tn\n", "not a NumPy .npz file"),
    ("missing.npz:rat", None, "cannot read"),
    ("pipe.npz:rat", "fifo", "not a regular file"),
])
def test_a_bad_file_is_refused_in_one_line(tmp_path, source, content, message):
    path, branch = source.split(":") if ":" in source else (source, None)
    if content == "fifo":
        os.mkfifo(tmp_path / path)
    elif content is not None:
        (tmp_path / path).write_bytes(content)
    full = str(tmp_path / path) + (f":{branch}" if branch else "")
    with pytest.raises(AsymError, match=message) as refused:
        gene_branch_counts.read_source(full)
    assert str(tmp_path / path) in str(refused.value) and "\n" not in str(refused.value)
    assert refused.value.status == 2


def test_other_sources_are_the_counts_table(tmp_path):
    path = tmp_path / "pair.counts.tsv"
    path.write_text("gene\ta\tb\tn\ng1\tA\tC\t2\n")
    genes, matrix = gene_branch_counts.read_source(str(path))
    assert genes == ["g1"] and matrix.toarray()[0, 1] == 2
    assert gene_branch_counts.split_source("a:b/c.counts.tsv") == ("a:b/c.counts.tsv", None)
