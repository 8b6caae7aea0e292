"""Every reader given what is not a regular file (a FIFO, which would block
a reader for ever, /dev/zero, which never ends, a folder) refuses it in one
line; a file name that is not UTF-8 is read like any other."""

import os

import pytest
from fuzzing import ALIGNMENTS, READERS, run_case

from asym.errors import shown


def fifo(folder, name):
    os.mkfifo(folder / name)


def zero(folder, name):
    (folder / name).symlink_to("/dev/zero")


def folder(folder, name):
    (folder / name).mkdir()


@pytest.mark.parametrize("make", [fifo, zero, folder])
@pytest.mark.parametrize("name", READERS)
def test_what_is_not_a_regular_file_is_refused(tmp_path, name, make):
    reader = READERS[name]
    place = tmp_path / "case"
    place.mkdir()
    target = place / reader.seeds[0].name
    make(place, target.name)
    status, err = run_case(reader, place, target.name, path=str(target))
    # A folder is an input of `asym pairs`: the alignment files it holds.
    expected = "no alignment files" if make is folder and name in ALIGNMENTS \
        else "not a regular file"
    assert status == 2 and expected in err


@pytest.mark.parametrize("name", READERS)
def test_a_file_name_that_is_not_utf8_is_read(tmp_path, name):
    reader = READERS[name]
    seed = reader.seeds[0]
    file_name = os.fsdecode(b"caf\xe9-" + os.fsencode(seed.name))
    status, _ = run_case(reader, tmp_path / "case", file_name, seed.read_bytes())
    assert status in reader.success


@pytest.mark.parametrize("make, expected", [(fifo, "a FIFO (named pipe)"), (zero, "a character device")])
def test_the_launcher_refuses_a_fifo_and_a_device(tmp_path, run_asym, make, expected):
    make(tmp_path, "g.fasta")
    done = run_asym("pairs", tmp_path / "g.fasta", "--sp1", "a", "--sp2", "b",
                    "--out", tmp_path / "p.txt")
    assert done.returncode == 2
    assert done.stderr == (f"asym pairs: error: {tmp_path / 'g.fasta'}: not a regular file but "
                           f"{expected}; nothing was written\n")
    assert sorted(os.listdir(tmp_path)) == ["g.fasta"]


def test_the_launcher_writes_what_a_name_that_is_not_utf8_gives(tmp_path, bin_dir):
    import subprocess

    seed = READERS["fasta"].seeds[0]
    name = os.fsencode(tmp_path) + b"/caf\xe9.fasta"
    with open(name, "wb") as stream:
        stream.write(seed.read_bytes())
    done = subprocess.run([bin_dir / "asym", "pairs", name, "--sp1", "^human", "--sp2", "^mouse",
                           "--out", tmp_path / "p.txt"], capture_output=True, timeout=600)
    assert done.returncode == 0, done.stderr
    escaped = shown(os.fsdecode(name))
    assert escaped.endswith("caf\\xe9.fasta")
    assert escaped in (tmp_path / "p.genes.tsv").read_text()
    assert (tmp_path / "p.txt").read_text().startswith(">caf\\xe9 human")

