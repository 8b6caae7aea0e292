"""The plan of a run over many species pairs: choosing the pairs, and giving
each a folder and a seed.

A plan lists the pairs in a fixed order, each with its folder name and its
own seed, drawn from the run's seed by its place in the plan (as the
bootstrap seeds its resamples), so every pair gives the same results
whichever process runs it and whatever else runs beside it. The plan is
written to pairs_plan.tsv: the workflow's jobs and `asym summarise` read it.
"""

from __future__ import annotations

import itertools
import os
import re
from collections.abc import Iterable, Sequence
from dataclasses import dataclass

from asym.alignment.rows import compile_pattern, compile_species_pattern, species_of
from asym.errors import AsymError, quoted, shown
from asym.formats import tsv
from asym.formats.input_file import read_lines
from asym.formats.run_folder import PLAN

PLAN_HEADER = ["pair", "sp1", "sp2", "outgroup", "seed"]
UNSAFE = re.compile(r"[^A-Za-z0-9._-]")
SEED = re.compile(r"[0-9]{1,19}")
# The longest file name the common file systems take, in bytes; a pair's
# folder also holds names up to this much longer (pairs.lineage1.counts.tsv).
NAME_MAX = 255
# One pair as the user chose it: (sp1, sp2, outgroup, name), each species a
# record pattern or, with --species-pattern, a species name.
ChosenPair = tuple[str, str, str, str]


@dataclass
class PlannedPair:
    name: str
    sp1: str
    sp2: str
    outgroup: str
    seed: int


def folder_name(sp1: str, sp2: str, name: str = "") -> str:
    """Folder of one pair under the run's folder. A given name wins; without
    one the two species are joined by "_vs_". Anything that is not a letter,
    a digit, ".", "_" or "-" becomes "_", so that a pattern such as "^Homo"
    still gives a name every file system and shell takes as it is."""
    return UNSAFE.sub("_", name or f"{sp1}_vs_{sp2}")


def pair_seed(seed: int, number: int) -> int:
    """The seed of the pair at place `number` of the plan."""
    import numpy as np

    return int(np.random.SeedSequence(seed, spawn_key=(number,)).generate_state(1)[0])


def read_pairs_table(path: str) -> list[ChosenPair]:
    """The pairs a user listed in a tab-separated table with a header line
    (sp1 and sp2 always, outgroup and name when wanted), as
    (sp1, sp2, outgroup, name) with empty texts for what a row leaves out."""
    name = shown(path)
    lines = read_lines(path)
    if not lines:
        raise AsymError(f"{name}: empty; its first line names the species columns, sp1 "
                        "and sp2")
    header = lines[0].split("\t")
    missing = [column for column in ("sp1", "sp2") if column not in header]
    if missing:
        raise AsymError(f"{name}: line 1: no column {' or '.join(missing)} in the header; "
                        "every pair needs its two species, sp1 and sp2, and may add an "
                        "outgroup and a name, separated by tabs")
    unknown = [column for column in header if column not in ("sp1", "sp2", "outgroup", "name")]
    if unknown:
        raise AsymError(f"{name}: line 1: unknown column {', '.join(unknown)}; a pairs "
                        "table knows sp1, sp2, outgroup and name")
    if len(set(header)) != len(header):
        raise AsymError(f"{name}: line 1: a column is named twice")
    pairs = []
    folders: dict[str, int] = {}
    for number, line in enumerate(lines[1:], start=2):
        if not line.strip():
            continue
        fields = line.split("\t")
        if len(fields) != len(header):
            raise AsymError(f"{name}: line {number}: {len(fields)} fields, the header has "
                            f"{len(header)}")
        row = dict(zip(header, fields))
        for column in ("sp1", "sp2", "outgroup"):
            if row.get(column):
                compile_pattern(row[column], f"{name}: line {number}: {column}")
        if not row["sp1"] or not row["sp2"]:
            raise AsymError(f"{name}: line {number}: sp1 and sp2 must not be empty")
        folder = folder_name(row["sp1"], row["sp2"], row.get("name", ""))
        check_folder_length(folder, f"{name}: line {number}: ")
        if folder in folders:
            raise AsymError(f"{name}: line {number}: this pair would share the folder "
                            f"{quoted(folder)} with the pair of line {folders[folder]}; "
                            "list each pair once, or give them names")
        folders[folder] = number
        pairs.append((row["sp1"], row["sp2"], row.get("outgroup", ""), row.get("name", "")))
    if not pairs:
        raise AsymError(f"{name}: no pair listed below the header")
    return pairs


def find_species(record_ids: Iterable[str], pattern_text: str | None = None,
                 wanted: Sequence[str] | None = None) -> list[str]:
    """The species of the records, in name order (or in the order of
    `wanted`, which must all be found)."""
    grouped = compile_species_pattern(pattern_text) if pattern_text else None
    found = set()
    for record_id in record_ids:
        species = species_of(grouped, record_id)
        if species is not None:
            found.add(species)
    if wanted:
        absent = [name for name in wanted if name not in found]
        if absent:
            shown = ", ".join(sorted(found)[:20]) + (", ..." if len(found) > 20 else "")
            raise AsymError(f"--species: {', '.join(absent)} not found among the species of "
                            f"the alignments ({shown or 'none'})")
        return list(dict.fromkeys(wanted))
    return sorted(found)


def check_folder_length(folder: str, where: str = "") -> None:
    """Refuses a pair's folder name longer than a file system takes."""
    if len(folder.encode()) > NAME_MAX:
        raise AsymError(f"{where}pair {folder[:40]}...: its folder name would be "
                        f"{len(folder)} characters, longer than the {NAME_MAX} a file system "
                        "takes; give the pair a shorter name (column name of the pairs table)")


def make_plan(chosen_pairs: Sequence[ChosenPair], seed: int) -> list[PlannedPair]:
    """PlannedPairs for [(sp1, sp2, outgroup, name)], refusing two pairs that
    would share a folder."""
    planned: list[PlannedPair] = []
    seen: dict[str, str] = {}
    for number, (sp1, sp2, outgroup, name) in enumerate(chosen_pairs):
        folder = folder_name(sp1, sp2, name)
        check_folder_length(folder)
        if folder in seen:
            raise AsymError(f"pairs {seen[folder]} and {sp1} / {sp2} would share the folder "
                            f"{folder}; give them names")
        seen[folder] = f"{sp1} / {sp2}"
        planned.append(PlannedPair(folder, sp1, sp2, outgroup or "", pair_seed(seed, number)))
    return planned


def all_pairs(species: Sequence[str]) -> list[ChosenPair]:
    return [(first, second, "", "") for first, second in itertools.combinations(species, 2)]


def plan_text(planned: Iterable[PlannedPair]) -> str:
    return tsv.table(PLAN_HEADER, [(pair.name, pair.sp1, pair.sp2, pair.outgroup, pair.seed)
                                   for pair in planned])


def read_plan(folder: str) -> list[PlannedPair]:
    path = os.path.join(folder, PLAN)
    if not os.path.lexists(path):
        raise AsymError(f"{path}: cannot read: no such file; is {folder} the folder of a run of "
                        "several pairs?")
    header, rows = tsv.read(path)
    if header != PLAN_HEADER:
        raise AsymError(f"{path} line 1: not a plan written by asym run (columns "
                        f"{', '.join(PLAN_HEADER)})")
    planned: list[PlannedPair] = []
    for number, row in enumerate(rows, start=2):
        name, seed = row.get("pair", ""), row.get("seed", "")
        # The name is a folder under DIR: nothing that could lead out of it.
        if (len(row) != len(PLAN_HEADER) or not SEED.fullmatch(seed) or int(seed) >= 2**63
                or name in ("", ".", "..") or folder_name("", "", name) != name
                or len(name.encode()) > NAME_MAX):
            raise AsymError(f"{path} line {number}: not a row of a plan")
        if any(pair.name == name for pair in planned):
            raise AsymError(f"{path} line {number}: pair {quoted(name)} is planned twice")
        planned.append(PlannedPair(name, row["sp1"], row["sp2"], row["outgroup"], int(seed)))
    return planned
