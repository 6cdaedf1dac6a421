#!/usr/bin/env python3
"""Reports include circles between modules: a module is a .h with its .cpp, and it
depends on every module whose header one of its two files includes with #include "...".
Prints each circle found and exits 1, or prints nothing and exits 0."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
FOLDERS = ["game", "doorkit", "serial", "platform", "tests", "fuzz", "bench"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def modules():
    graph = {}
    for folder in FOLDERS:
        for path in (ROOT / folder).rglob("*"):
            if path.suffix not in (".h", ".cpp"):
                continue
            module = str(path.relative_to(ROOT).with_suffix(""))
            deps = graph.setdefault(module, set())
            for name in INCLUDE.findall(path.read_text(errors="replace")):
                target = str(pathlib.Path(name).with_suffix(""))
                if target != module:
                    deps.add(target)
    return graph


def circles(graph):
    found, state, stack = [], {}, []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for dep in sorted(graph.get(node, ())):
            if state.get(dep) == "open":
                found.append(stack[stack.index(dep):] + [dep])
            elif dep not in state:
                visit(dep)
        stack.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return found


def main():
    found = circles(modules())
    for circle in found:
        print(" -> ".join(circle))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
