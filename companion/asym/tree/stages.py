"""`asym tree` in three parts that a workflow can run as separate jobs:

- fit: everything up to the directional model and its tests, the files
  that need no counts per gene, and the state the mapping per gene needs
  (STATE, a working file in the output folder);
- genes: block K of N of the genes mapped under the reversible and the
  directional model, into a working file of its own;
- gather: the files of the counts per gene (gene_branch_counts*.npz,
  branch_counts*/) from the blocks, the working files then removed.

The genes are mapped in chunks of `chunk` genes that start at the multiples
of `chunk`, and a block is a run of whole chunks, so every gene is mapped
with the same companions however the run is split: the gathered files equal
those of the run on one machine byte for byte. A block reads the alignments
again (with the same options) and refuses them when their patterns differ
from those the fit saw.
"""

from __future__ import annotations

import contextlib
import hashlib
import io
import os
import re
import zipfile
from dataclasses import dataclass

import numpy as np

from asym.errors import AsymError
from asym.formats.input_file import read_bytes
from asym.formats.npz import npz_bytes
from asym.formats.output import WORKING_PREFIX
from asym.polarise import rate_models
from asym.tree import analysis, nonstationary
from asym.tree.analysis import Result
from asym.tree.likelihood import Data, Process, reversible, spectrum
from asym.tree.newick import Tree
from asym.tree.sites import Patterns

STATE = WORKING_PREFIX + "tree-state.npz"
BLOCK_NAME = re.compile(r"(\d+)/(\d+)")
BLOCK_FILE = re.compile(re.escape(WORKING_PREFIX) + r"tree-genes-\d+-of-\d+\.npz")


def block_file(folder: str, block: int, blocks: int) -> str:
    return os.path.join(folder, f"{WORKING_PREFIX}tree-genes-{block}-of-{blocks}.npz")


def parse_block(text: str) -> tuple[int, int]:
    """K/N (1 <= K <= N) of --block."""
    found = BLOCK_NAME.fullmatch(text.strip())
    if not found or not 1 <= int(found.group(1)) <= int(found.group(2)):
        raise AsymError(f"--block {text}: give K/N, block K of N (1 <= K <= N)")
    return int(found.group(1)), int(found.group(2))


def block_genes(genes: int, chunk: int, block: int, blocks: int) -> tuple[int, int]:
    """Genes start .. stop - 1 of block `block` (1 to `blocks`): whole chunks,
    shared out as evenly as they go."""
    chunks = -(-genes // chunk)
    first, last = (block - 1) * chunks // blocks, block * chunks // blocks
    return min(first * chunk, genes), min(last * chunk, genes)


def fingerprint(found: Patterns, gene_names: list[str]) -> str:
    """What the mapping of a block takes from the alignments, hashed."""
    digest = hashlib.sha256()
    from scipy import sparse

    by_gene = sparse.csr_matrix(found.by_gene)
    for part in (found.codes, found.weights, by_gene.indptr, by_gene.indices, by_gene.data):
        digest.update(np.ascontiguousarray(part).tobytes())
    digest.update("\n".join(gene_names).encode())
    return digest.hexdigest()


@dataclass
class Fitted:
    """The fit as the mapping per gene needs it."""

    tree: Tree
    lengths: np.ndarray
    processes: list[Process]          # reversible, then directional when fitted
    gene_names: list[str]
    chunk: int
    fingerprint: str
    identity: str = ""                # digest of the state file a block was mapped from


def fitted_of(result: Result, found: Patterns, chunk: int) -> Fitted:
    return Fitted(result.tree, result.reversible.lengths, analysis.processes(result),
                  result.gene_names, chunk, fingerprint(found, result.gene_names))


def state_bytes(result: Result, found: Patterns, chunk: int) -> bytes:
    tree = result.tree
    arrays = {"names": np.array(tree.names), "parent": tree.parent,
              "tree_lengths": tree.lengths, "root_share": np.array(tree.root_share),
              "lengths": result.reversible.lengths, "rates": result.rates,
              "model": np.array(result.settings.model), "frequencies": result.frequencies,
              "genes": np.array(result.gene_names, dtype=str), "chunk": np.array(chunk),
              "fingerprint": np.array(fingerprint(found, result.gene_names))}
    if result.per_branch is not None:
        arrays.update(group=result.per_branch.groups.group,
                      groups=np.array(result.per_branch.groups.count),
                      d=result.per_branch.fit.d, root=result.per_branch.fit.root)
    return npz_bytes(arrays)


def _arrays(path: str, missing: str) -> dict[str, np.ndarray]:
    if not os.path.isfile(path):
        raise AsymError(f"{path}: {missing}")
    try:
        with np.load(io.BytesIO(read_bytes(path)), allow_pickle=False) as found:
            return {name: found[name] for name in found.files}
    except (ValueError, KeyError, zipfile.BadZipFile, EOFError) as error:
        raise AsymError(f"{path}: not a working file of asym tree ({error})") from error


def read_state(folder: str) -> Fitted:
    path = os.path.join(folder, STATE)
    arrays = _arrays(path, "no fit here: run asym tree --stage fit into this folder first")
    identity = hashlib.sha256(npz_bytes(arrays)).hexdigest()
    try:
        names = [str(name) for name in arrays["names"].tolist()]
        parent = arrays["parent"]
        children: list[list[int]] = [[] for _ in names]
        for node in range(1, len(names)):
            children[int(parent[node])].append(node)
        tree = Tree(names, parent, children, arrays["tree_lengths"],
                    float(arrays["root_share"]))
        rates = arrays["rates"]
        model = rate_models.build(str(arrays["model"]), arrays["frequencies"])
        base = spectrum(model.rates, model.frequencies)
        processes = [reversible(base, tree.size, rates)]
        if "d" in arrays:
            groups = nonstationary.Groups(arrays["group"], int(arrays["groups"]))
            processes.append(nonstationary.process_of(tree, base, rates, groups, arrays["d"],
                                                      arrays["root"]))
        return Fitted(tree, arrays["lengths"], processes,
                      [str(name) for name in arrays["genes"].tolist()], int(arrays["chunk"]),
                      str(arrays["fingerprint"]), identity)
    except KeyError as error:
        raise AsymError(f"{path}: not a working file of asym tree (no {error})") from error


def check_same_data(fitted: Fitted, found: Patterns, gene_names: list[str], folder: str) -> None:
    if fingerprint(found, gene_names) != fitted.fingerprint:
        raise AsymError(f"{os.path.join(folder, STATE)}: the alignments, as read with these "
                        "options, are not those of the fit; give the fit's alignments and "
                        "options")


def map_block(fitted: Fitted, found: Patterns, start: int, stop: int) -> list[np.ndarray]:
    """Counts per gene of genes start .. stop - 1 under each of the fit's models."""
    data = Data(found.codes, found.weights)
    return analysis.map_genes(fitted.tree, data, found, fitted.lengths, fitted.processes, start,
                              stop, fitted.chunk)


def block_bytes(fitted: Fitted, start: int, stop: int, counts: list[np.ndarray]) -> bytes:
    return npz_bytes({"fit": np.array(fitted.identity), "start": np.array(start),
                      "stop": np.array(stop),
                      **{f"counts{number}": part for number, part in enumerate(counts)}})


def gathered(folder: str, fitted: Fitted, blocks: int) -> list[np.ndarray]:
    """The counts per gene of every model, from blocks 1 .. `blocks`;
    refuses a block that is missing or does not cover its genes."""
    genes = len(fitted.gene_names)
    parts: list[list[np.ndarray]] = [[] for _ in fitted.processes]
    for block in range(1, blocks + 1):
        path = block_file(folder, block, blocks)
        arrays = _arrays(path, f"block {block} of {blocks} of the genes is missing: run asym "
                         f"tree --stage genes --block {block}/{blocks} into this folder")
        start, stop = block_genes(genes, fitted.chunk, block, blocks)
        held = [arrays.get(f"counts{number}") for number in range(len(parts))]
        if str(arrays.get("fit", "")) != fitted.identity:
            raise AsymError(f"{path}: mapped from another fit than this folder's; run that "
                            "block again")
        if (int(arrays.get("start", -1)) != start or int(arrays.get("stop", -1)) != stop
                or any(part is None or part.shape[0] != stop - start for part in held)):
            raise AsymError(f"{path}: does not hold genes {start + 1} to {stop} of this fit; "
                            "run that block again")
        for number, part in enumerate(held):
            assert part is not None
            parts[number].append(part)
    return [np.concatenate(part) for part in parts]


def remove_working_files(folder: str) -> None:
    """The state and every block, this split's or an earlier one's."""
    names = [name for name in os.listdir(folder)
             if name == STATE or BLOCK_FILE.fullmatch(name)]
    for name in names:
        with contextlib.suppress(OSError):
            os.unlink(os.path.join(folder, name))
