#!/usr/bin/python3
"""Checks that every code excerpt in a guide is a verbatim piece of the file it names: each
fenced block preceded by a line `<!-- excerpt: PATH -->` (PATH from the project root).

Usage: check_excerpts.py SOURCE_DIR GUIDE.md...     Exit 0 when every excerpt matches.
"""
import os
import re
import sys

source, guides = sys.argv[1], sys.argv[2:]
failures = checked = 0
for guide in guides:
    text = open(guide).read()
    for match in re.finditer(r"<!-- excerpt: (\S+) -->\n```\w*\n(.*?)```", text, re.S):
        path, excerpt = match.group(1), match.group(2)
        checked += 1
        full = os.path.join(source, path)
        body = open(full).read() if os.path.exists(full) else None
        if body is None or excerpt not in body:
            failures += 1
            line = text.count("\n", 0, match.start()) + 1
            why = "no such file" if body is None else "not found verbatim"
            print(f"FAIL  {guide}:{line}: excerpt of {path}: {why}")
    if checked == 0:
        failures += 1
        print(f"FAIL  {guide}: no excerpts found")
print(f"{checked} excerpts checked, {failures} failed")
sys.exit(1 if failures else 0)
