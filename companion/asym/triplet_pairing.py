"""One `asym pairs --outgroup` run: every input read, its three rows chosen,
its columns filtered in batches into counts of triples, then the triples
polarised once for all genes (the model's branch lengths come from all of
them) and the lineages' counts made per gene by one sparse product."""

from collections import Counter

import numpy as np
from scipy import sparse

from asym import polarise, rate_models
from asym.alignments import ReadError, format_of, gene_stem, read_alignments
from asym.alphabet import AMINO_ACIDS
from asym.errors import AsymError
from asym.lineage_files import LINEAGE_LABELS, expected_number, gene_row, real_counts_text
from asym.pairing import BATCH, describe_reasons
from asym.pairs_files import counts_text, pairs_text
from asym.progress import Progress
from asym.triplet_columns import TRIPLET_REASONS

LETTERS = np.frombuffer(AMINO_ACIDS.encode(), dtype=np.uint8)
OFF_DIAGONAL = np.array([cell // 20 != cell % 20 for cell in range(400)])


class TripletRun:
    """Collects the genes' triple counts and the figures of their rows."""

    def __init__(self, species, column_filter, keep_columns):
        self.species = species
        self.column_filter = column_filter
        # Parsimony writes the polarised columns themselves, in order.
        self.keep_columns = keep_columns
        self.pending = []
        self.names = set()
        self.rows = []        # per gene read: a finished row text, or the figures of a used gene
        self.used = []        # slots in self.rows of the used genes, in order
        self.pattern_parts = []
        self.column_parts = []
        self.skipped = []
        self.reasons = Counter()
        self.files = 0
        self.columns = 0
        self.kept = 0
        self.dropped = np.zeros(len(TRIPLET_REASONS), dtype=np.int64)

    def add_file(self, path, fmt):
        self.files += 1
        try:
            alignments = read_alignments(path, fmt)
        except ReadError as error:
            self._skip(self._name(gene_stem(path)), path, f"unreadable: {error}")
            return f"{path}: {error}"
        for alignment in alignments:
            self._add(alignment)
        return None

    def _name(self, stem):
        name, number = stem, 1
        while name in self.names:
            number += 1
            name = f"{stem}_{number}"
        self.names.add(name)
        return name

    def _skip(self, gene, source, status, slot=None, **figures):
        row = gene_row(gene, source, status=status, **figures)
        if slot is None:
            self.rows.append(row)
        else:
            self.rows[slot] = row
        self.skipped.append((gene, source, status))
        self.reasons[status.split(":")[0]] += 1

    def _add(self, alignment):
        gene = self._name(alignment.gene)
        columns = len(alignment.rows[0])
        chosen, reason = self.species.choose(alignment.ids)
        if reason:
            self._skip(gene, alignment.source, reason, columns=columns)
            return
        ids = tuple(alignment.ids[row] for row in (chosen[1], chosen[2], chosen[0]))
        problem = self.column_filter.length_problem(columns)
        if problem:
            self._skip(gene, alignment.source, problem, ids=ids, columns=columns)
            return
        self.rows.append(None)
        self.pending.append((len(self.rows) - 1, gene, alignment.source, ids,
                             tuple(alignment.rows[row] for row in chosen)))
        if len(self.pending) >= BATCH:
            self._flush()

    def finish(self):
        if self.pending:
            self._flush()

    def _flush(self):
        batch, self.pending = self.pending, []
        result = self.column_filter.run([rows for *_, rows in batch])
        kept = result.kept.tolist()
        ends = np.cumsum(result.kept)
        gene_of_column = np.repeat(np.arange(len(batch)), result.kept)
        # Genes x 8000 counts of triples; the used genes' rows are taken below.
        counts = sparse.csr_matrix((np.ones(result.patterns.size), (gene_of_column, result.patterns)),
                                   shape=(len(batch), polarise.PATTERNS))
        counts.sum_duplicates()
        used_rows = []
        for index, (slot, gene, source, ids, _) in enumerate(batch):
            figures = dict(ids=ids, columns=int(result.columns[index]), sites=kept[index],
                           dropped=result.dropped[index].tolist())
            if kept[index] == 0:
                self._skip(gene, source, "no site kept", slot=slot, **figures)
                continue
            self.rows[slot] = (gene, source, figures)
            self.used.append(slot)
            used_rows.append(index)
            if self.keep_columns:
                start = ends[index] - kept[index]
                self.column_parts.append(result.patterns[start:ends[index]].astype(np.int16))
        self.pattern_parts.append(counts[used_rows])
        self.columns += int(result.columns.sum())
        self.kept += int(result.kept.sum())
        self.dropped += result.dropped.sum(axis=0)


class Polarised:
    """Both lineages' per-gene counts and the texts of every output."""

    def __init__(self, run, method, model_name):
        self.run = run
        self.method = method
        self.model_name = model_name if method == "ml" else None
        self.genes = [run.rows[slot][0] for slot in run.used]
        counts = sparse.vstack(run.pattern_parts).tocsr() if run.pattern_parts else None
        self.pattern_counts = np.asarray(counts.sum(axis=0)).ravel()
        self.lengths = self.log_likelihood = None
        self.converged = True
        if method == "ml":
            maps = self._ml_maps()
        else:
            maps = polarise.parsimony_maps()
        self.lineages = [(counts @ lineage_map).tocsr() for lineage_map in maps]
        self.unpolarised_per_gene = np.asarray(
            counts[:, polarise.UNPOLARISED].sum(axis=1)).ravel() if method == "parsimony" \
            else np.zeros(len(self.genes))
        self.unpolarised = int(self.unpolarised_per_gene.sum())
        self.sites = int(self.pattern_counts.sum())

    def _ml_maps(self):
        residues = np.zeros(20)
        for leaf in (polarise.OUTGROUP, polarise.SP1, polarise.SP2):
            residues += np.bincount(leaf, weights=self.pattern_counts, minlength=20)
        model = rate_models.build(self.model_name, rate_models.empirical_frequencies(residues))
        fitted = polarise.fit_star(model, self.pattern_counts)
        self.lengths, self.log_likelihood = fitted.lengths, fitted.log_likelihood
        self.converged = fitted.converged
        seen = np.flatnonzero(self.pattern_counts)
        return polarise.lineage_maps(polarise.posterior(model, self.lengths, seen), seen)

    def substitutions(self, lineage):
        """Changes on the lineage per gene (expected ones for ml)."""
        return np.asarray(self.lineages[lineage][:, OFF_DIAGONAL].sum(axis=1)).ravel()

    def genes_text(self, lineage):
        changes = self.substitutions(lineage)
        rows = list(self.run.rows)
        for position, slot in enumerate(self.run.used):
            gene, source, figures = rows[slot]
            rows[slot] = gene_row(gene, source, unpolarised=int(self.unpolarised_per_gene[position]),
                                  substitutions=self._number(changes[position]), **figures)
        return rows

    def counts_text(self, lineage):
        cells = self.lineages[lineage]
        if self.method == "ml":
            return real_counts_text(self.genes, cells)
        parts = []
        for start in range(0, len(self.genes), BATCH):
            block = cells[start:start + BATCH].toarray().astype(np.int64).reshape(-1, 20, 20)
            parts.append(counts_text(self.genes[start:start + BATCH], block))
        return "".join(parts)

    def pairs_parts(self, lineage):
        """Tessivar's layout: the ancestor as sp. 1, the descendant as sp. 2,
        over the polarised columns of each gene."""
        descendant = (polarise.SP1, polarise.SP2)[lineage]
        parts = []
        for start in range(0, len(self.genes), BATCH):
            genes = []
            for position in range(start, min(start + BATCH, len(self.genes))):
                patterns = self.run.column_parts[position]
                ancestor = polarise.PARSIMONY[patterns]
                polarised = ancestor >= 0
                ids = self.run.rows[self.run.used[position]][2]["ids"]
                genes.append((self.genes[position], "ancestor", ids[lineage],
                              LETTERS[ancestor[polarised]].tobytes().decode(),
                              LETTERS[descendant[patterns[polarised]]].tobytes().decode()))
            parts.append(pairs_text(genes))
        return parts

    def _number(self, value):
        return expected_number(value) if self.method == "ml" else int(round(value))

    def summary_lines(self):
        lines = []
        for lineage, label in enumerate(LINEAGE_LABELS):
            total = self.lineages[lineage].sum()
            changes = self.substitutions(lineage).sum()
            what = "expected changes" if self.method == "ml" else "changes"
            lines.append(f"{label} (ancestor to sp. {lineage + 1}): {self._number(total)} sites, "
                         f"{what} {self._number(changes)}")
        if self.method == "ml":
            lengths = ", ".join(f"{name} {length:.6f}" for name, length
                                in zip(("outgroup", "sp1", "sp2"), self.lengths))
            lines.append(f"{self.model_name}+F star tree: branch lengths {lengths}; "
                         f"log-likelihood {self.log_likelihood:.4f}")
        else:
            lines.append(f"unpolarised columns (outgroup, sp. 1 and sp. 2 all differ): "
                         f"{self.unpolarised}")
        return lines


def polarise_alignments(files, forced_format, species, column_filter, method, model_name,
                        complain) -> Polarised:
    run = TripletRun(species, column_filter, keep_columns=method == "parsimony")
    progress = Progress(len(files) if len(files) > 300 else 0, "asym pairs")
    complaints = []
    for path in files:
        complaint = run.add_file(path, format_of(path, forced_format))
        if complaint:
            complaints.append(complaint)
        progress.advance()
    run.finish()
    progress.close()
    for complaint in complaints:
        complain(complaint)
    unmatched = species.unmatched()
    if unmatched and run.reasons["unreadable"] != len(run.rows):
        raise AsymError(f"{' and '.join(unmatched)} matched no record ID in any input; "
                        "nothing was written")
    if not run.used:
        raise AsymError(f"no gene could be used ({describe_reasons(run.reasons)}); "
                        "nothing was written")
    return Polarised(run, method, model_name)
