#!/usr/bin/python3
"""The SVG plot of an hour of 3,600 notes stays small: its marks and spans are thinned to what a
pixel column can show, so it is at most 400 KB (a minute's plot is about as large), and what it
thins is still all there: the tooltips of its marks count every note-on and note-off, and its
key says what each kind of mark and span means.

Usage: plot_size_test.py HOST MODULE WORK_DIR [EMULATOR...]
Prints one line per check and a last line 'N passed, N failed'.
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

# The verdict lines every test script prints, from tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "support"))
from checks import check, finish  # noqa: E402

host, module, work = sys.argv[1:4]
emulator = sys.argv[4:]
os.makedirs(work, exist_ok=True)
SVG = "{http://www.w3.org/2000/svg}"


def plot(seconds):
    """Renders a note every second for `seconds` (released after half a second) with --plot;
    answers the plot's size and its parsed tree."""
    events = os.path.join(work, f"notes-{seconds}.txt")
    with open(events, "w") as f:
        for s in range(seconds):
            f.write(f"{s}s 90 3C 64\n{s}.5s 80 3C 00\n")
    svg, wav = os.path.join(work, f"notes-{seconds}.svg"), os.path.join(work, f"notes-{seconds}.wav")
    done = subprocess.run(emulator + [host, "render", module, events, "-o", wav, "--plot", svg],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"render of {seconds} s: exit {done.returncode}\n{done.stderr}")
    os.remove(wav)
    return os.path.getsize(svg), ElementTree.parse(svg)


def counted_marks(tree):
    """Note marks the plot accounts for: one per lone mark's glyph, N per group's tooltip."""
    total = 0
    for element in tree.iter():
        title = element.find(SVG + "title")
        if title is None or element.tag == SVG + "line":
            continue
        group = re.match(r"(\d+) marks from", title.text)
        if group:
            total += int(group.group(1))
        elif title.text.startswith(("note-on", "note-off")):
            total += 1
    return total


hour_size, hour = plot(3600)
minute_size, minute = plot(60)
check("an hour's plot of 3,600 notes is at most 400 KB", hour_size <= 400 * 1024,
      f"{hour_size} bytes")
check("an hour's plot is about the size of a minute's", hour_size <= 2 * minute_size,
      f"{hour_size} against {minute_size} bytes")
check("the hour's thinned marks still count every note-on and note-off",
      counted_marks(hour) == 7200, counted_marks(hour))
check("the minute's marks count every note-on and note-off", counted_marks(minute) == 120,
      counted_marks(minute))
key = " ".join(t.text for t in hour.getroot().iter(SVG + "text") if t.text)
words = ["note-on", "note-off", "Static", "asleep", "several marks"]
check("the plot's key says what its marks and spans mean", all(w in key for w in words),
      [w for w in words if w not in key])
finish()
