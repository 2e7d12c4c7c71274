#!/usr/bin/python3
"""Checks the docs against what they quote and name, so that none drifts from the project:

- a fenced block preceded by `<!-- excerpt: PATH -->` (PATH from the project root) must be a
  verbatim piece of that file;
- a fenced block preceded by `<!-- output: module-host ARGS -->` must be a verbatim piece of
  what the built host prints for ARGS;
- every option on a `module-host` command line in code (a code span or a block, with its
  continued lines) must be one that `module-host --help` lists;
- every project path a doc writes in code (`tools/...`, `tests/...`, ...) must exist; a path with
  a component in capitals (`fuzz/corpus/TARGET`) is a placeholder and is not looked up;
- every relative link must reach a file, and its `#anchor` a heading of that file.
A doc in which nothing at all was checked fails too (a wrong path on the command line).

Usage: check_excerpts.py SOURCE_DIR HOST DOC.md...     Exit 0 when every check passes.
"""
import os
import re
import subprocess
import sys

source, host, docs = sys.argv[1], sys.argv[2], sys.argv[3:]
PROJECT_DIRS = ("se_sdk", "modules", "tools", "tests", "fuzz", "bench", "cmake", "scripts", "docs",
                "examples", "templates")
BLOCK = re.compile(r"^```\w*\n(.*?)^```", re.S | re.M)
MARKED = re.compile(r"<!-- (excerpt|output): (.+?) -->\n```\w*\n(.*?)^```", re.S | re.M)
SPAN = re.compile(r"`([^`\n]+)`")
LINK = re.compile(r"\]\(([^)\s]+)\)")
PATH = re.compile(r"^(?:%s)/[\w./-]*$" % "|".join(PROJECT_DIRS))


def run_host(args):
    result = subprocess.run([host] + args, capture_output=True, text=True)
    return result.stdout.replace("\r", "")


def slug(heading):
    """The anchor a Markdown renderer gives a heading: lower case, punctuation dropped."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def anchors(path):
    return {slug(m.group(1)) for m in re.finditer(r"^#+ (.*)$", open(path).read(), re.M)}


def code_pieces(text):
    """Every code block and every code span outside the blocks. In a block a line ending in
    `\\` and an indented line after it continue the line before, as in a usage synopsis."""
    pieces = [re.sub(r"\\?\n(?=[ \t])|\\\n", " ", b) for b in BLOCK.findall(text)]
    pieces += SPAN.findall(BLOCK.sub("", text))
    return pieces


help_text = run_host(["--help"])
listed = set(re.findall(r"--[a-z][a-z-]*", help_text))
listed.add("--help")  # the text does not name itself
if not listed:
    sys.exit(f"FAIL  {host} --help lists no option")
failures = checked = 0


def fail(doc, text, at, message):
    global failures
    failures += 1
    print(f"FAIL  {doc}:{text.count(chr(10), 0, at) + 1}: {message}")


for doc in docs:
    text = open(doc).read()
    checked_before = checked
    for match in MARKED.finditer(text):
        kind, what, quoted = match.groups()
        checked += 1
        if kind == "excerpt":
            full = os.path.join(source, what)
            body = open(full).read() if os.path.exists(full) else None
            if body is None or quoted not in body:
                why = "no such file" if body is None else "not found verbatim"
                fail(doc, text, match.start(), f"excerpt of {what}: {why}")
        elif not what.startswith("module-host "):
            fail(doc, text, match.start(), f"output of '{what}': only module-host is run")
        elif quoted not in run_host(what.split()[1:]):
            fail(doc, text, match.start(), f"output of '{what}': not found verbatim")
    for piece in code_pieces(text):
        for line in piece.splitlines():
            words = line.split()
            starts = [i for i, w in enumerate(words) if re.search(r"(^|/)module-host(\.exe)?$", w)]
            for word in words[starts[0] + 1:] if starts else []:
                for option in re.findall(r"(?:^|\[|\|)(--[a-z][a-z-]*)", word):
                    checked += 1
                    if option not in listed:
                        fail(doc, text, text.find(option),
                             f"module-host option {option} is not in module-host --help")
            for word in re.split(r"[\s=,;()]+", line):
                word = word.rstrip(".:")
                if not PATH.match(word) or any(re.fullmatch(r"[A-Z_]+", c) for c in word.split("/")):
                    continue
                checked += 1
                if not os.path.exists(os.path.join(source, word)):
                    fail(doc, text, text.find(word), f"{word} does not exist")
    for match in LINK.finditer(text):
        target = match.group(1)
        if re.match(r"[a-z]+:", target):
            continue
        checked += 1
        path, _, anchor = target.partition("#")
        full = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
        if not os.path.exists(full):
            fail(doc, text, match.start(), f"link to {target}: no such file")
        elif anchor and anchor not in anchors(full):
            fail(doc, text, match.start(), f"link to {target}: no heading #{anchor} there")
    if checked == checked_before:
        fail(doc, text, 0, "nothing checked in it")
print(f"{checked} quotes, options, paths and links checked in {len(docs)} docs, {failures} failed")
sys.exit(1 if failures else 0)
