"""The report of a run, opened in headless Chromium: every section, figure
and table on the rendered page, the warnings where they belong and nowhere
else, the script run without error, nothing fetched from outside the file,
and the links to the documentation resolving. A screenshot of each page is
kept under pytest's temporary folder (report-screenshots/) to look at.

Without chromium the browser tests are skipped; .ci/run installs it."""

import html.parser
import os
import pathlib
import re
import shutil
import subprocess
import urllib.parse

import pytest

from asym.report import doc_links, gather, render, tree_page
from conftest import DATA, ROOT

MAMMALS = DATA / "mt12_mammals"
MAMMALS_TREE = DATA / "tree" / "mt12_mammals.nwk"
SIX = ("H.sapiens", "chimpanzee", "cow", "rat", "mouse", "platypus")
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
FAST = ("--null-samples", "19", "--compare-samples", "19")
PAIR_SECTIONS = ["warnings", "question", "read", "figures", "tests", "indices", "run", "files"]
PAIRS_SECTIONS = ["warnings", "question", "pairs", "figures", "tests", "run", "files"]
needs_chromium = pytest.mark.skipif(CHROMIUM is None, reason="chromium is not installed "
                                    "(Debian package chromium; .ci/run installs it)")


class Page(html.parser.HTMLParser):
    """What a test reads from a page: its elements with their attributes,
    the headings in order, and the warnings' kinds."""

    def __init__(self, text):
        super().__init__()
        self.elements = []
        self.headings = []
        self.warnings = []
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        self.elements.append((tag, attributes))
        if re.fullmatch(r"h[1-6]", tag):
            self.headings.append(int(tag[1]))
        if tag == "li" and "warning" in attributes.get("class", "").split():
            self.warnings.append(attributes["data-kind"])

    def ids(self, tag):
        return [attributes.get("id") for name, attributes in self.elements if name == tag]

    def attribute(self, tag, name):
        return [attributes[name] for element, attributes in self.elements
                if element == tag and name in attributes]


@pytest.fixture(scope="module")
def runs(bin_dir, tmp_path_factory):
    """The folders of a one-pair run, a three-species --all-pairs run, a run
    of two pairs of which one fails, a one-pair run that fails, a pair
    with an outgroup (a fit per lineage), and a tree of six species."""
    base = tmp_path_factory.mktemp("report-runs")
    table = base / "pairs.tsv"
    table.write_text("sp1\tsp2\tname\nsapiens\tmouse\tfine\nsapiens\tyeti\tnobody\n")
    commands = {
        "one_pair": ["--sp1", "sapiens", "--sp2", "mouse", "--null-samples", "19"],
        "three": ["--all-pairs", "--species", "H.sapiens", "chimpanzee", "mouse", "--no-plots",
                  *FAST],
        "failing": ["--pairs", table, "--no-plots", *FAST],
        "failed_pair": ["--sp1", "sapiens", "--sp2", "yeti"],
        "outgroup": ["--sp1", "sapiens", "--sp2", "chimpanzee", "--outgroup", "gorilla",
                     "--no-plots", "--null-samples", "19"],
        "tree": ["--tree", MAMMALS_TREE, "--species", *SIX, "--prune", "--outgroup", "platypus",
                 "--gamma", "0", "--foreground", "rat,mouse+"],
    }
    folders = {}
    for name, options in commands.items():
        folders[name] = base / name
        done = subprocess.run([str(bin_dir / "asym"), "run", str(MAMMALS), "--translate", "2",
                               "--seed", "1", *map(str, options), "--out", str(folders[name])],
                              capture_output=True, text=True, timeout=600)
        assert done.returncode == (2 if name == "failed_pair" else 0), done.stderr
    return folders


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    """open(page) -> (the DOM after the scripts ran, what Chromium logged);
    a screenshot of the page goes to report-screenshots/."""
    shots = tmp_path_factory.getbasetemp() / "report-screenshots"
    shots.mkdir(exist_ok=True)
    profile = tmp_path_factory.mktemp("chromium-profile")

    def run(*options):
        return subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                               "--hide-scrollbars", f"--user-data-dir={profile}",
                               "--enable-logging=stderr", "--v=0", *options],
                              capture_output=True, text=True, timeout=120)

    def open_page(path, shot_name=None):
        url = pathlib.Path(path).as_uri()
        dumped = run("--dump-dom", url)
        assert dumped.returncode == 0, dumped.stderr[-2000:]
        if shot_name:
            shot = shots / f"{shot_name}.png"
            run("--window-size=1200,2400", f"--screenshot={shot}", url)
            assert shot.stat().st_size > 10_000
        return dumped.stdout, dumped.stderr

    return open_page


def slug(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower().replace("`", ""))
    return text.replace(" ", "-")


def check_page(path, dom, log, sections):
    """What every page must be: its sections in order, tables with header
    cells, headings that never skip a level, the script run, nothing
    fetched from outside, and documentation links that resolve."""
    page = Page(dom)
    assert [id for id in page.ids("section") if id] == sections
    assert page.headings[0] == 1 and all(later - earlier <= 1 for earlier, later
                                         in zip(page.headings, page.headings[1:]))
    assert ("html", {"lang": "en", "data-script": "ran"}) == (
        page.elements[0][0], {key: value for key, value in page.elements[0][1].items()
                              if key in ("lang", "data-script")})
    assert "Uncaught" not in log and "Refused to" not in log
    # Header cells: every column header and row header says what it heads.
    for tag, attributes in page.elements:
        if tag == "th":
            assert attributes.get("scope") in ("col", "row")
    # Nothing leaves the file: no address with a scheme or a host, static or rendered.
    raw = pathlib.Path(path).read_text()
    for text in (raw, dom):
        links = re.findall(r'\b(?:src|href|action|poster)\s*=\s*"([^"]*)"', text)
        assert links
        for link in links:
            assert not re.match(r"(?:[a-z][a-z0-9+.-]*:|//)", link, re.I) or link.startswith(
                "data:image/"), link
        assert "<link" not in text and "@import" not in text and "url(" not in text
    assert "default-src 'none'" in raw
    # Every link within the folder or to the documentation leads to a file,
    # and a documentation link to a heading of its page.
    folder = pathlib.Path(path).parent
    for link in page.attribute("a", "href"):
        if link.startswith(("#", "data:")):
            continue
        target, _, anchor = urllib.parse.unquote(link).partition("#")
        assert (folder / target).is_file(), link
        if anchor:
            headings = [line.lstrip("#") for line in (folder / target).read_text().splitlines()
                        if line.startswith("#")]
            assert anchor in {slug(heading) for heading in headings}, link
    return page


@needs_chromium
def test_the_report_of_one_pair(runs, browser):
    report = runs["one_pair"] / "report.html"
    dom, log = browser(report, "one_pair")
    page = check_page(report, dom, log, PAIR_SECTIONS)
    assert page.warnings == []
    assert set(page.ids("figure")) == {"figure-indices", "figure-asymmetry",
                                       "figure-observed_expected"}
    assert all(src.startswith(("data:image/svg+xml;base64,", "data:image/png;base64,"))
               for src in page.attribute("img", "src"))
    assert len(page.attribute("img", "alt")) == 3
    # The tests with P and method, and the indices sortable with an interval drawn for each.
    assert re.search(r"<code>p_equal</code></th><td>[^<]*</td><td>[^<]*</td>"
                     r'<td class="number">0\.\d+</td><td>Monte Carlo, 19 tables', dom)
    tables = page.attribute("table", "class")
    assert "sortable indices" in tables and "tests" in tables and "run" in tables
    assert dom.count('<svg class="interval"') == 20
    assert "<button" in dom  # the sort's buttons, put in by the script
    assert "figures/indices.svg" in page.attribute("a", "href")
    assert "run.tsv" in page.attribute("a", "href") and "log.txt" in page.attribute("a", "href")
    # Without scripts the page is the file as it is (no script writes the
    # page; headless Chromium dumps nothing with scripts off): the same
    # sections, figures and tables, only without the sort's buttons.
    bare = report.read_text()
    bare_page = Page(bare)
    assert "data-script" not in bare_page.elements[0][1] and "<button" not in bare
    assert [id for id in bare_page.ids("section") if id] == PAIR_SECTIONS
    assert bare_page.ids("figure") == page.ids("figure")
    assert bare_page.attribute("table", "class") == tables


@needs_chromium
def test_the_report_of_three_species(runs, browser):
    folder = runs["three"]
    dom, log = browser(folder / "report.html", "three_species")
    page = check_page(folder / "report.html", dom, log, PAIRS_SECTIONS)
    # The close pair is not identified and has unbounded amino acids; all
    # pairs share species; the close pair narrows the comparison.
    assert page.warnings == ["unidentified", "unbounded", "shared_species", "sparse_pair"]
    assert set(page.ids("figure")) == {"figure-indices_by_pair", "figure-compare"}
    pair_links = [link for link in page.attribute("a", "href") if link.endswith("/report.html")]
    assert pair_links == ["H.sapiens_vs_chimpanzee/report.html", "H.sapiens_vs_mouse/report.html",
                          "chimpanzee_vs_mouse/report.html"]
    assert "sortable pairs" in page.attribute("table", "class")
    assert re.search(r"<code>comparison</code>.*conditional Monte Carlo", dom)
    expected = {"H.sapiens_vs_chimpanzee": ["unidentified", "unbounded"],
                "H.sapiens_vs_mouse": [], "chimpanzee_vs_mouse": []}
    for pair, warnings in expected.items():
        report = folder / pair / "report.html"
        pair_dom, pair_log = browser(report)
        pair_page = check_page(report, pair_dom, pair_log, PAIR_SECTIONS)
        assert pair_page.warnings == warnings, pair
        assert pair_page.ids("figure") == []  # --no-plots
        assert "../report.html" in pair_page.attribute("a", "href")


@needs_chromium
def test_the_reports_of_failures(runs, browser):
    folder = runs["failing"]
    dom, log = browser(folder / "report.html", "failing")
    page = check_page(folder / "report.html", dom, log, PAIRS_SECTIONS)
    assert page.warnings[0] == "failed_pairs" and page.warnings.count("failed_pairs") == 1
    assert "1 of 2 pairs failed: nobody (pairs: --sp2 'yeti' matched no record" in dom
    assert "not compared: a comparison needs two fitted pairs" in dom
    for pair, failed in (("nobody", True), ("fine", False)):
        report = folder / pair / "report.html"
        pair_dom, pair_log = browser(report)
        assert ("failed" in check_page(report, pair_dom, pair_log, PAIR_SECTIONS).warnings) == failed
    report = runs["failed_pair"] / "report.html"
    dom, log = browser(report, "failed_pair")
    page = check_page(report, dom, log, PAIR_SECTIONS)
    assert page.warnings == ["failed"]
    assert "sapiens against yeti: failed at step pairs: --sp2 'yeti' matched no record" in dom


@needs_chromium
def test_the_report_of_a_pair_with_an_outgroup(runs, browser):
    report = runs["outgroup"] / "report.html"
    dom, log = browser(report, "outgroup")
    page = check_page(report, dom, log, PAIR_SECTIONS)
    # Each lineage is fitted on its own, and each has its own warnings: the
    # human-chimpanzee lineages are too short to bound every amino acid.
    assert page.warnings == ["unidentified", "unbounded"] * 2
    assert "(outgroup.lineage1):" in dom and "(outgroup.lineage2):" in dom
    assert dom.count("<h3>outgroup.lineage1</h3>") == 4  # read, figures, tests, indices
    assert "fit.lineage2/fit.tsv" in dom and "polarised with the outgroup gorilla" in dom


@needs_chromium
def test_the_report_of_a_tree(runs, browser):
    report = runs["tree"] / "report.html"
    dom, log = browser(report, "tree")
    page = check_page(report, dom, log, PAIR_SECTIONS)
    # Six species, two genes' worth of data per branch: some indices are
    # open; the root's two branches are one edge; the tests are chi-square.
    assert page.warnings == ["tree_root", "tree_unbounded", "tree_chisq"]
    assert "(n1, platypus)" in dom
    assert set(page.ids("figure")) == {"figure-tree_indices", "figure-indices_by_branch"}
    assert dom.count("How to read it.") == 2
    for test in ("trend", "shared", "foreground"):
        assert re.search(rf"<code>{test}</code></th><td>[^<]*</td><td>[\d.]+ on \d+ df</td>"
                         r'<td class="number">[\d.e-]+</td><td>chi-square on the tree', dom), test
    assert page.attribute("table", "class").count("sortable") == 3  # branches, two in details
    assert "sortable indices" in page.attribute("table", "class")
    with open(runs["tree"] / "indices_by_branch.tsv") as stream:
        estimated = sum(line.split("\t")[6] == "estimated" for line in stream)
    assert estimated > 0 and dom.count('<svg class="interval"') == estimated
    links = page.attribute("a", "href")
    assert {"branches.tsv", "indices_by_branch.tsv", "foreground.tsv", "run.tsv", "log.txt",
            "branch_counts/rat.counts.tsv", "tree_indices.svg"} <= set(links)
    assert "Species: H.sapiens, chimpanzee, cow, rat, mouse, platypus." in dom
    assert "trend: P = " in page_result(dom)


def page_result(dom):
    return re.search(r'<p class="result" id="result">([^<]*)</p>', dom).group(1)


def test_asym_report_writes_the_same_page_from_the_files_alone(runs, run_asym, tmp_path):
    folder = runs["three"]
    written = {path: path.read_bytes() for path in folder.rglob("report.html")}
    assert len(written) == 4
    for path in written:
        path.unlink()
    done = run_asym("report", folder)
    assert done.returncode == 0, done.stderr
    assert {path: path.read_bytes() for path in folder.rglob("report.html")} == written
    # A folder that holds no run is refused in one line, and nothing is written.
    (tmp_path / "notes.txt").write_text("not a run\n")
    refused = run_asym("report", tmp_path)
    assert refused.returncode == 2
    assert refused.stderr.strip().count("\n") == 0 and "not the folder of an asym run" in refused.stderr
    assert sorted(os.listdir(tmp_path)) == ["notes.txt"]


def test_the_summary_and_the_workflow_write_the_report(runs, run_asym, tmp_path):
    copy = tmp_path / "three"
    shutil.copytree(runs["three"], copy)
    for path in copy.rglob("report.html"):
        path.unlink()
    done = run_asym("summarise", copy, "--compare-samples", "19")
    assert done.returncode == 0, done.stderr
    assert (copy / "report.html").read_bytes() == (runs["three"] / "report.html").read_bytes()
    assert "report.html" in (ROOT / "workflow" / "Snakefile").read_text()


def test_every_warning_of_a_tree_has_a_title_and_a_section():
    """Each caution of a tree's page, here all at once from one summary,
    is of a kind the page has a title for and the documentation a section."""
    summary = {"foreground_warning": "18 search(es) for the profile limits did not settle"}
    branches = [{"branch": "a", "status": "no counts"}, {"branch": "b", "status": "root"}]
    indices = [{"branch": "a", "status": "unbounded"}]
    tests = [gather.Test("trend", "", "", "", "chi-square on the tree", "", "")]
    cautions = tree_page.tree_cautions("fit", summary, branches, indices, tests)
    kinds = [caution.kind for caution in cautions]
    assert kinds == ["failed", "tree_no_fit", "tree_root", "tree_unbounded", "tree_chisq",
                     "tree_unsettled"]
    assert cautions[-1].text == "18 search(es) for the profile limits did not settle."
    for kind in kinds:
        assert kind in render.KINDS and doc_links.section_path(kind), kind


def test_an_installed_asym_finds_the_report_templates():
    """CMake installs the package by a list of file patterns: every file the
    report reads beside its modules must match one."""
    listed = (ROOT / "companion" / "CMakeLists.txt").read_text()
    patterns = re.findall(r'PATTERN "\*(\.[a-z0-9]+)"', listed)
    templates = ROOT / "companion" / "asym" / "report" / "templates"
    assert sorted(templates.iterdir())
    for path in templates.iterdir():
        assert path.suffix in patterns, path.name


def test_warnings_link_to_the_installed_documentation(tmp_path):
    """Installed, the package lies in PREFIX/share/AsymmetryTools and the
    pages in PREFIX/share/doc/AsymmetryTools (CMakeLists.txt): a warning's
    link resolves there, to a heading of the page."""
    share = tmp_path / "share"
    shutil.copytree(ROOT / "companion" / "asym", share / "AsymmetryTools" / "asym",
                    ignore=shutil.ignore_patterns("__pycache__"))
    docs = share / "doc" / "AsymmetryTools"
    shutil.copytree(ROOT / "docs", docs / "docs")
    shutil.copy(ROOT / "README.md", docs / "README.md")
    run_folder = tmp_path / "my-run"
    run_folder.mkdir()
    code = ("import sys; from asym.report import doc_links\n"
            "print('\\n'.join(doc_links.link(key, sys.argv[1]) for key in sorted(doc_links.SECTIONS)))")
    done = subprocess.run(["/usr/bin/python3", "-c", code, str(run_folder)], capture_output=True,
                          text=True, check=True,
                          env={"PYTHONPATH": str(share / "AsymmetryTools")})
    links = done.stdout.split()
    assert len(links) == len(doc_links.SECTIONS)
    for link in links:
        target, _, anchor = link.partition("#")
        assert target.startswith("../share/doc/AsymmetryTools/docs/"), link
        headings = [line.lstrip("#") for line in (run_folder / target).read_text().splitlines()
                    if line.startswith("#")]
        assert anchor in {slug(heading) for heading in headings}, link
