#!/usr/bin/python3
"""Opens module-host's HTML reports in headless Chromium (browse.js, through the DevTools
protocol) and checks what a person sees against what the render's own files hold:

- the report of an example render: no console error and nothing fetched; the plot is drawn; the
  note marks match the example's notes in number and sample (timed here from Debian's mido
  parse); a 20-sample window around a note-off shows under the cursor exactly the values the
  CSV holds; a click on a log row moves the view to its sample; the reset button shows it all;
- the report of a render too long to carry every sample: drawn, and says the samples are in the
  CSV; the report of a module whose names need escaping: runs, and shows them as text; the
  report of 64 outputs (an envelope they share): runs, zooms, and shows every output's extremes;
- the report of a validator run on a module with a fault: the failed check, its reproducing
  command, and a scope of the two renders with the first differing sample marked, where the two
  differ under the cursor.

Screenshots go to WORK_DIR (render.png, render-zoomed.png, validate.png).

Usage: check_report.py render|validate HOST MODULE FAKES_DIR SOURCE_DIR WORK_DIR NODE_MODULES CHROMIUM
(render: the render pages; validate: the validator's page)
"""
import csv
import json
import os
import subprocess
import sys

import mido
import numpy as np

part = sys.argv[1]
host, module, fakes, source, work, node_modules, chromium = sys.argv[2:9]
sys.path.insert(0, os.path.join(source, "tools", "realfiles"))
from compare_with_mido import exact_events  # noqa: E402  (the independent MIDI timing)

os.makedirs(work, exist_ok=True)
ext = os.path.splitext(module)[1]
failures = []


def check(name, condition, detail=""):
    print(("ok    " if condition else "FAIL  ") + name + ("" if condition else f": {detail}"))
    if not condition:
        failures.append(name)


def run(*args, expect=0):
    done = subprocess.run([host, *args], capture_output=True, text=True)
    if done.returncode != expect:
        raise SystemExit(f"module-host {' '.join(args)}: exit {done.returncode}\n"
                         f"{done.stdout}{done.stderr}")


def browse(page, mode, shot, *extra):
    env = dict(os.environ, NODE_PATH=node_modules)
    done = subprocess.run(["node", os.path.join(source, "tests", "report", "browse.js"), chromium,
                           page, mode, os.path.join(work, shot), *map(str, extra)],
                          capture_output=True, text=True, env=env, timeout=180)
    if done.returncode != 0:
        raise SystemExit(f"browse.js {page}: exit {done.returncode}\n{done.stderr[-3000:]}")
    return json.loads(done.stdout)


def as_float32(text):
    return np.float32(float(text)).view(np.uint32)


def render_pages():
    """The report of an example render, of a long one, and of odd names."""
    example = os.path.join(source, "examples", "chord-staggered.mid")
    page, csv_path = os.path.join(work, "render.html"), os.path.join(work, "render.csv")
    run("render", module, example, "-o", os.path.join(work, "render.wav"), "--csv", csv_path,
        "--html", page)
    events, _ = exact_events(mido.MidiFile(example), 44100)
    expected_marks = [[sample, 1 if kind == "on" else 0] for sample, _, kind, _, _ in events]
    note_off = [sample for sample, _, kind, _, _ in events if kind == "off"][-1]
    seen = browse(page, "render", "render.png", note_off)
    check("render page: no console error, nothing fetched", seen["errors"] == [], seen["errors"])
    check("render page: the plot is drawn", seen["inked"] > 2000, seen["inked"])
    notes = [m[:2] for m in seen["marks"] if m[1] <= 1]  # [sample, 0 off or 1 on, ...]
    check("render page: the marks are the example's notes, in number and sample",
          notes == expected_marks, f"{notes} vs {expected_marks}")
    with open(csv_path) as f:
        rows = list(csv.reader(f))[1:]
    check("render page: zoomed to the 20 samples around the last note-off",
          seen["window"] == [note_off - 10, note_off + 9], seen["window"])
    mismatched = []
    for n, shown in seen["hovered"]:
        want = rows[n][2]
        if shown["index"] != n or len(shown["values"]) != 1 or \
                as_float32(shown["values"][0]) != as_float32(want) or \
                not shown["x"].startswith(f"{n} ("):
            mismatched.append((n, shown, want))
    check("render page: every hovered sample shows the CSV's value, to the bit", not mismatched,
          mismatched[:3])
    moving = len({as_float32(rows[n][2]) for n, _ in seen["hovered"]})
    check("render page: the window around the note-off is not flat", moving > 5, moving)
    check("render page: the reset button shows the whole render",
          seen["reset"] == [0, seen["length"] - 1], seen["reset"])
    click = seen.get("logClick")
    check("render page: a log row moves the view to its sample",
          click is not None and click["picked"] and click["min"] <= click["sample"] <= click["max"]
          and click["max"] - click["min"] <= 100, click)

    # 2. A render too long to carry every sample: its envelope.
    long_script = os.path.join(work, "long.txt")
    with open(long_script, "w") as f:
        f.write("0 90 3C 64\n130s 80 3C 00\n")
    long_page = os.path.join(work, "long.html")
    run("render", module, long_script, "-o", os.path.join(work, "long.wav"), "--html", long_page)
    seen = browse(long_page, "render", "long.png")
    check("long render page: no console error", seen["errors"] == [], seen["errors"])
    check("long render page: drawn from the envelope, the exact samples named as in the CSV",
          seen["inked"] > 2000 and "exact samples are in the CSV" in seen["facts"],
          f"{seen['inked']} {seen['facts']}")

    # 2b. Names that a page must escape: quotes, markup, a control character, a byte not UTF-8.
    tick = os.path.join(work, "tick.txt")
    with open(tick, "w") as f:
        f.write("0 event 1 0 0 0\n")
    odd_page = os.path.join(work, "odd.html")
    run("render", os.path.join(fakes, "odd_pin_names" + ext), tick, "-o", os.path.join(work, "odd.wav"),
        "--html", odd_page)
    seen = browse(odd_page, "render", "odd.png")
    check("odd names: the page runs and shows them as text",
          seen["errors"] == [] and seen["title"].startswith('Odd <&> "names"') and seen["inked"] > 0,
          seen)

    # 2c. Many outputs: 64 over 100000 samples, an envelope they share. Zoomed to 20 samples,
    # the cursor shows each output's lowest and highest sample of the bucket it is on.
    many_page = os.path.join(work, "many.html")
    run("render", os.path.join(fakes, "many_outputs_64" + ext), "-o",
        os.path.join(work, "many.wav"), "--tail", f"{100000 / 44100:.9f}", "--html", many_page)
    os.remove(os.path.join(work, "many.wav"))
    seen = browse(many_page, "render", "many.png", 5010)
    check("64 outputs: the page runs and draws from the envelope",
          seen["errors"] == [] and seen["inked"] > 2000 and
          "exact samples are in the CSV" in seen["facts"], seen["errors"] or seen["facts"])
    pairs = [[float(v) for v in shown["values"]] for _, shown in seen["hovered"]]
    check("64 outputs: zoomed, the cursor shows every output's lowest and highest sample",
          seen["window"] == [5000, 5019] and len(pairs) == 20 and
          all(len(p) == 128 and all(-1 <= p[2 * o] <= p[2 * o + 1] <= 1 for o in range(64))
              for p in pairs) and seen["reset"] == [0, 99999],
          f"{seen['window']} {[len(p) for p in pairs]} {pairs[:1]} {seen['reset']}")


def validate_page():
    """The report of a validator run on a module whose output depends on the block partition."""
    broken = os.path.join(fakes, "depends_on_partition" + ext)
    validate_page = os.path.join(work, "validate.html")
    run("validate", broken, "--level", "1", "--only", "block-sizes,repeatable", "--html",
        validate_page, expect=1)
    seen = browse(validate_page, "validate", "validate.png")
    check("validate page: no console error", seen["errors"] == [], seen["errors"])
    verdicts = {name: cls for name, cls, _ in seen["rows"]}
    check("validate page: every check with its verdict",
          verdicts.get("block-sizes") == "failed" and verdicts.get("repeatable") == "passed" and
          verdicts.get("guards") == "passed", verdicts)
    detail = next((d for name, _, d in seen["rows"] if name == "block-sizes"), "")
    check("validate page: the command that reproduces the failure",
          any(r.endswith("--seed 1 --level 1 --only block-sizes") for r in seen["reproduce"]),
          seen["reproduce"])
    trace = seen["traces"][0] if seen["traces"] else None
    check("validate page: the two renders overlaid, the first differing sample marked",
          trace is not None and trace["check"] == "block-sizes" and trace["series"] == 3 and
          f"differs first at sample {trace['at']}:" in detail and seen["inked"] > 2000,
          f"{trace} {detail}")
    shown = seen.get("atMark", {}).get("values", [])
    check("validate page: at the marked sample the two renders differ under the cursor",
          len(shown) == 2 and shown[0] != shown[1], shown)
    check("validate page: the scope is captioned with the output's name and pin",
          any(c.startswith("Out (pin 1), samples ") for c in seen["captions"]), seen["captions"])

    # A write past the stretch that makes block sizes differ: guards comes first, marked as
    # the likely cause of the difference after it.
    ahead_page = os.path.join(work, "ahead.html")
    run("validate", os.path.join(fakes, "writes_ahead" + ext), "--level", "1", "--only",
        "block-sizes,guards", "--html", ahead_page, expect=1)
    seen = browse(ahead_page, "validate", "ahead.png")
    order = [(name, cls) for name, cls, _ in seen["rows"]]
    check("validate page: the contract finding leads, marked as the likely cause",
          seen["errors"] == [] and order[:2] == [("guards", "failed"), ("block-sizes", "failed")]
          and seen["leads"] == ["guards"], f"{order} {seen['leads']} {seen['errors']}")


(render_pages if part == "render" else validate_page)()
print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
