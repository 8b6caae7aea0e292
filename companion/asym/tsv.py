"""Tab-separated tables with a header row, as spreadsheets and R read them.

A value that does not exist (an unbounded index, a test not made) is an
empty field, which both read as missing."""

import math


def number(value, digits=6):
    """A real in fixed form with `digits` decimals; empty when it is missing."""
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return ""
    return f"{value:.{digits}f}"


def probability(value):
    """A probability to ten significant digits, however small."""
    if value is None or math.isnan(value):
        return ""
    return f"{value:.10g}"


def table(header, rows):
    lines = ["\t".join(header)]
    lines.extend("\t".join(str(field) for field in row) for row in rows)
    return "\n".join(lines) + "\n"


def read(path):
    """Reads a table written by `table`: (header, rows as dicts)."""
    with open(path, encoding="utf-8") as stream:
        lines = stream.read().splitlines()
    header = lines[0].split("\t")
    return header, [dict(zip(header, line.split("\t"))) for line in lines[1:]]


def significant(value, digits=8):
    """A real to `digits` significant digits (a slope of 0.04 keeps them all);
    `inf` or `-inf` for an open limit, empty when missing."""
    if value is None or math.isnan(value):
        return ""
    return f"{value:.{digits}g}"
