#!/usr/bin/env python3
"""Fails when a source file includes a layer above its own, or when the files of one
folder include each other in a circle.

The layers are those of docs/architecture.md, bottom first: the libraries of src/, and
inside src/trace, src/tiles and src/scene their folders, with the files at the top of the
library in the place the document gives them.

usage: include_layers_test.py SOURCE_ROOT
"""
import pathlib
import re
import sys

# Bottom layer first; a file may include its own layer and the ones before it.
LIBRARIES = ["base", "geometry", "scene", "trace", "render", "image", "app", "tiles"]
# Inside a library: "" is the library's own top folder.
FOLDERS = {
    "scene": ["format", "", "reader", "checker"],
    "trace": ["lanes", "picture", "hierarchy", "queries", "", "batches"],
    "tiles": ["system", "plan", "state", "commands", ""],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer(path):
    """(library rank, folder rank) of a path relative to src/, or None outside them."""
    parts = pathlib.PurePosixPath(path).parts
    if len(parts) < 2 or parts[0] not in LIBRARIES:
        return None
    library = parts[0]
    folders = FOLDERS.get(library, [""])
    folder = parts[1] if len(parts) > 2 else ""
    if folder not in folders:
        return (LIBRARIES.index(library), None)
    return (LIBRARIES.index(library), folders.index(folder))


def main():
    src = pathlib.Path(sys.argv[1]) / "src"
    files = sorted(p for p in src.rglob("*") if p.suffix in (".h", ".cpp"))
    problems = []
    graph = {}
    for path in files:
        name = path.relative_to(src).as_posix()
        own = layer(name)
        if own is None:
            continue
        if own[1] is None:
            problems.append(f"{name}: its folder is in no layer of docs/architecture.md")
            continue
        graph[name] = []
        for included in INCLUDE.findall(path.read_text(errors="replace")):
            other = layer(included)
            if other is None or not (src / included).exists():
                continue
            if other[0] > own[0] or (other[0] == own[0] and other[1] is not None
                                     and other[1] > own[1]):
                problems.append(f"{name} includes {included}, a layer above its own")
            if pathlib.PurePosixPath(included).parent == pathlib.PurePosixPath(name).parent:
                graph[name].append(included)
    # A circle of includes inside a folder: depth-first search for a back edge.
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in graph.get(node, []):
            if state.get(nxt) == "open":
                circle = trail[trail.index(nxt):] + [nxt]
                problems.append("a circle of includes: " + " -> ".join(circle))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = "done"

    for node in graph:
        if node not in state:
            visit(node, [node])
    for problem in problems:
        print(problem)
    print(f"{len(graph)} files checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
