#!/usr/bin/env python3
"""Holds every #include "..." of the project against the module graph.

The modules and what each may use are the kr_module(...) lines of
CMakeLists.txt. A source file of a module may include its own headers and
those of the modules it names; anything else fails here, even a header-only
include the linker would never see. A test folder tests/<module>/ may
include its module, what that module uses (directly or not), the test
support and `upgrade`, which makes the fresh database a test starts from; tests/integration, the developer tool and the benchmarks may
include any module. The graph must have no cycle.

Usage: scripts/check-layers.py [--graph]   (--graph prints the edges)
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Folders that hold one module per inner folder: "calc/money/..." is the
# module whose folder is calc/money, and tests/calc/money tests it.
AREAS = ("install", "exchange", "documents", "pages", "calc")
# The page groups are the modules in pages/<group>; pages/shared is the
# library below them that holds what two groups share.
PAGE_SHARED = "pages/shared"
# The modules that answer requests: the framework, what every page shares,
# the page groups, the composition root and the programs built on it. Any
# other module is a library: it takes plain values and gives plain values
# back, so it never names a request, an answer or the application.
ANSWERING = {"web", "site", "page_context", "app", "desktop", "fixture"}
ANSWER_TYPES = re.compile(r"\bweb::(Request|Response|App)\b")
TEST_EXTRA = {"integration", "support", "browser"}  # browser: pages checked in Chromium, no C++


def read_modules():
    text = open(os.path.join(ROOT, "CMakeLists.txt")).read()
    text = re.sub(r"#[^\n]*", "", text)
    modules = {}
    for m in re.finditer(r"^kr_module\(([^)]*)\)", text, re.M):
        words = m.group(1).split()
        name, folder, deps, key = words[0], words[0], [], None
        for w in words[1:]:
            if w in ("PATH", "DEPS", "LIBS"):
                key = w
            elif key == "PATH":
                folder = w
            elif key == "DEPS":
                deps.append(w)
        modules[name] = {"folder": folder, "deps": set(deps)}
    return modules


def module_of_include(path, by_folder):
    parts = path.split("/")
    if len(parts) < 2:
        return None
    folder = "/".join(parts[:2]) if parts[0] in AREAS else parts[0]
    return by_folder.get(folder)


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(f, 1):
            m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if m:
                yield n, m.group(1)


def closure(modules, name):
    seen, todo = set(), [name]
    while todo:
        for d in modules[todo.pop()]["deps"]:
            if d not in seen and d in modules:  # an unknown name is reported on its own
                seen.add(d)
                todo.append(d)
    return seen


def find_cycle(modules):
    state = {}

    def visit(n, trail):
        state[n] = 1
        for d in sorted(modules[n]["deps"]):
            if d not in modules:
                continue
            if state.get(d) == 1:
                return trail + [n, d]
            if d not in state:
                found = visit(d, trail + [n])
                if found:
                    return found
        state[n] = 2
        return None

    for n in sorted(modules):
        if n not in state:
            found = visit(n, [])
            if found:
                return found
    return None


def main():
    modules = read_modules()
    by_folder = {m["folder"]: name for name, m in modules.items()}
    problems = []

    for name, m in modules.items():
        for d in m["deps"]:
            if d not in modules:
                problems.append(f"CMakeLists.txt: {name} uses {d}, which is not a module")
    cycle = find_cycle(modules)
    if cycle:
        problems.append("the modules call each other in a circle: " + " -> ".join(cycle))

    def is_group(folder):
        return folder.startswith("pages/") and folder != PAGE_SHARED

    for name, m in modules.items():
        if not is_group(m["folder"]):
            continue
        for d in sorted(m["deps"]):
            if d in modules and is_group(modules[d]["folder"]):
                problems.append(f"CMakeLists.txt: page group {name} uses page group {d}: groups never call each "
                                f"other; move what they share into a library below both")

    src = os.path.join(ROOT, "src")
    for folder, name in by_folder.items():
        if folder.startswith("pages/") or name in ANSWERING:
            continue
        for dp, _, files in os.walk(os.path.join(src, folder)):
            for f in files:
                p = os.path.join(dp, f)
                with open(p, encoding="utf-8", errors="replace") as fh:
                    for n, line in enumerate(fh, 1):
                        code = line.split("//", 1)[0]
                        m = ANSWER_TYPES.search(code)
                        if m:
                            problems.append(f"{os.path.relpath(p, ROOT)}:{n}: the library {name} names {m.group(0)}: "
                                            f"a library takes and gives plain values; the page builds the answer")

    for folder, name in by_folder.items():
        base = os.path.join(src, folder)
        allowed = modules[name]["deps"] | {name}
        for dp, _, files in os.walk(base):
            for f in files:
                p = os.path.join(dp, f)
                for n, inc in includes(p):
                    target = module_of_include(inc, by_folder)
                    if target and target not in allowed:
                        problems.append(f"{os.path.relpath(p, ROOT)}:{n}: includes {inc}, "
                                        f"but module {name} doesn't name {target} among what it uses")

    tests = os.path.join(ROOT, "tests")
    for entry in sorted(os.listdir(tests)):
        if not os.path.isdir(os.path.join(tests, entry)) or entry in TEST_EXTRA:
            continue
        folders = [entry]
        if entry in AREAS:
            inner = os.path.join(tests, entry)
            folders = [f"{entry}/{sub}" for sub in sorted(os.listdir(inner)) if os.path.isdir(os.path.join(inner, sub))]
        for folder in folders:
            name = by_folder.get(folder)
            if not name:
                problems.append(f"tests/{folder}: a test folder is named after a module, integration or support")
                continue
            allowed = closure(modules, name) | {name, "upgrade"}
            for dp, _, files in os.walk(os.path.join(tests, folder)):
                for f in files:
                    p = os.path.join(dp, f)
                    for n, inc in includes(p):
                        target = module_of_include(inc, by_folder)
                        if target and target not in allowed and not os.path.exists(os.path.join(tests, inc)):
                            problems.append(f"{os.path.relpath(p, ROOT)}:{n}: includes {inc}, which {name} "
                                            f"doesn't use (a test of the whole program goes in tests/integration)")

    if "--graph" in sys.argv:
        for name in sorted(modules):
            print(name, "->", " ".join(sorted(modules[name]["deps"])))
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
