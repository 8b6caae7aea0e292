# The pairs' jobs of the workflow (see Snakefile): included when the
# config names no tree.
COMMON = [*as_list(config["alignments"]), *selection(), "--seed", str(config["seed"]),
          *shlex.split(str(config.get("run_options") or ""))]
PLAN_TEXT = subprocess.run([ASYM, "run", *COMMON, "--list-pairs"], check=True,
                           capture_output=True, text=True).stdout
PAIRS = [line.split("\t")[0] for line in PLAN_TEXT.splitlines()[1:]]
COMMAND = shlex.join([ASYM, "run", *COMMON])


def summary_options():
    """The options in run_options that `asym summarise` takes as well."""
    parser = argparse.ArgumentParser(add_help=False, allow_abbrev=False)
    parser.add_argument("--compare-samples")
    known, _ = parser.parse_known_args(shlex.split(str(config.get("run_options") or "")))
    return [] if known.compare_samples is None else ["--compare-samples", known.compare_samples]


wildcard_constraints:
    pair="[A-Za-z0-9._-]+"


rule plan:
    output:
        os.path.join(OUT, "pairs_plan.tsv")
    run:
        with open(output[0], "w", encoding="utf-8") as stream:
            stream.write(PLAN_TEXT)


rule pair:
    input:
        os.path.join(OUT, "pairs_plan.tsv")
    output:
        os.path.join(OUT, "{pair}", "run.tsv")
    shell:
        COMMAND + " --out " + shlex.quote(OUT) + " --only {wildcards.pair:q}"


rule summary:
    input:
        os.path.join(OUT, "pairs_plan.tsv"),
        expand(os.path.join(OUT, "{pair}", "run.tsv"), pair=PAIRS)
    output:
        [os.path.join(OUT, name) for name in SUMMARY_FILES],
        # The report of the run, written last by asym summarise.
        os.path.join(OUT, "report.html")
    shell:
        shlex.join([ASYM, "summarise", OUT, *summary_options()])
