"""The programs' files as the companion reads them: Tessivar's pairs file
(`asym check`), its matrix file (`asym fit`), its tally report and
Molbrint's fitting report (`asym tables`), mutated."""

import pytest
from fuzzing import READERS, mutated, run_case
from hypothesis import given
from hypothesis import strategies as st

FILES = ["pairs_file", "matrix", "tally_report", "fit_report"]


@pytest.mark.parametrize("name", FILES)
@given(data=st.data())
def test_mutated(tmp_path_factory, name, data):
    reader = READERS[name]
    file_name, content = data.draw(mutated(reader))
    run_case(reader, tmp_path_factory.mktemp(name), file_name, content)
