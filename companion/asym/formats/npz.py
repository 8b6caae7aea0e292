"""NumPy's .npz archive, written so that the same arrays give the same bytes.

np.savez_compressed stamps every member with the time of writing; here each
member carries a fixed date, so that a file written on one machine equals
the same file assembled from the parts of a run spread over several.
"""

from __future__ import annotations

import io
import zipfile
from collections.abc import Mapping

import numpy as np

# The earliest date a zip member can carry.
FIXED_DATE = (1980, 1, 1, 0, 0, 0)


def npz_bytes(arrays: Mapping[str, np.ndarray], level: int = 6) -> bytes:
    """The compressed archive of `arrays` (read back by np.load), by name,
    at zlib's `level` (1 fastest, 9 smallest)."""
    stream = io.BytesIO()
    with zipfile.ZipFile(stream, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for name, value in arrays.items():
            member = io.BytesIO()
            np.lib.format.write_array(member, np.asanyarray(value), allow_pickle=False)
            info = zipfile.ZipInfo(f"{name}.npy", date_time=FIXED_DATE)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            archive.writestr(info, member.getvalue(), compresslevel=level)
    return stream.getvalue()
