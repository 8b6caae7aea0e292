"""The alignments of `asym tree`: every gene's rows by species, as state
codes (sites.py), with the reading options of `asym run --all-pairs`.

A record's species is the first group of --species-pattern found in its ID
(the whole ID without one), as --all-pairs finds species. A species with
several records in a gene is missing from that gene. With --translate a
codon with a gap, a missing or ambiguous base, or a stop is missing data;
with --mask-near-gaps K a residue within K columns of a gap in its own row
is missing data too.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass, field

import numpy as np

from asym.alignment import alignments
from asym.alignment.columns import GAP, ColumnFilter
from asym.alignment.rows import compile_species_pattern, species_of
from asym.alphabet import SIZE
from asym.errors import AsymError
from asym.tree.sites import MISSING, byte_states

GAP_BYTES = np.zeros(256, dtype=bool)
GAP_BYTES[[ord("-"), ord(".")]] = True


@dataclass
class Genes:
    names: list[str]
    rows: list[dict[str, np.ndarray]]       # per gene: species -> state codes
    species: list[str]                      # every species found, in name order
    repeated: dict[str, int] = field(default_factory=dict)  # species -> genes left out

    def with_data(self) -> list[str]:
        """The species that hold a residue (not missing data) somewhere."""
        held = {species for gene in self.rows for species, states in gene.items()
                if bool((states < MISSING).any())}
        return [species for species in self.species if species in held]


class RowReader:
    """State codes of one row, as the reading options say."""

    def __init__(self, lowercase: str = "upper", translate: int | None = None,
                 mask: int = 0) -> None:
        self.translate = translate
        self.mask = mask
        self.states = byte_states(lowercase == "upper")
        self.codons = ColumnFilter(lowercase, translate) if translate is not None else None

    def __call__(self, row: bytes, source: str) -> np.ndarray:
        raw = np.frombuffer(row, dtype=np.uint8)
        if self.codons is None:
            states = self.states[raw]
            gaps = GAP_BYTES[raw]
        else:
            if len(raw) % 3:
                raise AsymError(f"{source}: codon alignment of {len(raw)} columns, not a "
                                "multiple of three")
            codes = self.codons._translated(raw)
            states = np.where(codes < SIZE, codes, MISSING).astype(np.uint8)
            gaps = codes == GAP
        if self.mask and gaps.any():
            near = np.convolve(gaps.astype(np.int64), np.ones(2 * self.mask + 1, dtype=np.int64),
                               mode="same") > 0
            states = np.where(near & ~gaps, MISSING, states).astype(np.uint8)
        return states


def read_genes(inputs: Sequence[str], forced_format: str | None, reader: RowReader,
               species_pattern: str | None, wanted: Sequence[str] | None) -> Genes:
    files = alignments.input_files(inputs, forced_format)
    if not files:
        raise AsymError("no alignment files in " + ", ".join(inputs))
    grouped = compile_species_pattern(species_pattern) if species_pattern else None
    names: list[str] = []
    rows: list[dict[str, np.ndarray]] = []
    found: set[str] = set()
    repeated: dict[str, int] = {}
    for path in files:
        try:
            held = alignments.read_alignments(path, alignments.format_of(path, forced_format))
        except alignments.ReadError as error:
            raise AsymError(f"{path}: {error}") from error
        for alignment in held:
            by_species: dict[str, list[bytes]] = {}
            for record_id, row in zip(alignment.ids, alignment.rows):
                species = species_of(grouped, record_id)
                if species is not None:
                    by_species.setdefault(species, []).append(row)
            found |= set(by_species)
            gene: dict[str, np.ndarray] = {}
            for species, held_rows in by_species.items():
                if wanted and species not in wanted:
                    continue
                if len(held_rows) > 1:
                    repeated[species] = repeated.get(species, 0) + 1
                    continue
                gene[species] = reader(held_rows[0], path)
            names.append(alignment.gene)
            rows.append(gene)
    if wanted:
        absent = [name for name in wanted if name not in found]
        if absent:
            raise AsymError(f"--species: {', '.join(absent)} not found among the species of "
                            "the alignments")
        species_list = list(dict.fromkeys(wanted))
    else:
        species_list = sorted(found)
    return Genes(_unique(names), rows, species_list, repeated)


def _unique(names: list[str]) -> list[str]:
    """Gene names, a repeated one numbered (NAME, NAME_2, ...)."""
    seen: dict[str, int] = {}
    unique = []
    for name in names:
        seen[name] = seen.get(name, 0) + 1
        unique.append(name if seen[name] == 1 else f"{name}_{seen[name]}")
    return unique


def gene_matrices(genes: Genes, leaves: Sequence[str]) -> list[np.ndarray]:
    """Each gene as a (leaves x columns) array of state codes, a species
    absent from the gene missing throughout."""
    matrices = []
    for gene in genes.rows:
        length = len(next(iter(gene.values()))) if gene else 0
        matrix = np.full((len(leaves), length), MISSING, dtype=np.uint8)
        for row, leaf in enumerate(leaves):
            if leaf in gene:
                matrix[row] = gene[leaf]
        matrices.append(matrix)
    return matrices
