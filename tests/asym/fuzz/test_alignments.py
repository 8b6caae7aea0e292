"""The seven alignment formats that `asym pairs` reads, mutated."""

import pytest
from fuzzing import ALIGNMENTS, mutated, run_case
from hypothesis import given
from hypothesis import strategies as st


@pytest.mark.parametrize("reader", ALIGNMENTS.values(), ids=ALIGNMENTS)
@given(data=st.data())
def test_mutated(tmp_path_factory, reader, data):
    name, content = data.draw(mutated(reader))
    run_case(reader, tmp_path_factory.mktemp(reader.name), name, content)
