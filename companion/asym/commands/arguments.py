"""What the commands share in declaring their options: checks of option
values that argparse makes while it parses, so that a bad value is refused
with the usage line before any work starts, and the options of a step that
`asym run` hands on."""

from __future__ import annotations

import argparse
from collections.abc import Callable, Mapping
from typing import Any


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


class StepOptions:
    """Adds a step command's options to a parser or an argument group.

    The command adds them to its own parser as they are; `asym run` adds the
    same options to its parser with `prefix` on their destinations, so that
    two steps' options live side by side, under another flag where
    `renamed` says so (two steps may share a flag), and hands each value on
    under the step's own flag, as listed in `added`."""

    def __init__(self, group: argparse.ArgumentParser | argparse._ArgumentGroup, prefix: str = "",
                 renamed: Mapping[str, str] | None = None) -> None:
        self.group = group
        self.prefix = prefix
        self.renamed = dict(renamed or {})
        self.added: list[tuple[str, argparse.Action]] = []

    def add(self, flag: str, **options: Any) -> None:
        dest = self.prefix + flag.lstrip("-").replace("-", "_")
        action = self.group.add_argument(self.renamed.get(flag, flag), dest=dest, **options)
        self.added.append((flag, action))
