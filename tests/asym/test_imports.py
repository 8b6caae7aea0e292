"""The companion's imports run one way: from a floor to the floors below it.

Every module's imports (at its top and inside functions) are read with ast,
so that a circle or an import running back up fails here rather than in a
user's hands. Modules of one subpackage may import each other; subpackages
of one floor may not."""

import ast
import pathlib
import subprocess
import sys

from conftest import ROOT

PACKAGE = ROOT / "companion" / "asym"
# Bottom to top. "" is the package's root modules other than cli.
FLOORS = [
    {""},
    {"runtime"},
    {"formats", "figures"},
    {"stats", "alignment"},
    {"polarise"},
    {"fit", "compare", "reports"},
    {"tree"},
    {"commands"},
    {"report"},
    {"pipeline"},
    {"cli"},
]
FLOOR = {name: level for level, names in enumerate(FLOORS) for name in names}


def part_of(module: str) -> str:
    """The floor's name of a module path such as asym.fit.bootstrap."""
    parts = module.split(".")
    if len(parts) == 2:
        return "cli" if parts[1] in ("cli", "__main__") else ""
    return parts[1]


def modules() -> dict[str, pathlib.Path]:
    found = {}
    for path in PACKAGE.rglob("*.py"):
        parts = path.relative_to(PACKAGE.parent).with_suffix("").parts
        if parts[-1] == "__init__":
            parts = parts[:-1]
        found[".".join(parts)] = path
    return found


def imports_of(path: pathlib.Path, known: set[str]) -> set[str]:
    """The package's modules that `path` imports."""
    found = set()
    for node in ast.walk(ast.parse(path.read_text())):
        if isinstance(node, ast.Import):
            names = [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.module and node.level == 0:
            names = [node.module] + [f"{node.module}.{alias.name}" for alias in node.names]
        else:
            continue
        found |= {name for name in names if name in known and name.startswith("asym.")}
    return found


def graph() -> dict[str, set[str]]:
    found = modules()
    return {name: imports_of(path, set(found)) - {name} for name, path in found.items()}


def test_every_import_runs_down_the_floors():
    wrong = []
    for module, imported in graph().items():
        if module == "asym" or part_of(module) not in FLOOR:
            wrong += [f"{module}: in no floor"] if module != "asym" else []
            continue
        for target in imported:
            if target == "asym":
                continue  # the package's version
            own, other = part_of(module), part_of(target)
            if own == other:
                continue
            if other not in FLOOR:
                wrong.append(f"{module} imports {target}, which is in no floor")
            elif FLOOR[other] >= FLOOR[own]:
                wrong.append(f"{module} imports {target}")
    assert not wrong, "imports running sideways or up:\n" + "\n".join(sorted(wrong))


def test_no_circle_among_modules():
    edges = graph()
    state: dict[str, int] = {}
    circles = []

    def visit(node: str, path: list[str]) -> None:
        state[node] = 1
        for target in sorted(edges.get(node, ())):
            if state.get(target) == 1:
                circles.append(" -> ".join(path[path.index(target):] + [target]))
            elif target not in state:
                visit(target, path + [target])
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            visit(node, [node])
    assert not circles, "import circles:\n" + "\n".join(circles)


def test_help_needs_neither_scipy_nor_matplotlib_nor_jinja2():
    code = ("import sys, contextlib, io\n"
            "from asym import cli\n"
            "with contextlib.redirect_stdout(io.StringIO()), contextlib.suppress(SystemExit):\n"
            "    cli.main(['--help'])\n"
            "print(sorted(m for m in ('scipy', 'matplotlib', 'jinja2') if m in sys.modules))\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env={"PYTHONPATH": str(PACKAGE.parent)}, check=True)
    assert done.stdout.strip() == "[]"


def test_every_test_module_has_a_name_of_its_own():
    """pytest imports test modules by their base name: two alike in
    different folders stop the collection."""
    names = [path.name for path in (ROOT / "tests" / "asym").rglob("test_*.py")]
    assert sorted({name for name in names if names.count(name) > 1}) == []
