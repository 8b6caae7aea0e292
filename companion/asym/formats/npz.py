"""NumPy's .npz archive, written so that the same arrays give the same bytes.

np.savez_compressed stamps every member with the time of writing; here each
member carries a fixed date, so that a file written on one machine equals
the same file assembled from the parts of a run spread over several.
An archive too large to hold is made piece by piece (npz_pieces): each
member from its values in parts, the bytes given out as they are made.
"""

from __future__ import annotations

import io
import zipfile
from collections.abc import Callable, Iterable, Iterator, Mapping
from dataclasses import dataclass
from typing import IO, Any, cast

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


@dataclass
class Member:
    """A one-dimensional array of `length` values of `dtype`, made in parts:
    `parts()` gives them in order."""

    name: str
    dtype: np.dtype
    length: int
    parts: Callable[[], Iterable[np.ndarray]]


class _Sink(io.RawIOBase):
    """Where the archive is written: it keeps the bytes until they are taken
    and cannot seek, so the zip writer puts each member's sizes after it."""

    def __init__(self) -> None:
        super().__init__()
        self.pieces: list[bytes] = []
        self.written = 0

    def writable(self) -> bool:
        return True

    def write(self, data: Any) -> int:
        piece = bytes(data)
        self.pieces.append(piece)
        self.written += len(piece)
        return len(piece)

    def tell(self) -> int:
        return self.written

    def taken(self) -> list[bytes]:
        pieces, self.pieces = self.pieces, []
        return pieces


def npz_pieces(members: Iterable[Member], level: int = 6) -> Iterator[bytes]:
    """The bytes of the compressed archive of `members` (read back by
    np.load, each a one-dimensional array), piece by piece: what is held at
    once is one part of one member and its compressed bytes."""
    sink = _Sink()
    with zipfile.ZipFile(cast(IO[bytes], sink), "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for member in members:
            header = io.BytesIO()
            np.lib.format.write_array_header_1_0(header, {
                "descr": np.lib.format.dtype_to_descr(np.dtype(member.dtype)),
                "fortran_order": False, "shape": (member.length,)})
            info = zipfile.ZipInfo(f"{member.name}.npy", date_time=FIXED_DATE)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            # The size decides whether the member needs zip64's fields.
            info.file_size = header.tell() + member.length * np.dtype(member.dtype).itemsize
            # ZipFile.open takes the level from the member alone.
            setattr(info, "_compresslevel", level)
            written = 0
            with archive.open(info, "w") as stream:
                stream.write(header.getvalue())
                for part in member.parts():
                    values = np.ascontiguousarray(part, dtype=member.dtype)
                    written += values.size
                    stream.write(values.tobytes())
                    yield from sink.taken()
            if written != member.length:
                raise ValueError(f"{member.name}: {written} values made, {member.length} "
                                 "announced")
    yield from sink.taken()
