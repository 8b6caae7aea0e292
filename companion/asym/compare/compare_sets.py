"""The sets that `asym compare` compares: per-gene counts files, matrix
files, or the genes of one counts file split by a groups table.

A set keeps its genes' counts when it has them, since a permutation test
moves genes between sets; a matrix file gives the summed counts only.
"""

import os
from dataclasses import dataclass

import numpy as np
from scipy import sparse

from asym.errors import AsymError, quoted, shown
from asym.formats import counts, gene_branch_counts, matrix_file
from asym.formats.input_file import read_lines
from asym.stats.identifiability import off_diagonal

GROUPS_HEADER = ["gene", "group"]


@dataclass
class CountSet:
    name: str
    matrix: np.ndarray                       # SIZE x SIZE, diagonal included
    gene_counts: sparse.csr_matrix | None    # genes x CELLS, or None for a matrix file
    genes: list[str] | None


def _is_counts_file(path: str) -> bool:
    lines = read_lines(path)
    return bool(lines) and lines[0].split("\t") == counts.COLUMNS


def default_name(path: str) -> str:
    path, branch = gene_branch_counts.split_source(path)
    if branch is not None:
        return branch
    name = os.path.basename(path)
    for ending in (".counts.tsv", ".tsv", ".txt"):
        if name.endswith(ending) and len(name) > len(ending):
            return name[:-len(ending)]
    return name


def read_set(path: str, name: str) -> CountSet:
    if gene_branch_counts.is_branch_source(path) or _is_counts_file(path):
        genes, gene_counts = gene_branch_counts.read_source(path)
        return CountSet(name, counts.summed(gene_counts), gene_counts, genes)
    return CountSet(name, matrix_file.read_matrix(path), None, None)


def read_groups(path: str) -> tuple[dict[str, str], dict[str, int]]:
    """{gene: group} from a table with columns gene and group, and the line
    where each group first appears; a gene in two groups is refused with
    both lines."""
    groups: dict[str, str] = {}
    lines: dict[str, int] = {}
    first: dict[str, int] = {}
    name = shown(path)
    text = read_lines(path)
    if not text or [field.strip() for field in text[0].split("\t")] != GROUPS_HEADER:
        raise AsymError(f"{name}: line 1: expected the header 'gene group' of a groups table")
    for number, line in enumerate(text[1:], start=2):
        row = line.split("\t")
        if not line.strip():
            continue
        if len(row) != 2 or not row[0].strip() or not row[1].strip():
            raise AsymError(f"{name}: line {number}: expected a gene and a group, "
                            f"found {quoted(' '.join(row))}")
        gene, group = row[0].strip(), row[1].strip()
        if not group.isprintable():
            raise AsymError(f"{name}: line {number}: a group's name holds a control character")
        if gene in groups and groups[gene] != group:
            raise AsymError(f"{name}: line {number}: gene {gene} is in group "
                            f"{groups[gene]} already (line {lines[gene]}); a gene "
                            "belongs to one set only")
        groups[gene], lines[gene] = group, number
        first.setdefault(group, number)
    if not groups:
        raise AsymError(f"{name}: holds no gene")
    return groups, first


def split_by_groups(path: str, groups_path: str) -> tuple[list[CountSet], int]:
    """The genes of one counts file split into one set per group, in the order
    the groups first appear; also the number of genes no group names."""
    if not (gene_branch_counts.is_branch_source(path) or _is_counts_file(path)):
        raise AsymError(f"{path}: --groups splits the genes of a per-gene counts file, and "
                        "this is not one")
    genes, gene_counts = gene_branch_counts.read_source(path)
    groups, first = read_groups(groups_path)
    position = {gene: row for row, gene in enumerate(genes)}
    sets = []
    for group, line in first.items():
        rows = [position[gene] for gene, owner in groups.items()
                if owner == group and gene in position]
        where = f"{shown(groups_path)}: line {line}: group {quoted(group)}"
        if not rows:
            raise AsymError(f"{where} has no gene of {shown(path)}")
        part = gene_counts[rows]
        if not off_diagonal(counts.summed(part)).any():
            raise AsymError(f"{where} has no substitution in {shown(path)}")
        sets.append(CountSet(group, counts.summed(part), part, [genes[row] for row in rows]))
    ungrouped = sum(gene not in groups for gene in genes)
    return sets, ungrouped


def read_sets(paths: list[str], names: list[str] | None, groups_path: str | None
              ) -> tuple[list[CountSet], int]:
    """The sets, named; also the number of genes left out by --groups."""
    ungrouped = 0
    if groups_path is not None:
        if len(paths) != 1:
            raise AsymError("--groups splits one per-gene counts file; give exactly one")
        sets, ungrouped = split_by_groups(paths[0], groups_path)
    else:
        sets = [read_set(path, default_name(path)) for path in paths]
    if names is not None:
        if len(names) != len(sets):
            raise AsymError(f"--names gives {len(names)} names for {len(sets)} sets")
        for count_set, name in zip(sets, names):
            count_set.name = name
    if len(sets) < 2:
        raise AsymError((f"{shown(groups_path)}: every gene is in one group; " if groups_path
                         else "") + f"a comparison needs two sets or more, and there is "
                        f"{len(sets)}")
    seen: set[str] = set()
    for count_set in sets:
        if count_set.name in seen:
            raise AsymError(f"two sets are named {count_set.name}; name them with --names")
        seen.add(count_set.name)
        if not off_diagonal(count_set.matrix).any():
            raise AsymError(f"set {count_set.name} holds no substitution")
    return sets, ungrouped


def check_genes_apart(sets: list[CountSet]) -> None:
    """Sets of genes of one species pair must not share a gene."""
    owner: dict[str, str] = {}
    for count_set in sets:
        if count_set.genes is None:
            raise AsymError(f"set {count_set.name} is a matrix file; a permutation of genes "
                            "needs every set's per-gene counts (or use --between pairs)")
        for gene in count_set.genes:
            if gene in owner:
                raise AsymError(f"gene {gene} is in set {owner[gene]} and in set "
                                f"{count_set.name}; a gene belongs to one set only")
            owner[gene] = count_set.name
