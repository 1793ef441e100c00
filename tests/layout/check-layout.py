#!/usr/bin/env python3
"""Fails when a source folder includes a header of a folder that comes later in the given order.

usage: check-layout.py ROOT FOLDER...   (the folders from the bottom up; a file belongs to the
longest listed folder that holds it, so store/engines is part of store when only store is listed)
"""
import os
import re
import sys

root, order = sys.argv[1], sys.argv[2:]
rank = {folder: i for i, folder in enumerate(order)}


def folder_of(relative):
    parts = relative.split(os.sep)[:-1]
    while parts:
        candidate = "/".join(parts)
        if candidate in rank:
            return candidate
        parts.pop()
    return None


headers = {}
sources = []
for directory, _, files in os.walk(root):
    for name in files:
        if name.endswith((".h", ".cpp")):
            relative = os.path.relpath(os.path.join(directory, name), root)
            sources.append(relative)
            if name.endswith(".h"):
                if name in headers:
                    sys.exit(f"{name} is in two folders: {headers[name]} and {relative}")
                headers[name] = relative

faults = []
for relative in sorted(sources):
    own = folder_of(relative)
    if own is None:
        faults.append(f"{relative}: in no listed folder")
        continue
    with open(os.path.join(root, relative), encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            match = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if not match:
                continue
            target = headers.get(os.path.basename(match.group(1)))
            if target is None:
                continue
            theirs = folder_of(target)
            if theirs is not None and rank[theirs] > rank[own]:
                faults.append(f"{relative}:{number}: {own} includes {target} of {theirs}, which uses it")

for fault in faults:
    print(fault)
print(f"{len(sources)} files in {len(order)} folders, {len(faults)} includes against the order")
sys.exit(1 if faults else 0)
