"""The tree a run works on: read or inferred, matched to the species that
hold data (refused, or pruned with --prune), rooted and named."""

from __future__ import annotations

from collections.abc import Callable, Sequence
from dataclasses import dataclass, field

from asym.errors import AsymError
from asym.tree import newick
from asym.tree.newick import Tree
from asym.tree.reading import Genes, gene_matrices


@dataclass
class Prepared:
    tree: Tree
    source: str                                   # how messages name the tree
    run_rows: list[tuple[str, object]] = field(default_factory=list)


def prepare(path: str | None, genes: Genes, outgroup: Sequence[str] | None, prune: bool,
            model: str, categories: int, seed: int, say: Callable[[str], None],
            scratch: str | None = None) -> Prepared:
    """The rooted tree of the species with data: from `path`, else inferred
    by IQ-TREE (which needs `outgroup` to be rooted) in a folder inside
    `scratch` when given."""
    held = genes.with_data()
    if path is None:
        from asym.tree import inference

        if not outgroup:
            raise AsymError("without --tree the tree is inferred by IQ-TREE, which gives no "
                            "root: name the outgroup with --outgroup")
        say(f"inferring the tree with {inference.PROGRAM}")
        text, command = inference.infer(gene_matrices(genes, held), held, model, categories,
                                        seed, scratch)
        source = f"the tree {inference.PROGRAM} inferred"
        root = newick.parse(text, source)
        rows: list[tuple[str, object]] = [("tree", f"inferred by {inference.PROGRAM}"),
                                          ("iqtree_command", " ".join(command)),
                                          ("iqtree_seed", seed)]
    else:
        source = path
        root = newick.read(path)
        rows = [("tree", path)]
    leaves = newick.leaf_names(root)
    missing = [name for name in held if name not in leaves]
    without = [name for name in leaves if name not in held]
    if (missing or without) and not prune:
        problems = []
        if missing:
            problems.append("species of the alignments missing from the tree: " +
                            ", ".join(missing))
        if without:
            problems.append("leaves without data: " + ", ".join(without))
        raise AsymError(f"{source}: " + "; ".join(problems) + " (--prune drops them)")
    if missing or without:
        pruned = newick.prune(root, set(held))
        if pruned is None or len(newick.leaf_names(pruned)) < 3:
            raise AsymError(f"{source}: fewer than three leaves are left after --prune")
        say(f"--prune dropped {', '.join(missing + without)}")
        root = pruned
    return Prepared(newick.root_tree(root, outgroup, source), source, rows)
