#!/usr/bin/python3
"""Size and time to open of the report of a run of many pairs.

    nice -n 10 /usr/bin/python3 bench/asym_report_bench.py --source RUN
        [--bin-dir build/bin] [--pairs 190] [--repeats 3]

RUN is the folder of a finished `asym run --all-pairs` (or --pairs). Its
pairs' folders are copied in turn into a new run folder until it holds
--pairs pairs (each copy renamed in its run.tsv, all listed in a new
pairs_plan.tsv), so the synthetic run has the files of real pairs. Then:

1. `asym summarise DIR --compare-samples 0` (the tables, the heatmap, the
   comparison with its chi-square P alone, and the report), timed;
2. `asym report DIR` alone, timed;
3. the size of the overview and of the pages of the pairs;
4. headless Chromium opening a blank page, the overview and one pair's
   page: the wall time of `--dump-dom` (start, load, scripts, dump) and of
   `--screenshot` (start, load, paint; the medians of --repeats; the blank
   page's are the browser's own start), and the page's own record of when
   it had loaded (data-loaded-ms).

One run of each, with the load average beside it: the machine is shared.
"""

import argparse
import csv
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def timed(command: list[str]) -> float:
    started = time.perf_counter()
    subprocess.run(command, check=True, capture_output=True, text=True)
    return time.perf_counter() - started


def rows(path: pathlib.Path) -> list[dict[str, str]]:
    with open(path, encoding="utf-8", newline="") as stream:
        return list(csv.DictReader(stream, delimiter="\t"))


def synthetic_run(source: pathlib.Path, out: pathlib.Path, count: int) -> None:
    planned = rows(source / "pairs_plan.tsv")
    lines = ["pair\tsp1\tsp2\toutgroup\tseed"]
    for number in range(count):
        pair = planned[number % len(planned)]
        name = f"pair{number + 1:04d}_{pair['pair']}"
        shutil.copytree(source / pair["pair"], out / name,
                        ignore=shutil.ignore_patterns("report.html"))
        run_table = out / name / "run.tsv"
        run_table.write_text(re.sub(r"(?m)^pair\t.*$", f"pair\t{name}", run_table.read_text()))
        lines.append(f"{name}\t{pair['sp1']}\t{pair['sp2']}\t{pair['outgroup']}\t{number}")
    (out / "pairs_plan.tsv").write_text("\n".join(lines) + "\n")
    shutil.copy(source / "run.tsv", out / "run.tsv")


def chromium(profile: pathlib.Path, *options: str) -> tuple[float, str]:
    """(wall seconds, standard output) of one headless Chromium run."""
    started = time.perf_counter()
    done = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                           f"--user-data-dir={profile}", *options],
                          check=True, capture_output=True, text=True)
    return time.perf_counter() - started, done.stdout


def open_in_chromium(page: pathlib.Path, profile: pathlib.Path, repeats: int
                     ) -> tuple[float, float, str]:
    """(median wall seconds of --dump-dom, of --screenshot, the page's own
    load time in ms)."""
    dumps, shots = [], []
    dom = ""
    for _ in range(repeats):
        wall, dom = chromium(profile, "--dump-dom", page.as_uri())
        dumps.append(wall)
        shots.append(chromium(profile, "--window-size=1200,1000",
                              f"--screenshot={profile / 'shot.png'}", page.as_uri())[0])
    found = re.search(r'data-loaded-ms="(\d+)"', dom)
    return (statistics.median(dumps), statistics.median(shots),
            found.group(1) if found else "not recorded")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", type=pathlib.Path, required=True)
    parser.add_argument("--bin-dir", type=pathlib.Path, default=ROOT / "build" / "bin")
    parser.add_argument("--pairs", type=int, default=190)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    asym = str(args.bin_dir / "asym")
    with tempfile.TemporaryDirectory() as work_name:
        work = pathlib.Path(work_name)
        out = work / "run"
        out.mkdir()
        synthetic_run(args.source, out, args.pairs)
        print(f"load average {os.getloadavg()[0]:.1f}; {args.pairs} pairs copied from "
              f"{args.source}")
        print(f"asym summarise --compare-samples 0 (report included): "
              f"{timed([asym, 'summarise', str(out), '--compare-samples', '0']):.1f} s")
        print(f"asym report alone: {timed([asym, 'report', str(out)]):.1f} s")
        pages = sorted(out.glob("*/report.html"))
        sizes = [page.stat().st_size for page in pages]
        overview = out / "report.html"
        print(f"overview: {overview.stat().st_size / 1e3:.0f} kB; {len(pages)} pair pages, "
              f"{min(sizes) / 1e3:.0f} to {max(sizes) / 1e3:.0f} kB each, "
              f"{sum(sizes) / 1e6:.1f} MB in all")
        heatmap = out / "indices_by_pair.svg"
        print(f"heatmap SVG: {heatmap.stat().st_size / 1e3:.0f} kB")
        profile = work / "profile"
        blank = work / "blank.html"
        blank.write_text("<!DOCTYPE html><title>blank</title><p>blank</p>\n")
        for name, page in (("a blank page (the browser's own start)", blank),
                           ("overview", overview), ("a pair's page", pages[0])):
            dump, shot, loaded = open_in_chromium(page, profile, args.repeats)
            print(f"chromium, {name}: --dump-dom {dump:.2f} s, --screenshot {shot:.2f} s "
                  f"(medians of {args.repeats}); loaded at {loaded} ms by its own record")

if __name__ == "__main__":
    main()
