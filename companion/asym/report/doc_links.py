"""Where the documentation explains a warning: the page and anchor of a
heading, found by its text among the documentation beside the package (the
repository's README.md and docs/, or their installed copies), so that a
link follows the heading wherever the pages put it."""

from __future__ import annotations

import functools
import os
import re

import asym

# What each warning of the report links to: the heading that explains it.
SECTIONS = {
    "unidentified": "Identifiability",
    "unbounded": "Reading them",
    "shared_species": "Do the pairs share one set of indices?",
    "sparse_pair": "Do the pairs share one set of indices?",
    "failed": "One command: asym run",
    "failed_pairs": "Many-pairs files",
    "tree_no_fit": "Every branch of a tree in one run",
    "tree_root": "Every branch of a tree in one run",
    "tree_unbounded": "Every branch of a tree in one run",
    "tree_chisq": "Every branch of a tree",
    "tree_unsettled": "Every branch of a tree",
}
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def documentation_folders() -> list[str]:
    """Folders that may hold README.md and docs/: the repository around the
    package (companion/asym), or the installed documentation (the package
    lies in PREFIX/share/PROJECT/asym, the pages in PREFIX/share/doc/PROJECT)."""
    package = os.path.dirname(os.path.abspath(asym.__file__))
    above = os.path.dirname(package)
    return [os.path.dirname(above),
            os.path.join(os.path.dirname(above), "doc", os.path.basename(above))]


def anchor(heading: str) -> str:
    """The anchor a Markdown renderer gives a heading: lower case, code marks
    and punctuation dropped, spaces made hyphens."""
    text = heading.strip().lower().replace("`", "")
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def pages(folder: str) -> list[str]:
    """The Markdown pages of a documentation folder, docs/ first, then the README."""
    found = []
    docs = os.path.join(folder, "docs")
    if os.path.isdir(docs):
        found += [os.path.join(docs, name) for name in sorted(os.listdir(docs))
                  if name.endswith(".md")]
    if os.path.isfile(os.path.join(folder, "README.md")):
        found.append(os.path.join(folder, "README.md"))
    return found


@functools.lru_cache(maxsize=None)
def headings(path: str) -> tuple[str, ...]:
    try:
        with open(path, encoding="utf-8") as stream:
            lines = stream.read().splitlines()
    except (OSError, UnicodeDecodeError):
        return ()
    found = []
    fenced = False
    for line in lines:
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and (match := HEADING.match(line)):
            found.append(match.group(1))
    return tuple(found)


def section_path(key: str) -> tuple[str, str] | None:
    """(absolute path of the page, anchor) of the section that explains
    warning `key`, or None when no page beside the package has it."""
    wanted = SECTIONS[key]
    for folder in documentation_folders():
        for page in pages(folder):
            if wanted in headings(page):
                return page, anchor(wanted)
    return None


def link(key: str, report_folder: str) -> str:
    """A link from a page in `report_folder` to the section explaining
    warning `key`, relative so that it needs no server; empty when the
    documentation is not found."""
    found = section_path(key)
    if found is None:
        return ""
    page, name = found
    relative = os.path.relpath(page, os.path.abspath(report_folder)).replace(os.sep, "/")
    return f"{relative}#{name}"
