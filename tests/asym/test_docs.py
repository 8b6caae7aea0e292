"""The documentation's pages link to each other, to files of the repository
and to figures by relative paths, and to sections by GitHub's anchors: every
such link must lead somewhere, on the repository's web view and in the
installed copy alike."""

import pathlib
import re
import urllib.parse

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGES = sorted([ROOT / "README.md", ROOT / "CONTRIBUTING.md", ROOT / "bench" / "README.md",
                *(ROOT / "docs").glob("*.md")])

FENCE = re.compile(r"^ *(```|~~~)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
# [text](target) and ![alt](target), the target up to a blank or the closing
# parenthesis, an optional "title" after it.
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
INLINE_CODE = re.compile(r"(`+).*?\1")


def prose_lines(text: str) -> list[tuple[int, str]]:
    """(line number, line) of the page's lines outside fenced code blocks."""
    lines, fenced = [], False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
        elif not fenced:
            lines.append((number, line))
    return lines


def slug(heading: str) -> str:
    """GitHub's anchor of a heading: markup and punctuation other than - and _
    dropped, lower case, each space a hyphen."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = text.replace("`", "").replace("*", "")
    text = re.sub(r"[^\w\- ]", "", text.lower())
    return text.replace(" ", "-")


def anchors(page: pathlib.Path) -> set[str]:
    """Every anchor of a page; a repeated heading gets -1, -2, ... as on GitHub."""
    seen: dict[str, int] = {}
    found = set()
    for _, line in prose_lines(page.read_text(encoding="utf-8")):
        match = HEADING.match(line)
        if not match:
            continue
        base = slug(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")
    return found


def relative_links(page: pathlib.Path) -> list[tuple[int, str]]:
    """(line number, target) of every link and image that is not an address
    on the web or an e-mail."""
    links = []
    for number, line in prose_lines(page.read_text(encoding="utf-8")):
        for match in LINK.finditer(INLINE_CODE.sub("", line)):
            target = match.group(1)
            if target and not re.match(r"[a-z][a-z0-9+.-]*:", target, re.IGNORECASE):
                links.append((number, target))
    return links


def broken(page: pathlib.Path) -> list[str]:
    """Why each relative link of the page leads nowhere."""
    faults = []
    for number, target in relative_links(page):
        path, _, fragment = target.partition("#")
        destination = (page.parent / urllib.parse.unquote(path)).resolve() if path else page
        if not destination.exists():
            faults.append(f"{page.name} line {number}: {target}: no such file")
        elif ROOT not in destination.parents and destination != ROOT:
            faults.append(f"{page.name} line {number}: {target}: outside the repository")
        elif fragment and destination.suffix == ".md" and fragment not in anchors(destination):
            faults.append(f"{page.name} line {number}: {target}: no heading with that anchor")
    return faults


@pytest.mark.parametrize("page", PAGES, ids=lambda page: str(page.relative_to(ROOT)))
def test_every_relative_link_of_the_page_resolves(page):
    assert page.exists()
    assert broken(page) == []


@pytest.mark.parametrize("heading, anchor", [
    ("One command: asym run", "one-command-asym-run"),
    ("Which lineage changed: polarising with an outgroup",
     "which-lineage-changed-polarising-with-an-outgroup"),
    ("Do two gene sets, or two species pairs, differ?", "do-two-gene-sets-or-two-species-pairs-differ"),
    ("Expected counts in `asym fit`", "expected-counts-in-asym-fit"),
    ("The fit: P values and intervals of `asym fit`", "the-fit-p-values-and-intervals-of-asym-fit"),
    ("Beyond one machine: the Snakemake workflow", "beyond-one-machine-the-snakemake-workflow"),
    ("snake_case and kCamelCase", "snake_case-and-kcamelcase"),
])
def test_anchors_follow_githubs_rule(heading, anchor):
    assert slug(heading) == anchor


def test_a_broken_link_a_missing_anchor_and_a_link_out_of_the_tree_are_found(tmp_path, monkeypatch):
    monkeypatch.setattr(f"{__name__}.ROOT", tmp_path)
    (tmp_path / "figure.png").write_bytes(b"")
    (tmp_path / "other.md").write_text("# Other page\n\n## A section, with `code`\n\n## A section, with `code`\n")
    page = tmp_path / "page.md"
    page.write_text(
        "# Page\n\n"
        "![a figure](figure.png) [fine](other.md#a-section-with-code) [again](other.md#a-section-with-code-1)\n"
        "[here](#page) [web](https://example.org/x.md) [mail](mailto:a@b.c)\n"
        "```text\n[in code](nowhere.md)\n```\n"
        "and `[inline](nowhere.md)` too\n"
        "[gone](missing.md) [no anchor](other.md#nothing) [out](../x.md) ![lost](lost.png)\n")
    (tmp_path.parent / "x.md").write_text("outside\n")
    assert broken(page) == [
        "page.md line 9: missing.md: no such file",
        "page.md line 9: other.md#nothing: no heading with that anchor",
        "page.md line 9: ../x.md: outside the repository",
        "page.md line 9: lost.png: no such file",
    ]
