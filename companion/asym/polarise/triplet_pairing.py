"""One `asym pairs --outgroup` run: every input read, its three rows chosen,
its columns filtered in batches into counts of triples, then the triples
polarised once for all genes (the model's branch lengths come from all of
them) and the lineages' counts made per gene by one sparse product."""

from __future__ import annotations

from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np
from scipy import sparse

from asym.alignment.alignments import Alignment
from asym.alignment.gene_ledger import GeneLedger
from asym.alignment.outgroup import SpeciesWithOutgroup
from asym.alignment.pairing import BATCH, describe_reasons
from asym.alignment.triplet_columns import TRIPLET_REASONS, TripletFilter
from asym.alphabet import AMINO_ACIDS, CELLS, SIZE
from asym.errors import AsymError
from asym.formats import counts
from asym.formats.pairs_file import pairs_text
from asym.polarise import ancestors, lineage_null, rate_models
from asym.polarise.lineage_files import expected_number, gene_row

LETTERS = np.frombuffer(AMINO_ACIDS.encode(), dtype=np.uint8)
OFF_DIAGONAL = np.array([cell // SIZE != cell % SIZE for cell in range(CELLS)])


@dataclass
class UsedGene:
    gene: str
    source: str
    figures: dict[str, Any]


@dataclass
class Pending:
    slot: int
    gene: str
    source: str
    ids: tuple[str, str, str]      # sp. 1, sp. 2, outgroup
    rows: tuple[bytes, bytes, bytes]  # outgroup, sp. 1, sp. 2


class TripletRun(GeneLedger["UsedGene | None"]):
    """Collects the genes' triple counts and the figures of their rows; a used
    gene's row in the genes table waits for the lineages' figures."""

    def __init__(self, species: SpeciesWithOutgroup, column_filter: TripletFilter,
                 keep_columns: bool) -> None:
        super().__init__(gene_row)
        self.species = species
        self.column_filter = column_filter
        # Parsimony writes the polarised columns themselves, in order.
        self.keep_columns = keep_columns
        self.pending: list[Pending] = []
        self.used: list[int] = []
        self.pattern_parts: list[sparse.csr_matrix] = []
        self.column_parts: list[np.ndarray] = []
        self.columns = 0
        self.kept = 0
        self.dropped = np.zeros(len(TRIPLET_REASONS), dtype=np.int64)

    def used_gene(self, position: int) -> UsedGene:
        row = self.rows[self.used[position]]
        assert isinstance(row, UsedGene)
        return row

    def _add(self, alignment: Alignment) -> None:
        gene = self._name(alignment.gene)
        columns = len(alignment.rows[0])
        chosen, reason = self.species.choose(alignment.ids)
        if chosen is None:
            self._skip(gene, alignment.source, reason or "", columns=columns)
            return
        outgroup, first, second = chosen
        ids = (alignment.ids[first], alignment.ids[second], alignment.ids[outgroup])
        problem = self.column_filter.length_problem(columns)
        if problem:
            self._skip(gene, alignment.source, problem, ids=ids, columns=columns)
            return
        self.rows.append(None)
        self.pending.append(Pending(len(self.rows) - 1, gene, alignment.source, ids,
                                    (alignment.rows[outgroup], alignment.rows[first],
                                     alignment.rows[second])))
        if len(self.pending) >= BATCH:
            self._flush()

    def finish(self) -> None:
        if self.pending:
            self._flush()

    def _flush(self) -> None:
        batch, self.pending = self.pending, []
        result = self.column_filter.run([item.rows for item in batch])
        kept = result.kept.tolist()
        ends = np.cumsum(result.kept)
        gene_of_column = np.repeat(np.arange(len(batch)), result.kept)
        # Genes x triples; the used genes' rows are taken below.
        triples = sparse.csr_matrix(
            (np.ones(result.patterns.size), (gene_of_column, result.patterns)),
            shape=(len(batch), ancestors.PATTERNS))
        # (The conversion has added up the columns of one gene and triple.)
        used_rows = []
        for index, item in enumerate(batch):
            figures = dict(ids=item.ids, columns=int(result.columns[index]), sites=kept[index],
                           dropped=result.dropped[index].tolist())
            if kept[index] == 0:
                self._skip(item.gene, item.source, "no site kept", slot=item.slot, **figures)
                continue
            self.rows[item.slot] = UsedGene(item.gene, item.source, figures)
            self.used.append(item.slot)
            used_rows.append(index)
            if self.keep_columns:
                start = ends[index] - kept[index]
                self.column_parts.append(result.patterns[start:ends[index]].astype(np.int16))
        self.pattern_parts.append(triples[used_rows])
        self.columns += int(result.columns.sum())
        self.kept += int(result.kept.sum())
        self.dropped += result.dropped.sum(axis=0)


class Polarised:
    """Both lineages' per-gene counts and the texts of every output."""

    def __init__(self, run: TripletRun, method: str, model_name: str,
                 null_samples: int = 0, seed: int | None = None) -> None:
        self.run = run
        self.method = method
        self.model_name = model_name if method == "ml" else None
        self.genes = [run.used_gene(position).gene for position in range(len(run.used))]
        triples = sparse.vstack(run.pattern_parts).tocsr()
        self.pattern_counts = np.asarray(triples.sum(axis=0)).ravel()
        self.model: rate_models.Model | None = None
        self.lengths: np.ndarray | None = None
        self.log_likelihood: float | None = None
        self.converged = True
        if method == "ml":
            maps = self._ml_maps()
        else:
            maps = ancestors.parsimony_maps()
        self.lineages = [(triples @ lineage_map).tocsr() for lineage_map in maps]
        for cells in self.lineages:
            cells.sort_indices()
        if method == "parsimony":
            self.unpolarised_per_gene = np.asarray(
                triples[:, ancestors.UNPOLARISED].sum(axis=1)).ravel()
        else:
            self.unpolarised_per_gene = np.zeros(len(self.genes))
        self.unpolarised = int(self.unpolarised_per_gene.sum())
        self.sites = int(self.pattern_counts.sum())
        self.null_samples, self.seed = null_samples, seed
        self.tests: list[lineage_null.LineageTest] | None = None
        if method == "ml" and null_samples and seed is not None:
            observed = [np.asarray(cells.sum(axis=0)).reshape(SIZE, SIZE)
                        for cells in self.lineages]
            assert self.model is not None and self.lengths is not None
            self.tests = lineage_null.run(self.model, self.lengths, self.sites, observed,
                                          null_samples, seed)

    def _ml_maps(self) -> list[sparse.csr_matrix]:
        residues = np.zeros(SIZE)
        for leaf in (ancestors.OUTGROUP, ancestors.SP1, ancestors.SP2):
            residues += np.bincount(leaf, weights=self.pattern_counts, minlength=SIZE)
        assert self.model_name is not None
        model = rate_models.build(self.model_name, rate_models.empirical_frequencies(residues))
        fitted = ancestors.fit_star(model, self.pattern_counts)
        if not fitted.converged:
            raise AsymError("the branch lengths of the three-species tree did not converge; "
                            "nothing was written")
        self.lengths, self.log_likelihood = fitted.lengths, fitted.log_likelihood
        self.model = model
        seen = np.flatnonzero(self.pattern_counts)
        return ancestors.lineage_maps(ancestors.posterior(model, self.lengths, seen), seen)

    def substitutions(self, lineage: int) -> np.ndarray:
        """Changes on the lineage per gene (expected ones for ml)."""
        return np.asarray(self.lineages[lineage] @ OFF_DIAGONAL.astype(np.float64)).ravel()

    def genes_text(self, lineage: int) -> list[str]:
        changes = self.substitutions(lineage)
        rows = []
        position = 0
        for row in self.run.rows:
            if isinstance(row, UsedGene):
                rows.append(gene_row(row.gene, row.source,
                                     unpolarised=int(self.unpolarised_per_gene[position]),
                                     substitutions=self.number(changes[position]),
                                     **row.figures))
                position += 1
            else:
                assert row is not None
                rows.append(row)
        return rows

    def counts_file(self, lineage: int) -> bytes | list[str]:
        """The whole counts file: bytes of expected counts, pieces of whole ones."""
        cells = self.lineages[lineage]
        if self.method == "ml":
            return counts.HEADER.encode() + counts.real_counts_bytes(self.genes, cells)
        parts = [counts.HEADER]
        for start in range(0, len(self.genes), BATCH):
            block = cells[start:start + BATCH].toarray().astype(np.int64).reshape(-1, SIZE, SIZE)
            parts.append(counts.counts_text(self.genes[start:start + BATCH], block))
        return parts

    def pairs_parts(self, lineage: int) -> list[str]:
        """Tessivar's layout: the ancestor as sp. 1, the descendant as sp. 2,
        over the polarised columns of each gene."""
        descendant = (ancestors.SP1, ancestors.SP2)[lineage]
        parts = []
        for start in range(0, len(self.genes), BATCH):
            stop = min(start + BATCH, len(self.genes))
            patterns = np.concatenate(self.run.column_parts[start:stop]).astype(np.int64)
            ancestor = ancestors.PARSIMONY[patterns]
            polarised = ancestor >= 0
            ancestral = LETTERS[ancestor[polarised]].tobytes().decode()
            descendants = LETTERS[descendant[patterns[polarised]]].tobytes().decode()
            # Every used gene has a kept column, so no piece is empty.
            lengths = [len(part) for part in self.run.column_parts[start:stop]]
            offsets = np.cumsum(lengths) - np.asarray(lengths)
            sizes = np.add.reduceat(polarised.astype(np.int64), offsets).tolist()
            ends = np.cumsum(sizes).tolist()
            genes = []
            for position, end in zip(range(start, stop), ends):
                begin = end - sizes[position - start]
                ids = self.run.used_gene(position).figures["ids"]
                genes.append((self.genes[position], "ancestor", ids[lineage],
                              ancestral[begin:end], descendants[begin:end]))
            parts.append(pairs_text(genes))
        return parts

    def number(self, value: float) -> int | str:
        return expected_number(value) if self.method == "ml" else int(round(value))


def polarise_alignments(files: Sequence[str], forced_format: str | None,
                        species: SpeciesWithOutgroup, column_filter: TripletFilter, method: str,
                        model_name: str, complain: Callable[[str], None],
                        null_samples: int = 0, seed: int | None = None) -> Polarised:
    """Runs every file through and polarises; `complain(line)` hears of each
    unreadable file. Raises AsymError when a pattern matches no record in any
    input or no gene can be used, since the outputs would then be empty."""
    run = TripletRun(species, column_filter, keep_columns=method == "parsimony")
    run.read_files(files, forced_format, complain)
    unmatched = species.unmatched()
    if unmatched and run.reasons["unreadable"] != len(run.rows):
        raise AsymError(f"{' and '.join(unmatched)} matched no record ID in any input; "
                        "nothing was written")
    if not run.used:
        raise AsymError(f"no gene could be used ({describe_reasons(run.reasons)}); "
                        "nothing was written")
    return Polarised(run, method, model_name, null_samples, seed)
