#!/usr/bin/env python3
"""Fails when a file includes a header across a forbidden line of the layers.

  check-layers.py --graph BUILD/layers.txt --doc docs/architecture.md --root SOURCE
                  [--plant PATH=LINE]

The graph is the one CMake wrote from the targets (an area folder and the area folders it
links). The check fails when:
  - the graph has a cycle;
  - the graph drawn in docs/architecture.md differs from it;
  - a C++ file of the product lies in no area;
  - a file of an area includes ("...") a header of an area that its own does not reach by
    the links of the graph, or a header that is in no area.
--plant adds a line to a file as if it were written there (to see the check fail).
Tests, benchmarks and fuzz targets are outside the layers: what they may include is what
their targets link.
"""

import argparse
import os
import re
import sys

OUTSIDE = {"tests", "bench", "fuzz", "db", "reports", "docs", "cmake"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
DOC_MARK = "<!-- layers:"


def read_graph(path):
    graph = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            folder, _, deps = line.partition(":")
            graph[folder.strip()] = set(deps.split())
    return graph


NODE = re.compile(r'^\s*(\w+)\["([^"]+)"\]\s*$')
EDGE = re.compile(r"^\s*(\w+)\s*-->\s*(\w+)\s*$")
# An area made of parts is drawn as a subgraph: subgraph id["folder"] ... end, its parts as
# nodes inside it and what a part includes of another as a dotted arrow (a -.-> b, or
# a <-.-> b both ways).
SUBGRAPH = re.compile(r'^\s*subgraph\s+(\w+)\["([^"]+)"\]\s*$')
PART_EDGE = re.compile(r"^\s*(\w+)\s*(<?)-\.->\s*(\w+)\s*$")


def read_doc_graph(path):
    """The graph drawn on the page: the mermaid block after the mark, its nodes
    (id["folder"]) and its arrows (id --> id); and the parts of the areas drawn as
    subgraphs: {part folder: set of part folders it may include}."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = next((i for i, l in enumerate(lines) if l.startswith(DOC_MARK)), None)
    if start is None:
        return None, {}
    labels, edges, inside = {}, [], False
    part_labels, part_edges, sub = {}, [], None
    for line in lines[start + 1:]:
        if line.startswith("```"):
            if inside:
                break
            inside = True
            continue
        if not inside:
            continue
        if m := SUBGRAPH.match(line):
            labels[m.group(1)] = m.group(2)
            sub = m.group(2)
        elif sub is not None and line.strip() == "end":
            sub = None
        elif m := NODE.match(line):
            if sub is not None:
                part_labels[m.group(1)] = m.group(2)
            else:
                labels[m.group(1)] = m.group(2)
        elif m := PART_EDGE.match(line):
            part_edges.append((m.group(1), m.group(3)))
            if m.group(2):
                part_edges.append((m.group(3), m.group(1)))
        elif m := EDGE.match(line):
            edges.append((m.group(1), m.group(2)))
    graph = {label: set() for label in labels.values()}
    for a, b in edges:
        if a not in labels or b not in labels:
            graph.setdefault(f"(undeclared node {a if a not in labels else b})", set())
            continue
        graph[labels[a]].add(labels[b])
    parts = {label: set() for label in part_labels.values()}
    for a, b in part_edges:
        if a in part_labels and b in part_labels:
            parts[part_labels[a]].add(part_labels[b])
        else:
            graph.setdefault(f"(undeclared part {a if a not in part_labels else b})", set())
    # What a part may include: every part it reaches by the dotted arrows.
    reach = {}
    for part in parts:
        seen, todo = set(), [part]
        while todo:
            for nxt in parts[todo.pop()]:
                if nxt not in seen:
                    seen.add(nxt)
                    todo.append(nxt)
        reach[part] = seen - {part}
    return graph or None, reach


def closure(graph):
    reach = {}

    def visit(node, path):
        if node in path:
            raise ValueError(" -> ".join(path + [node]))
        if node in reach:
            return reach[node]
        out = set()
        for dep in graph.get(node, ()):
            out |= {dep} | visit(dep, path + [node])
        reach[node] = out
        return out

    for node in graph:
        visit(node, [])
    return reach


def area_of(path, areas):
    best = None
    for a in areas:
        if path.startswith(a + "/") and (best is None or len(a) > len(best)):
            best = a
    return best


def product_files(root):
    for top in sorted(os.listdir(root)):
        full = os.path.join(root, top)
        if top.startswith(".") or top.startswith("build") or top in OUTSIDE:
            continue
        if not os.path.isdir(full) or os.path.islink(full):
            continue
        for folder, dirs, files in os.walk(full):
            dirs.sort()
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    yield os.path.relpath(os.path.join(folder, name), root)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--graph", required=True)
    ap.add_argument("--doc", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--plant", action="append", default=[])
    args = ap.parse_args()

    graph = read_graph(args.graph)
    faults = []
    try:
        reach = closure(graph)
    except ValueError as cycle:
        print(f"the layers have a cycle: {cycle}")
        return 1

    doc, parts = read_doc_graph(args.doc)
    if doc is None:
        faults.append(f"{args.doc}: no graph drawn after a line starting with '{DOC_MARK}'")
    elif doc != graph:
        for folder in sorted(set(doc) | set(graph)):
            want, drawn = graph.get(folder), doc.get(folder)
            if want != drawn:
                faults.append(
                    f"{args.doc}: {folder} -> {', '.join(sorted(drawn or [])) or '(nothing)'}"
                    f" but the build links {', '.join(sorted(want or [])) or '(nothing)'}"
                    + ("" if folder in graph else " (no such area)")
                    + ("" if folder in doc else " (not drawn)"))

    planted = {}
    for p in args.plant:
        path, _, line = p.partition("=")
        planted.setdefault(path, []).append(line)

    areas = set(graph)
    files = list(product_files(args.root))
    files += [p for p in planted if p not in files]
    for rel in files:
        own = area_of(rel, areas)
        if own is None:
            faults.append(f"{rel}: in no area of the layers")
            continue
        full = os.path.join(args.root, rel)
        lines = []
        if os.path.exists(full):
            with open(full, encoding="utf-8") as f:
                lines = f.read().splitlines()
        lines += planted.get(rel, [])
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            header = m.group(1)
            if "/" not in header:
                header = os.path.normpath(os.path.join(os.path.dirname(rel), header))
            theirs = area_of(header, areas)
            if theirs == own:
                mine, its = area_of(rel, parts), area_of(header, parts)
                if mine and its and its != mine and its not in parts[mine]:
                    allowed = ", ".join(sorted(parts[mine])) or "nothing"
                    faults.append(
                        f"{rel}:{number}: includes \"{m.group(1)}\", a part of {own} that "
                        f"{mine} does not use: it uses {allowed}")
                continue
            if theirs is None:
                faults.append(f"{rel}:{number}: includes \"{m.group(1)}\", which is in no area")
            elif theirs not in reach[own]:
                allowed = ", ".join(sorted(reach[own])) or "nothing"
                faults.append(
                    f"{rel}:{number}: includes \"{m.group(1)}\" across a layer line: {own} "
                    f"reaches {allowed}")

    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s); the layers are drawn in {args.doc}")
        return 1
    print(f"{len(files)} files of {len(areas)} areas include only downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
