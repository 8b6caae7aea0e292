"""Checks of option values that argparse makes while it parses, so that a
bad value is refused with the usage line before any work starts."""

import argparse
from collections.abc import Callable


def non_negative(what: str) -> Callable[[str], int]:
    """A type function for a whole number of 0 or more; `what` names it in
    the refusal ("a whole number of columns")."""

    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            value = -1
        if value < 0:
            raise argparse.ArgumentTypeError(f"{text!r} is not {what} (0 or more)")
        return value

    return parse
