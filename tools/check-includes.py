#!/usr/bin/env python3
"""Checks the library's folders against its design, from the quoted includes under kivo/.

  - No two folders include each other's headers, directly or through others: the folder graph
    of the headers has no cycle (source files may include headers of any folder above them).
  - A logic/ folder is built natively (target kivo_core): its files include only logic/ folders
    and common/, and no Windows header but through _WIN32 branches it marks itself.

Prints each offending include and exits 1; --graph also prints the headers' folder graph.
"""
import os
import re
import subprocess
import sys

root = subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True, text=True,
                      check=True).stdout.strip()
os.chdir(root)
files = subprocess.run(["git", "ls-files", "kivo/*.h", "kivo/*.cpp"], capture_output=True,
                       text=True, check=True).stdout.split()
include = re.compile(r'^\s*#\s*include\s+([<"])([^>"]+)[>"]')
windows_headers = {"windows.h", "magnification.h", "d2d1.h", "dwmapi.h", "shellscalingapi.h", "dbt.h"}


def in_logic(folder):
    return "logic" in folder.split("/")


edges = {}  # folder -> {folder: [include lines]}, headers only
problems = []
for path in files:
    folder = os.path.dirname(path)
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
            if in_logic(folder) and name in windows_headers and not windows_branch:
                problems.append(f"{where}: a Windows header in a logic/ folder")
            continue
        target = os.path.normpath(os.path.join(folder, name))
        if not os.path.exists(target):
            target = os.path.normpath(name)
        target_folder = os.path.dirname(target)
        if in_logic(folder) and not (in_logic(target_folder) or target_folder == "common"):
            problems.append(f"{where}: a logic/ folder includes {target_folder}/")
        if path.endswith(".h") and target_folder != folder and target_folder.startswith("kivo"):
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
