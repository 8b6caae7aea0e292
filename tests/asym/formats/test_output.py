import os

import pytest

from asym.errors import AsymError
from asym.formats.output import BytePieces, write_texts


def test_outputs_are_written_whole_and_never_over_an_input(tmp_path):
    source = tmp_path / "in.txt"
    source.write_text("input\n")
    target = tmp_path / "out.txt"
    # Bytes (a figure) go out as they are, their line ends untouched.
    write_texts({target: "result\n", tmp_path / "pieces.txt": ["a\n", "b\n"],
                 tmp_path / "figure.png": b"\x89PNG\r\n\x1a\n",
                 tmp_path / "archive.npz": BytePieces(iter([b"PK\r\n", b"\x00"]))},
                inputs=[source])
    assert target.read_text() == "result\n"
    assert (tmp_path / "pieces.txt").read_text() == "a\nb\n"
    assert (tmp_path / "figure.png").read_bytes() == b"\x89PNG\r\n\x1a\n"
    assert (tmp_path / "archive.npz").read_bytes() == b"PK\r\n\x00"
    mask = os.umask(0)
    os.umask(mask)
    assert target.stat().st_mode & 0o777 == 0o666 & ~mask
    with pytest.raises(AsymError, match="input of the run"):
        write_texts({tmp_path / "out2.txt": "x", source: "clobber"}, inputs=[source])
    assert source.read_text() == "input\n"
    assert not (tmp_path / "out2.txt").exists()


def test_a_failed_write_leaves_nothing_behind(tmp_path):
    target = tmp_path / "out.txt"
    with pytest.raises(AsymError, match="cannot write"):
        write_texts({target: "result\n", tmp_path / "missing" / "x.txt": "y"})
    assert sorted(os.listdir(tmp_path)) == []
