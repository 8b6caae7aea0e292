"""Tab-separated tables with a header row, as spreadsheets and R read them.

A value that does not exist (an unbounded index, a test not made) is an
empty field, which both read as missing."""

from __future__ import annotations

import math
from collections.abc import Iterable, Sequence
from os import PathLike
from typing import Any

from asym.errors import AsymError, shown
from asym.formats.input_file import read_lines


def number(value: float | None, digits: int = 6) -> str:
    """A real in fixed form with `digits` decimals; empty when it is missing."""
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return ""
    return f"{value:.{digits}f}"


def probability(value: float | None) -> str:
    """A probability to ten significant digits, however small."""
    if value is None or math.isnan(value):
        return ""
    return f"{value:.10g}"


def table(header: Sequence[str], rows: Iterable[Iterable[Any]]) -> str:
    lines = ["\t".join(header)]
    lines.extend("\t".join(str(field) for field in row) for row in rows)
    return "\n".join(lines) + "\n"


def read(path: str | PathLike[str]) -> tuple[list[str], list[dict[str, str]]]:
    """Reads a table written by `table`: (header, rows as dicts), or the
    one-line refusal of a file that is not a table at all."""
    lines = read_lines(path)
    if not lines:
        raise AsymError(f"{shown(path)}: empty")
    header = lines[0].split("\t")
    return header, [dict(zip(header, line.split("\t"))) for line in lines[1:]]


def read_columns(path: str | PathLike[str], columns: Sequence[str]) -> list[dict[str, str]]:
    """The rows of a table of asym that has at least `columns`, or a refusal."""
    header, rows = read(path)
    missing = [column for column in columns if column not in header]
    if missing:
        raise AsymError(f"{path}: not a table of asym (no column {', '.join(missing)})")
    return rows


def significant(value: float | None, digits: int = 8) -> str:
    """A real to `digits` significant digits (a slope of 0.04 keeps them all);
    `inf` or `-inf` for an open limit, empty when missing."""
    if value is None or math.isnan(value):
        return ""
    return f"{value:.{digits}g}"
