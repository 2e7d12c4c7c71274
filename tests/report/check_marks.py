#!/usr/bin/python3
"""Opens module-host render pages in headless Chromium (marks.js) and checks that their marks,
key and request log explain themselves to a person:

- the key beside the plot says in words what every kind of mark and span means;
- a MIDI file's tempo changes and a script's pin update (Channel set at 0.15 s) are marked
  exactly, labelled, and named by the hover;
- on a 10-minute page of 598 notes the overview does not draw the 1,196 note marks one by one
  but thins them to groups that hold them all (the hover says how many), and zoomed to two
  seconds draws each mark exactly at its sample;
- the log has one sample column and a request without a prefix, no duplicate rows (a request
  repeated at one sample is one row with its count), is shown a page at a time, and filters.

Screenshots go to WORK_DIR.

Usage: check_marks.py HOST MODULE FAKES_DIR SOURCE_DIR WORK_DIR NODE_MODULES CHROMIUM
"""
import json
import os
import subprocess
import sys

host, module, fakes, source, work, node_modules, chromium = sys.argv[1:8]
os.makedirs(work, exist_ok=True)
ext = os.path.splitext(module)[1]
failures = []
RATE = 44100


def check(name, condition, detail=""):
    print(("ok    " if condition else "FAIL  ") + name + ("" if condition else f": {detail}"))
    if not condition:
        failures.append(name)


def render(lib, events, name, *extra):
    page = os.path.join(work, name + ".html")
    done = subprocess.run([host, "render", lib, events, "-o", os.path.join(work, name + ".wav"),
                           "--html", page, *extra], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"module-host render {events}: exit {done.returncode}\n{done.stderr}")
    return page


def browse(page, *zoom):
    env = dict(os.environ, NODE_PATH=node_modules)
    shot = os.path.join(work, os.path.basename(page).replace(".html", ".png"))
    done = subprocess.run(["node", os.path.join(source, "tests", "report", "marks.js"), chromium,
                           page, shot, *map(str, zoom)],
                          capture_output=True, text=True, env=env, timeout=240)
    if done.returncode != 0:
        raise SystemExit(f"marks.js {page}: exit {done.returncode}\n{done.stderr[-3000:]}")
    return json.loads(done.stdout)


def script(name, lines):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


# 1. The example: a chord, a tempo change while it is held, one loud note.
seen = browse(render(module, os.path.join(source, "examples", "chord-staggered.mid"), "example"))
check("example: no console error", seen["errors"] == [], seen["errors"])
key = (seen["key"] or "").lower()
words = ["note-on", "note-off", "midi channel 1", "pin update", "tempo change", "static",
         "asleep", "several marks", "output velocity"]
check("the key beside the plot says what each mark and span means",
      all(w in key for w in words), [w for w in words if w not in key] or key)
tempos = [g for g in seen["overview"] if g["exact"] and g["marks"][0][1] == 3]
check("the tempo changes are marked exactly at their samples (120 and 60 BPM)",
      [g["marks"][0][:3] for g in tempos] == [[0, 3, 500000], [22050, 3, 1000000]] and
      all(g["atSample"] for g in tempos), seen["overview"])
check("hovering a tempo mark names it", any("tempo 60 BPM at sample 22050" in h
                                            for h in seen["exactHover"]), seen["exactHover"])

# 2. A pin update: Channel set to 2 at 0.15 s, then a note on channel 2.
pins = script("pins.txt", ["0 90 3C 64", "0.15s Channel=2", "0.3s 91 40 64", "0.6s 81 40 00",
                           "1s 80 3C 00"])
seen = browse(render(module, pins, "pins"))
pin = [g for g in seen["overview"] if g["exact"] and g["marks"][0][1] == 2]
check("the pin update is marked at 0.15 s with its pin and value",
      [g["marks"][0] for g in pin] == [[6615, 2, "Channel", "2"]] and pin[0]["atSample"],
      seen["overview"])
check("hovering the pin update names pin, value and sample",
      any("Channel = 2 at sample 6615" in h for h in seen["exactHover"]), seen["exactHover"])
notes = {g["marks"][0][2] for g in seen["overview"] if g["marks"][0][1] <= 1}
check("notes carry their channel, and the key names both channels",
      notes == {1, 2} and "midi channel 2" in (seen["key"] or "").lower(), (notes, seen["key"]))

# 3. Ten minutes of 598 notes: 1,196 note marks.
ten = script("ten.txt", [f"{s}s 90 3C 64\n{s}.5s 80 3C 00" for s in range(598)])
seen = browse(render(module, ten, "ten"), 100 * RATE, 102 * RATE)
held = sum(len(g["marks"]) for g in seen["overview"])
exact = sum(1 for g in seen["overview"] if g["exact"])
check("10 minutes: the overview thins the 1,196 note marks to groups that hold them all",
      len(seen["marks"]) == 1196 and held == 1196 and len(seen["overview"]) <= 300 and exact < 10,
      f"{len(seen['marks'])} marks, {len(seen['overview'])} drawn, {exact} exact, {held} held")
check("10 minutes: hovering a group says how many marks it stands for",
      " marks, samples " in seen.get("groupHover", "") and "note-on" in seen["groupHover"],
      seen.get("groupHover"))
inside = [m for m in seen["marks"] if seen["window"][0] <= m[0] <= seen["window"][1]]
check("10 minutes zoomed to 2 s: each mark drawn exactly at its sample",
      len(inside) >= 4 and all(g["exact"] and g["atSample"] for g in seen["zoomed"]) and
      [g["marks"][0] for g in seen["zoomed"]] == inside, seen["zoomed"])

# 4. Its log: one sample column, no prefix, no duplicate rows, paged and filtered.
log = seen["log"]
head, rows = log["first"][0], log["first"][1:]
check("the log has one sample column and the request without a prefix",
      head == ["sample", "time (s)", "request"] and
      not any(r[2].startswith("sample") or "(clock" in r[2] for r in rows), (head, rows[:3]))
check("the log is shown a page at a time, the next page holding the next rows",
      len(rows) == 500 and "of 2393" in log["where"] and len(log["second"]) > 1 and
      int(log["second"][1][0]) >= int(rows[-1][0]), (len(rows), log["where"]))
check("the log filters by the request's words",
      len(log["filtered"]) > 1 and all("Static" in r[2] for r in log["filtered"][1:]) and
      "matching" in log["filteredWhere"], log["filteredWhere"])
all_rows = [tuple(r) for r in rows]
check("the log has no duplicate rows", len(set(all_rows)) == len(all_rows), len(all_rows))

# 5. A module that reports Static at each of the three notes of a chord, all at sample 0.
seen = browse(render(os.path.join(fakes, "moves_while_static" + ext),
                     os.path.join(source, "examples", "chord-staggered.mid"), "repeats"))
rows = [tuple(r) for r in seen["log"]["first"][1:]]
check("a request repeated at one sample is one row, with its count",
      len(set(rows)) == len(rows) and any("×3" in r[2] for r in rows), rows)

print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
