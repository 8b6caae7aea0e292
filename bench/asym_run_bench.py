#!/usr/bin/python3
"""Times `asym run` over every species pair of a generated ortholog set, on
one machine and through the Snakemake workflow.

    nice -n 10 /usr/bin/python3 bench/asym_run_bench.py [--bin-dir build/bin]
        [--genes 2000] [--columns 400] [--species 20] [--run-species 20]
        [--jobs 2] [--no-snakemake]

Generates the set (bench/make_ortholog_set.py: one FASTA file per gene,
--species species, gaps in every gene) in a temporary folder and reports:

1. reading every file once and counting every pair of the --species species
   (the `asym pairs` step of `asym run` for each pair, on --jobs processes
   that share what was read), each phase timed;
2. the whole `asym run --all-pairs` with its default options over the first
   --run-species species (all of them unless a fraction is asked for), its
   wall and processor time, and each step's time summed over the pairs;
3. the same pairs through workflow/Snakefile with `snakemake --cores JOBS`,
   and the engine's cost per job: (its wall time - asym run's) x JOBS / jobs.

Every figure is one run, with the load average beside it: the machine is shared.
"""

import argparse
import itertools
import multiprocessing
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "companion"))

from make_ortholog_set import MANY_SPECIES, write_set  # noqa: E402

PATTERN = "^([^_]+)_"


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def load():
    return "load average " + " ".join(f"{value:.1f}" for value in os.getloadavg())


def count_pair(job):
    from asym.pipeline import steps

    folder, first, second, out = job
    os.makedirs(out, exist_ok=True)
    steps.call(["pairs", folder, "--sp1", f"^{first}_", "--sp2", f"^{second}_",
                              "--out", os.path.join(out, "pairs.txt")])


def read_and_count(folder, species, jobs, scratch):
    from asym.alignment import alignments

    started = time.perf_counter()
    files = alignments.input_files([folder])
    alignments.remember(files)
    read = time.perf_counter() - started
    work = [(folder, first, second, os.path.join(scratch, f"{first}_vs_{second}"))
            for first, second in itertools.combinations(species, 2)]
    started, processor = time.perf_counter(), children_cpu()
    context = multiprocessing.get_context("fork")
    with ProcessPoolExecutor(max_workers=jobs, mp_context=context) as pool:
        list(pool.map(count_pair, work))
    counted = time.perf_counter() - started
    return len(files), len(work), read, counted, children_cpu() - processor


def run_table(path):
    with open(path, encoding="utf-8") as stream:
        return dict(line.rstrip("\n").split("\t", 1) for line in list(stream)[1:])


def whole_run(asym, folder, species, jobs, out):
    started = time.perf_counter()
    subprocess.run([asym, "run", folder, "--all-pairs", "--species-pattern", PATTERN,
                    "--species", *species, "--seed", "1", "--jobs", str(jobs), "--out", out],
                   check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - started, run_table(os.path.join(out, "run.tsv"))


def through_snakemake(bin_dir, folder, species, jobs, work):
    os.makedirs(work)
    environment = {**os.environ, "PATH": f"{bin_dir}{os.pathsep}{os.environ['PATH']}"}
    started = time.perf_counter()
    subprocess.run(["snakemake", "-s", str(ROOT / "workflow" / "Snakefile"), "--directory", work,
                    "--cores", str(jobs), "--quiet", "--config", f"alignments=[{folder}]",
                    "out=results", "all_pairs=true", f"species=[{','.join(species)}]",
                    f"species_pattern={PATTERN}", "seed=1", "run_options="],
                   check=True, env=environment, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - started


def main():
    sys.stdout.reconfigure(line_buffering=True)
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin-dir", default=str(ROOT / "build" / "bin"))
    parser.add_argument("--genes", type=int, default=2000)
    parser.add_argument("--columns", type=int, default=400)
    parser.add_argument("--species", type=int, default=20)
    parser.add_argument("--run-species", type=int)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--no-snakemake", action="store_true")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    asym = os.path.join(bin_dir, "asym")
    species = list(MANY_SPECIES[:args.species])
    run_species = species[:args.run_species or args.species]
    with tempfile.TemporaryDirectory(prefix="asym-run-bench-") as scratch:
        folder = os.path.join(scratch, "set")
        started = time.perf_counter()
        write_set(folder, args.genes, args.columns, species=species)
        print(f"set: {args.genes} genes x {args.columns} columns x {len(species)} species "
              f"written in {time.perf_counter() - started:.1f} s")

        files, pairs, read, counted, processor = read_and_count(folder, species, args.jobs,
                                                                os.path.join(scratch, "count"))
        print(f"1. read {files} files once: {read:.1f} s; counted {pairs} pairs on "
              f"{args.jobs} processes: {counted:.1f} s ({processor:.1f} s of processor time); "
              f"together {read + counted:.1f} s ({load()})")

        run_pairs = len(run_species) * (len(run_species) - 1) // 2
        processor = children_cpu()
        wall, table = whole_run(asym, folder, run_species, args.jobs, os.path.join(scratch, "run"))
        processor = children_cpu() - processor
        spent = {key[len("pairs_time_"):]: float(value) for key, value in table.items()
                 if key.startswith("pairs_time_")}
        total = sum(spent.values())
        shares = ", ".join(f"{step} {seconds:.0f} s ({100 * seconds / total:.0f}%)"
                           for step, seconds in spent.items())
        print(f"2. asym run --all-pairs, {len(run_species)} species, {run_pairs} pairs, "
              f"--jobs {args.jobs}: {wall:.1f} s wall (reading {float(table['time_read']):.1f} s, "
              f"pairs {float(table['time_pairs']):.1f} s, summary "
              f"{float(table['time_summary']):.1f} s; {processor:.0f} s of processor time) "
              f"({load()})")
        print(f"   time of each step, summed over the pairs: {shares}")
        if args.no_snakemake or shutil.which("snakemake") is None:
            return
        flowed = through_snakemake(bin_dir, folder, run_species, args.jobs,
                                   os.path.join(scratch, "workflow"))
        jobs = run_pairs + 2
        print(f"3. snakemake --cores {args.jobs}, {jobs} jobs: {flowed:.1f} s wall; engine and "
              f"per-job start-up cost {(flowed - wall) * args.jobs / jobs:.2f} s per job "
              f"({load()})")


if __name__ == "__main__":
    main()
