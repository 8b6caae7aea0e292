"""The companion's own tables read back: per-gene counts (whole and real),
pairs tables of `asym run --pairs` and property scales of `asym fit
--property`, mutated."""

import pytest
from fuzzing import READERS, mutated, run_case
from hypothesis import given
from hypothesis import strategies as st

TABLES = ["whole_counts", "real_counts", "pairs_table", "property"]


@pytest.mark.parametrize("name", TABLES)
@given(data=st.data())
def test_mutated(tmp_path_factory, name, data):
    reader = READERS[name]
    file_name, content = data.draw(mutated(reader))
    run_case(reader, tmp_path_factory.mktemp(name), file_name, content)
