#!/usr/bin/env python3
"""Checks the folders of the library (kivo/) and of the camera viewer (lib-tavlo/) against their
design, from the includes of their files.

  - No two folders include each other's headers, directly or through others: the folder graph
    of the headers has no cycle (source files may include headers of any folder above them).
  - A logic/ folder is window-free and built natively (targets kivo_core and lib-tavlo-logic):
    its files include only logic/ folders and common/; no Windows header but through _WIN32
    branches it marks itself, and no window toolkit or camera header (OpenCV's highgui and
    videoio, Qt, X11).

Prints each offending include and exits 1; --graph also prints the headers' folder graph.
"""
import os
import re
import subprocess
import sys

root = subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True, text=True,
                      check=True).stdout.strip()
os.chdir(root)
# Each tree checked, with the folders its quoted includes are found in after the including
# file's own (its targets' include directories; "" is the repository's top).
trees = {"kivo": [""], "lib-tavlo": ["lib-tavlo", "common"]}
files = subprocess.run(["git", "ls-files"] + [f"{tree}/*{ext}" for tree in trees for ext in (".h", ".cpp")],
                       capture_output=True, text=True, check=True).stdout.split()
include = re.compile(r'^\s*#\s*include\s+([<"])([^>"]+)[>"]')
windows_headers = {"windows.h", "magnification.h", "d2d1.h", "dwmapi.h", "shellscalingapi.h", "dbt.h"}
# Window toolkits and cameras: OpenCV's windows and capture, Qt, X11 (OpenCV's umbrella header
# brings in both of OpenCV's).
window_headers = re.compile(r"^(opencv2/(highgui|videoio)\b|opencv2/opencv\.hpp$|X11/|Qt|Q[A-Z])")


def tree_of(path):
    return next(tree for tree in trees if path.startswith(tree + "/"))


def resolve(folder, name, tree):
    for base in [folder] + trees[tree]:
        target = os.path.normpath(os.path.join(base, name))
        if os.path.exists(target):
            return target
    return os.path.normpath(name)


def in_logic(folder):
    return "logic" in folder.split("/")


edges = {}  # folder -> {folder: [include lines]}, headers only
problems = []
for path in files:
    folder = os.path.dirname(path)
    tree = tree_of(path)
    windows_branch = 0
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        if re.match(r"\s*#\s*if(def)?\s.*_WIN32", line):
            windows_branch += 1
        elif windows_branch and re.match(r"\s*#\s*(else|endif)", line):
            windows_branch -= 1
        match = include.match(line)
        if not match:
            continue
        quote, name = match.groups()
        where = f"{path}:{number}: {name}"
        if quote == "<":
            if in_logic(folder) and name.lower() in windows_headers and not windows_branch:
                problems.append(f"{where}: a Windows header in a logic/ folder")
            if in_logic(folder) and window_headers.match(name):
                problems.append(f"{where}: a window toolkit or camera header in a logic/ folder")
            continue
        target_folder = os.path.dirname(resolve(folder, name, tree))
        if in_logic(folder) and not (in_logic(target_folder) or target_folder == "common"):
            problems.append(f"{where}: a logic/ folder includes {target_folder}/")
        in_tree = target_folder == tree or target_folder.startswith(tree + "/")
        if path.endswith(".h") and target_folder != folder and in_tree:
            edges.setdefault(folder, {}).setdefault(target_folder, []).append(where)

# Cycles: strongly connected components of the folder graph (Tarjan).
index, low, stack, on_stack, cycles = {}, {}, [], set(), []


def visit(v):
    index[v] = low[v] = len(index)
    stack.append(v)
    on_stack.add(v)
    for w in edges.get(v, {}):
        if w not in index:
            visit(w)
            low[v] = min(low[v], low[w])
        elif w in on_stack:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        component = []
        while True:
            w = stack.pop()
            on_stack.discard(w)
            component.append(w)
            if w == v:
                break
        if len(component) > 1:
            cycles.append(sorted(component))


for folder in sorted(set(edges) | {t for targets in edges.values() for t in targets}):
    if folder not in index:
        visit(folder)
for component in cycles:
    problems.append("headers of these folders include each other: " + ", ".join(component))
    for a in component:
        for b in component:
            problems.extend("    " + where for where in edges.get(a, {}).get(b, []))

if "--graph" in sys.argv:
    for folder in sorted(edges):
        print(f"{folder} -> {', '.join(sorted(edges[folder]))}")
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
