#!/usr/bin/env python3
"""Lists include circles, over the #include "..." lines of the project's sources.

files:   a file includes another; a circle is a header that ends up including itself.
modules: a module is a .h with its .cpp, and it depends on every module whose header
         one of its two files includes; a circle is two modules that call each other.
Folders named on the command line limit the search to their sources (default: all).
Prints each circle under its kind and exits 1 when there is any, 0 otherwise; the build's
tests run it, so that a circle that comes back fails them."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
FOLDERS = ["game", "doorkit", "serial", "platform", "sysop", "tests", "fuzz", "bench"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources(folders):
    for folder in folders:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix in (".h", ".cpp"):
                yield str(path.relative_to(ROOT)), INCLUDE.findall(path.read_text(errors="replace"))


def stem(name):
    return str(pathlib.Path(name).with_suffix(""))


def graphs(folders):
    files, modules = {}, {}
    for name, includes in sources(folders):
        files[name] = set(includes)
        deps = modules.setdefault(stem(name), set())
        deps.update(stem(i) for i in includes if stem(i) != stem(name))
    return files, modules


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


def main(folders):
    unknown = [f for f in folders if f not in FOLDERS]
    if unknown:
        print("unknown folder: " + ", ".join(unknown) + "; the folders are " + ", ".join(FOLDERS), file=sys.stderr)
        return 2
    any_found = False
    for kind, graph in zip(("files", "modules"), graphs(folders or FOLDERS)):
        for circle in circles(graph):
            print(f"{kind}: " + " -> ".join(circle))
            any_found = True
    return 1 if any_found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
