"""The species tree: reading Newick, dropping leaves, rooting, naming nodes.

A tree is read with Bio.Phylo (leaf names as written: underscores stay
underscores) and then held as an unrooted graph, whatever the file said,
so that every way to root it is one operation: place the root on an edge,
at a share of its length. A rooted Newick (root of degree 2) gives that
edge and share itself; `--outgroup` gives the stem of the named clade and
half its length.

The rooted tree is numbered in preorder (the root 0). Nodes are named as
the tables name them: a leaf by its species, an internal node by its label
in the Newick where it has one, else n1, n2, ... in preorder; the root is
`root`.
"""

from __future__ import annotations

import io
import math
from collections.abc import Sequence
from dataclasses import dataclass, field

import numpy as np

from asym.errors import AsymError, shown
from asym.formats.input_file import decoded, read_bytes

ROOT_NAME = "root"
# The longest branch taken, given or fitted, in substitutions per site: far
# beyond where amino acids keep any trace of their past.
LONGEST = 50.0
# The deepest nesting of clades taken: a caterpillar tree of this many
# species (the tree's nodes are walked recursively).
DEEPEST = 250
# Characters that need quotes in a Newick name.
SPECIAL = set(" \t\n,:;()[]'")


@dataclass
class Node:
    name: str | None
    length: float | None
    children: list[Node] = field(default_factory=list)


@dataclass
class Tree:
    """A rooted tree in preorder: node 0 is the root."""

    names: list[str]
    parent: np.ndarray            # parent of each node, -1 for the root
    children: list[list[int]]
    lengths: np.ndarray           # length of the branch above each node (NaN: not given; root 0)
    root_share: float             # share of the two root branches' sum on the first of them

    @property
    def size(self) -> int:
        return len(self.names)

    @property
    def leaves(self) -> list[int]:
        return [node for node in range(self.size) if not self.children[node]]

    @property
    def branches(self) -> list[int]:
        """Every node but the root: each names the branch above it."""
        return list(range(1, self.size))

    @property
    def postorder(self) -> list[int]:
        return list(range(self.size - 1, -1, -1))

    @property
    def has_lengths(self) -> bool:
        return not bool(np.isnan(self.lengths[1:]).any())

    def leaf_names(self) -> list[str]:
        return [self.names[node] for node in self.leaves]

    def below(self, node: int) -> list[str]:
        """The species of the leaves below `node`, in preorder."""
        found, stack = [], [node]
        while stack:
            current = stack.pop()
            if not self.children[current]:
                found.append(self.names[current])
            stack.extend(reversed(self.children[current]))
        return found


def parse(text: str, source: str) -> Node:
    """The tree of one Newick text; AsymError naming `source` when it is not one."""
    from Bio import Phylo

    body = text.strip()
    if not body:
        raise AsymError(f"{source}: empty; expected a Newick tree")
    if not body.endswith(";"):
        raise AsymError(f"{source}: not a Newick tree (it does not end with ';')")
    depth = _depth(body)
    if depth > DEEPEST:
        raise AsymError(f"{source}: clades nested {depth} deep; at most {DEEPEST} are taken")
    try:
        trees = list(Phylo.parse(io.StringIO(body), "newick"))
    except Exception as error:  # Bio.Phylo signals malformed Newick with several types
        message = " ".join(str(error).split()) or type(error).__name__
        raise AsymError(f"{source}: not a readable Newick tree: {message}") from error
    if len(trees) != 1:
        raise AsymError(f"{source}: holds {len(trees)} trees; give one")
    root = _node(trees[0].root)
    names = _leaf_names(root)
    if len(names) < 3:
        raise AsymError(f"{source}: a tree of {len(names)} leaves; at least 3 are needed")
    if any(not name for name in names):
        raise AsymError(f"{source}: a leaf without a name")
    repeated = sorted({name for name in names if names.count(name) > 1})
    if repeated:
        raise AsymError(f"{source}: leaves named more than once: {', '.join(repeated)}")
    stack = [root]
    while stack:
        node = stack.pop()
        if node.length is not None and not 0.0 <= node.length <= LONGEST:
            raise AsymError(f"{source}: a branch of length {node.length:g}; a length is a number "
                            f"of substitutions per site from 0 to {LONGEST:g}")
        stack.extend(node.children)
    return root


def _depth(text: str) -> int:
    """How deep the clades of a Newick text nest (quoted names and comments
    left out)."""
    deepest = depth = 0
    closing = ""
    for character in text:
        if closing:
            if character == closing:
                closing = ""
        elif character in "'[":
            closing = "'" if character == "'" else "]"
        elif character == "(":
            depth += 1
            deepest = max(deepest, depth)
        elif character == ")":
            depth -= 1
    return deepest


def read(path: str) -> Node:
    return parse(decoded(read_bytes(path), path), shown(path))


def _node(clade: object) -> Node:
    children = [_node(child) for child in clade.clades]  # type: ignore[attr-defined]
    name = clade.name  # type: ignore[attr-defined]
    length = clade.branch_length  # type: ignore[attr-defined]
    return Node(str(name) if name else None, None if length is None else float(length), children)


def _leaf_names(node: Node) -> list[str]:
    if not node.children:
        return [node.name or ""]
    return [name for child in node.children for name in _leaf_names(child)]


def leaf_names(root: Node) -> list[str]:
    return _leaf_names(root)


def _sum(first: float | None, second: float | None) -> float | None:
    return None if first is None or second is None else first + second


def prune(node: Node, keep: set[str]) -> Node | None:
    """The tree without the leaves not in `keep`; a node left with one child
    is joined to it, lengths added."""
    if not node.children:
        return node if node.name in keep else None
    kept = [child for child in (prune(child, keep) for child in node.children) if child is not None]
    if not kept:
        return None
    if len(kept) == 1:
        only = kept[0]
        return Node(only.name, _sum(only.length, node.length), only.children)
    return Node(node.name, node.length, kept)


class _Graph:
    """The unrooted tree: nodes with their labels, edges with their lengths."""

    def __init__(self) -> None:
        self.labels: list[str | None] = []
        self.leaf: list[bool] = []
        self.edges: list[dict[int, float | None]] = []

    def add(self, label: str | None, leaf: bool) -> int:
        self.labels.append(label)
        self.leaf.append(leaf)
        self.edges.append({})
        return len(self.labels) - 1

    def join(self, first: int, second: int, length: float | None) -> None:
        self.edges[first][second] = length
        self.edges[second][first] = length


def _graph(root: Node) -> tuple[_Graph, tuple[int, int, float] | None]:
    """The unrooted graph of a tree, and its root edge (first node, second
    node, share of the length on the first) when the tree is rooted."""
    graph = _Graph()

    def add(node: Node) -> int:
        number = graph.add(node.name, not node.children)
        for child in node.children:
            graph.join(number, add(child), child.length)
        return number

    if len(root.children) != 2:
        add(root)
        return graph, None
    first, second = (add(child) for child in root.children)
    one, two = (child.length for child in root.children)
    total = _sum(one, two)
    share = 0.5 if total is None or total <= 0 or one is None else one / total
    graph.join(first, second, total)
    return graph, (first, second, share)


def _outgroup_edge(graph: _Graph, outgroup: Sequence[str], source: str
                   ) -> tuple[int, int, float]:
    wanted = set(outgroup)
    leaves = {graph.labels[node]: node for node in range(len(graph.labels)) if graph.leaf[node]}
    absent = [name for name in outgroup if name not in leaves]
    if absent:
        raise AsymError(f"--outgroup {', '.join(absent)}: not a leaf of the tree in {source}")
    if len(wanted) >= len(leaves):
        raise AsymError("--outgroup names every leaf of the tree; it must leave an ingroup")
    # Hang the tree from a leaf of the ingroup: the outgroup is a clade of the
    # unrooted tree exactly when it is the leaf set of one subtree.
    start = next(node for name, node in leaves.items() if name not in wanted)
    parent = {start: -1}
    order, stack = [], [start]
    while stack:
        node = stack.pop()
        order.append(node)
        for neighbour in graph.edges[node]:
            if neighbour not in parent:
                parent[neighbour] = node
                stack.append(neighbour)
    below: dict[int, set[str]] = {}
    for node in reversed(order):
        below[node] = {graph.labels[node] or ""} if graph.leaf[node] else set()
        for neighbour in graph.edges[node]:
            if neighbour != parent[node]:
                below[node] |= below[neighbour]
        if below[node] == wanted:
            # The ingroup's side first, the outgroup's last; half the stem each.
            return parent[node], node, 0.5
    raise AsymError(f"--outgroup {', '.join(outgroup)}: not a clade of the tree in {source}")


def root_tree(root: Node, outgroup: Sequence[str] | None, source: str) -> Tree:
    """The rooted, named tree: on the stem of `outgroup`, else as the Newick
    is rooted; an unrooted tree without an outgroup is refused."""
    graph, given = _graph(root)
    if outgroup:
        edge = _outgroup_edge(graph, outgroup, source)
    elif given is not None:
        edge = given
    else:
        raise AsymError(f"{source}: the tree is unrooted (its root has {len(root.children)} "
                        "branches); root it, or name the outgroup with --outgroup")
    first, second, share = edge
    total = graph.edges[first][second]
    labels: list[str | None] = [None]
    parents, lengths, children = [-1], [0.0], [[]]  # type: ignore[var-annotated]
    stack: list[tuple[int, int, int, float | None]] = [
        (second, first, 0, None if total is None else total * (1.0 - share)),
        (first, second, 0, None if total is None else total * share)]
    while stack:
        node, came_from, above, length = stack.pop()
        number = len(labels)
        labels.append(graph.labels[node])
        parents.append(above)
        lengths.append(math.nan if length is None else length)
        children.append([])
        children[above].append(number)
        stack.extend((neighbour, node, number, graph.edges[node][neighbour])
                     for neighbour in reversed(list(graph.edges[node])) if neighbour != came_from)
    leaf = [not kids for kids in children]
    names = _names(labels, leaf, source)
    return Tree(names, np.array(parents), children, np.array(lengths, dtype=np.float64), share)


def _names(labels: list[str | None], leaf: list[bool], source: str) -> list[str]:
    names, unnamed = [ROOT_NAME], 0
    for label, is_leaf in zip(labels[1:], leaf[1:]):
        if label and (is_leaf or not _number(label)):
            names.append(label)
        else:
            unnamed += 1
            names.append(f"n{unnamed}")
    repeated = sorted({name for name in names if names.count(name) > 1})
    if repeated:
        raise AsymError(f"{source}: nodes share the names {', '.join(repeated)}; "
                        "rename the internal labels")
    return names


def _number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True


def quoted(name: str) -> str:
    if any(character in SPECIAL for character in name):
        return "'" + name.replace("'", "''") + "'"
    return name


def newick(tree: Tree, lengths: np.ndarray) -> str:
    """The rooted tree, internal nodes named, lengths to 10 significant digits."""

    def text(node: int) -> str:
        inner = ",".join(text(child) for child in tree.children[node])
        head = f"({inner})" if inner else ""
        if node == 0:
            return head + quoted(tree.names[0])
        return f"{head}{quoted(tree.names[node])}:{lengths[node]:.10g}"

    return text(0) + ";\n"
