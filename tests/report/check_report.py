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
  differ under the cursor; for a Gain whose renders differ only in subnormal values, a
  difference plot whose scale shows the difference, the renders named by what they were, the
  output by its pin's name, the failures summed up above the table with links to their scopes,
  and the overlay's scale following a zoom; the checks that once failed without a trace.

Screenshots go to WORK_DIR (render.png, render-zoomed.png, validate.png).

Usage: check_report.py render|long|validate HOST MODULE FAKES_DIR SOURCE_DIR WORK_DIR NODE_MODULES CHROMIUM
(render: the render pages; long: the ten-minute and the noise pages; validate: the validator's
page)
"""
import csv
import json
import os
import re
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
    return done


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


def read_float_wav(path):
    """The samples of a 32-bit float WAV written by module-host, as (frames, channels)."""
    data = open(path, "rb").read()
    pos, channels = 12, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        if tag == b"fmt ":
            channels = int.from_bytes(data[pos + 10:pos + 12], "little")
        elif tag == b"data":
            samples = np.frombuffer(data, "<f4", size // 4, pos + 8)
            return samples.reshape(-1, channels)
        pos += 8 + size + (size & 1)
    raise SystemExit(f"{path}: no data chunk")


def scope(page, shot, windows=(), widths=()):
    """What browse.js's scope mode saw on `page`: at load, in each window, at each width."""
    plan = os.path.join(work, shot.replace(".png", "-plan.json"))
    with open(plan, "w") as f:
        json.dump({"windows": windows, "widths": widths}, f)
    return browse(page, "scope", shot, plan)


def hovered_range(legend_x):
    """The samples [lo, hi] the legend's x text names: "N (time)" or "A–B (time – time)"."""
    first = legend_x.split(" (")[0]
    lo, _, hi = first.partition("\u2013")
    return int(lo), int(hi or lo)


def exact_samples(view, wav, column=0):
    """The samples under the cursor in `view` whose legend is not the WAV's value to the bit."""
    wrong = []
    for n, shown in view["hovered"]:
        values = shown["values"]
        if hovered_range(shown["x"]) != (n, n) or len(values) <= column or \
                as_float32(values[column]) != wav[n].view(np.uint32):
            wrong.append((n, shown, float(wav[n])))
    return wrong


def envelope_points(view, wav):
    """The hovered points of an envelope view whose lowest and highest are not those of the WAV
    over the samples the legend names, or whose samples lie outside the view."""
    wrong = []
    lo_view, hi_view = view["window"]
    for _, shown in view["hovered"]:
        lo, hi = hovered_range(shown["x"])
        stretch = wav[lo:hi + 1]
        low, high = (float(v) for v in shown["values"][:2])
        if not (lo_view <= lo <= hi <= hi_view) or hi - lo + 1 > view["bucket"] or \
                np.float32(low) != stretch.min() or np.float32(high) != stretch.max():
            wrong.append((shown, float(stretch.min()), float(stretch.max())))
    return wrong


def axis_faults(state):
    """What is wrong with a view's axes: time labels where the view is wide and sample numbers
    where it is a few hundred samples wide, ticks on whole samples, no two labels meeting, value
    ticks evenly spaced and written alike."""
    lo, hi = state["window"]
    faults = []
    labels = [label for _, label in state["ticks"]["x"]]
    # Two labels at the least, or one where a narrow plot has room for no more.
    if len(labels) < (2 if state["plotPixels"] >= 500 else 1):
        faults.append(f"{len(labels)} x labels")
    if any(at != int(at) for at, _ in state["ticks"]["x"]):
        faults.append("an x tick between samples")
    timed = all(re.fullmatch(r"-?(\d+:\d\d(\.\d+)?|\d+(\.\d+)? s)", t) for t in labels)
    numbered = all(re.fullmatch(r"\d+", t) and lo <= int(t) <= hi for t in labels)
    if hi - lo + 1 <= 500 and not numbered:
        faults.append(f"not sample numbers at {hi - lo + 1} samples: {labels}")
    if hi - lo + 1 > 500 and not timed:
        faults.append(f"not times: {labels}")
    if state["clash"]:
        faults.append(state["clash"])
    y = state["ticks"]["y"]
    values = [float(v) for v in y]
    steps = np.diff(values)
    decimals = {len(v.split(".")[1]) if "." in v else 0 for v in y if v != "0"}
    if len(values) < 2 or np.ptp(steps) > 1e-9 * max(abs(steps).max(), 1e-300) or \
            len(decimals) > 1:
        faults.append(f"value ticks {y}")
    return faults


def render_pages():
    """The report of an example render, of a long one, of odd names and of many outputs."""
    example_page()
    held_note_page()
    odd_names_page()
    many_outputs_page()


def example_page():
    """The report of examples/chord-staggered.mid, read against its CSV and its MIDI file."""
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
        if hovered_range(shown["x"]) != (n, n) or len(shown["values"]) != 1 or \
                as_float32(shown["values"][0]) != as_float32(want):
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


def held_note_page():
    """A 130 s held note: its runs of equal samples let the page carry every one, small."""
    long_script = os.path.join(work, "long.txt")
    with open(long_script, "w") as f:
        f.write("0 90 3C 64\n130s 80 3C 00\n")
    long_page = os.path.join(work, "long.html")
    run("render", module, long_script, "-o", os.path.join(work, "long.wav"), "--html", long_page)
    seen = browse(long_page, "render", "long.png")
    check("long render page: every sample of 130 s carried, in a page under 1 MB",
          seen["errors"] == [] and seen["inked"] > 2000 and "every sample carried" in seen["facts"]
          and os.path.getsize(long_page) < 1 << 20, f"{seen} {os.path.getsize(long_page)}")


def odd_names_page():
    """Names that a page must escape: quotes, markup, a control character, a byte not UTF-8."""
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


def many_outputs_page():
    """64 triangle waves over 100000 samples, too varied for the page's budget: the first
    stretches carried exactly, the rest an envelope they share."""
    many_page = os.path.join(work, "many.html")
    many_wav = os.path.join(work, "many.wav")
    run("render", os.path.join(fakes, "many_outputs_64" + ext), "-o", many_wav,
        "--tail", f"{100000 / 44100:.9f}", "--html", many_page)
    many = read_float_wav(many_wav)
    os.remove(many_wav)
    seen = scope(many_page, "many.png", windows=[[5000, 5019], [90000, 99999]])
    check("64 outputs: the page runs and says where it carries the envelope",
          seen["errors"] == [] and "exact samples are in the CSV" in seen["load"]["says"],
          seen["errors"] or seen["load"]["says"])
    near, far = seen["views"]
    wrong = [o for o in range(64) if exact_samples(near, many[:, o], o)]
    check("64 outputs: zoomed to 20 samples where carried, every output's samples to the bit",
          near["bucket"] == 1 and near["series"] == 64 and not wrong, f"{near['bucket']} {wrong[:5]}")
    per_output = [envelope_points({**far, "hovered": [[n, {**h, "values": h["values"][2 * o:]}]
                                                      for n, h in far["hovered"]]}, many[:, o])
                  for o in range(64)]
    check("64 outputs: in the envelope, every output's lowest and highest of the samples named",
          not far["exact"] and far["series"] == 128 and not any(per_output),
          f"{far['exact']} {far['series']} {[w for w in per_output if w][:1]}")


def long_pages():
    """A ten-minute render of 600 notes (every sample carried, runs coded), and one of noise
    too varied to carry (exact where it fits, the envelope elsewhere), read against the WAV."""
    ten_minutes_page()
    noise_page()


def ten_minutes_page():
    """600 notes over ten minutes, every sample carried: zoomed, across a loud note, the axes
    at each width."""
    # 600 notes, one a second, quiet and half a second long; number 300 short (10 ms) and loud.
    # Its name, the page's title, has no place to break a line but where the page makes one.
    notes = os.path.join(work, "ten_minutes_of_600_notes_one_short_and_loud.txt")
    loud = 300
    with open(notes, "w") as f:
        for i in range(600):
            length, velocity = (0.01, 127) if i == loud else (0.5, 40)
            f.write(f"{i}s 90 {48 + i % 24:02X} {velocity:02X}\n")
            f.write(f"{i + length}s 80 {48 + i % 24:02X} 00\n")
    page, wav_path = os.path.join(work, "ten-minutes.html"), os.path.join(work, "ten-minutes.wav")
    run("render", module, notes, "-o", wav_path, "--html", page)
    wav = read_float_wav(wav_path)[:, 0]
    os.remove(wav_path)
    on = loud * 44100
    # Around the loud note's start (101 samples), across its whole (6001, starting off any
    # multiple of a point's samples), a second before it, and 9 samples across its first.
    windows = [[on - 50, on + 50], [on - 2999, on + 3001], [on - 44100, on], [on - 4, on + 4]]
    seen = scope(page, "ten-minutes.png", windows=windows, widths=[1000, 1800, 390])
    check("ten minutes: no console error, every sample carried",
          seen["errors"] == [] and seen["load"]["exact"] and seen["load"]["bucket"] > 1, seen)
    deep, note, second, nine = seen["views"]
    wrong = exact_samples(deep, wav)
    check("ten minutes: 101 samples around a short loud note, one point per sample, the WAV's",
          deep["window"] == windows[0] and deep["bucket"] == 1 and deep["points"] == 101 and
          deep["says"] == "Each point is one sample." and len(deep["hovered"]) == 101 and
          not wrong and len({float(wav[n]) for n in range(on - 50, on + 51)}) > 1,
          f"{deep['bucket']} {deep['points']} {deep['says']} {wrong[:3]}")
    # 6000 samples: a point stands for a few samples at most, and the note rises where it does.
    x, _, highest = note["data"]
    rise = [(start, high) for start, high in zip(x, highest)
            if high > 0.5 and start + note["bucket"] - 1 < on]
    check("ten minutes: across the loud note, a few samples a point, said, and no rise before it",
          note["bucket"] <= 6001 / note["plotPixels"] + 1 and
          f"stands for {note['bucket']} samples" in note["says"] and not rise and
          not envelope_points(note, wav), f"{note['bucket']} {note['says']} {rise[:2]}")
    for state in (seen["load"], deep, note, second, nine):
        faults = axis_faults(state)
        check(f"ten minutes: the axes of a {state['window'][1] - state['window'][0] + 1:.0f}-sample "
              "view", not faults, faults)
    widths = dict((w, state) for w, state in seen["widths"])
    check("ten minutes: widened to 1800 px the plot follows, at least 1500 px wide",
          widths[1800]["plotWidth"] >= 1500 and widths[1000]["plotWidth"] < 1000 and
          not axis_faults(widths[1800]), {w: s["plotWidth"] for w, s in widths.items()})
    narrow = widths[390]
    check("ten minutes: at 390 px no sideways scrolling; plot, legend and table inside",
          narrow["scrollWidth"] <= narrow["clientWidth"] and narrow["plotWidth"] <= 390 and
          narrow["legendRight"] <= 390 and narrow["tableRight"] <= 390 and
          not axis_faults(narrow), {k: narrow[k] for k in ("scrollWidth", "clientWidth",
                                                           "plotWidth", "legendRight",
                                                           "tableRight", "clash")})


def noise_page():
    """Two minutes of white noise through Gain: the budget carries its first stretches exactly,
    the rest as the envelope."""
    noise = os.path.join(work, "noise.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", "-e", "floating-point", "-b", "32",
                    noise, "synth", "120", "whitenoise", "vol", "0.5"], check=True)
    gain = os.path.join(os.path.dirname(module), "Gain" + ext)
    page, wav_path = os.path.join(work, "noise.html"), os.path.join(work, "noise-out.wav")
    run("render", gain, "--input", f"Signal={noise}", "-o", wav_path, "--html", page)
    wav = read_float_wav(wav_path)[:, 0]
    os.remove(wav_path)
    late = 100 * 44100
    windows = [[1000, 1100], [late, late + 100], [late, late + 60000]]
    seen = scope(page, "noise.png", windows=windows)
    carried, deep, wide = seen["views"]
    check("noise: the page says it carries the envelope where the samples did not fit",
          seen["errors"] == [] and not seen["load"]["exact"] and
          "exact samples are in the CSV" in seen["load"]["says"], seen["errors"] or seen["load"])
    check("noise: 101 samples where carried, one point per sample, the WAV's",
          carried["bucket"] == 1 and carried["points"] == 101 and not exact_samples(carried, wav),
          exact_samples(carried, wav)[:3])
    # Past the budget: the finest level, saying how many samples a point stands for; the hover
    # names the samples of its point inside the view, and their lowest and highest.
    for view in (deep, wide):
        width = view["window"][1] - view["window"][0] + 1
        check(f"noise: a {width}-sample view past the budget shows the finest envelope and says "
              "so", not view["exact"] and view["bucket"] > 1 and view["bucket"] < 100 and
              f"stands for {view['bucket']} samples" in view["says"] and
              not envelope_points(view, wav),
              f"{view['bucket']} {view['says']} {envelope_points(view, wav)[:2]}")
        check(f"noise: the axes of a {width}-sample view", not axis_faults(view), axis_faults(view))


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
    below = seen.get("atMarkDifference", {})
    check("validate page: the difference plot's cursor follows the overlay's, to the sample",
          below.get("x") == seen.get("atMark", {}).get("x") == seen.get("atMarkMouse", {}).get("x")
          and below.get("index") is not None
          and below.get("values", ["-"])[0] not in ("-", "\u2013", ""),
          f"{seen.get('atMark')} {seen.get('atMarkMouse')} {below}")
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
    summed = [s["check"] for s in seen["summary"]]
    check("validate page: the summary above the table names the contract finding first",
          summed == ["guards", "block-sizes"] and "breaks the host contract" in
          seen["summary"][0]["text"], seen["summary"])

    # Whether a failure breaks the host contract is one field of its result: the text, --json,
    # the summary and the row say it alike. writes_infinity fails finite alone, a fault of its
    # own that does not; writes_ahead fails guards, which does.
    for fake, only, failing, breaking in [
            ("writes_infinity", "repeatable", {"finite"}, set()),
            ("writes_ahead", "block-sizes,guards", {"guards", "block-sizes"}, {"guards"})]:
        args = ["validate", os.path.join(fakes, fake + ext), "--level", "1", "--only", only]
        page = os.path.join(work, f"{fake}-contract.html")
        text = run(*args, expect=1).stdout
        report = json.loads(run(*args, "--json", "--html", page, expect=1).stdout)
        seen = browse(page, "validate", f"{fake}-contract.png")
        flagged = {c["check"] for c in report["checks"] if c["breaks_contract"]}
        summed = {s["check"] for s in seen["summary"] if "breaks the host contract" in s["text"]}
        failed = {name for name, cls, _ in seen["rows"] if cls == "failed"}
        led = "(the findings above break the host contract" in text
        check(f"{fake}: breaking the host contract said alike in the text, --json, the summary "
              "and the row",
              seen["errors"] == [] and failed == failing and
              flagged == summed == set(seen["leads"]) == breaking and
              led == (bool(breaking) and failing != breaking),
              f"failed {failed}, --json {flagged}, summary {summed}, rows {seen['leads']}, "
              f"text led {led}")


def scale_shows(scale):
    """Whether a plot's value scale shows its data: covers it, and the data spans most of the
    plot's height rather than lying flat in a scale made for larger values."""
    return scale["min"] <= scale["low"] <= scale["high"] <= scale["max"] and \
        scale["pixels"] >= 0.5 * scale["height"]


def validate_subnormal_page():
    """A Gain whose renders differ only in subnormal values (it flushes a stretch of subnormal
    results to 0 and keeps them in a stretch that holds louder ones), and failed comparisons of
    every kind (a clock that wraps, instances, a rate sent after Open, Resume) with their trace."""
    page = os.path.join(work, "subnormal.html")
    run("validate", os.path.join(fakes, "gain_flushes_quiet_blocks" + ext), "--level", "1",
        "--only", "parameters,block-sizes", "--html", page, expect=1)
    seen = browse(page, "validate", "subnormal.png")
    check("subnormal page: no console error", seen["errors"] == [], seen["errors"])
    trace = seen["traces"][0] if seen["traces"] else None
    detail = next((d for name, _, d in seen["rows"] if name == "parameters"), "")
    check("subnormal page: the renders differ in subnormal values only",
          trace is not None and 0 < trace["largest"] < 1.18e-38, trace and trace["largest"])
    check("subnormal page: the difference plot's scale shows the difference (not flat)",
          trace is not None and trace["difference"] is not None and
          scale_shows(trace["difference"]) and trace["difference"]["max"] < 1e-37,
          trace and trace["difference"])
    wanted = re.match(r"(block size \d+): ", detail)
    check("subnormal page: the renders labelled by what they are, the output by its pin's name",
          trace is not None and wanted is not None and
          trace["names"] == ["block size 1", wanted.group(1)] and
          trace["plot"]["legend"] == [f"Out: {n}" for n in trace["names"]] and
          (trace["difference"] or {}).get("legend") == ["Out: difference"],
          f"{trace and (trace['names'], trace['plot']['legend'])} {detail}")
    moved = re.search(r"the nearest event before it: (\w+) moving \(Streaming\) at sample (\d+)",
                      detail)
    check("subnormal page: the input that starts moving before the difference is marked there",
          trace is not None and moved is not None and
          [int(moved.group(2)), 2, moved.group(1), "moving"] in trace["marks"],
          f"{trace and trace['marks']} {detail}")
    deep = seen.get("deep", {})
    check("subnormal page: zoomed to 11 samples the overlay's scale follows the visible data",
          deep.get("window") == deep.get("differenceWindow") and deep.get("high", 0) > 0 and
          deep["y"][0] <= deep["low"] <= deep["high"] <= deep["y"][1] and
          deep["y"][1] - deep["y"][0] <= 1.5 * (deep["high"] - deep["low"]) and
          len(deep["ticks"]) >= 2, deep)
    summary = seen["summary"]
    check("subnormal page: the failed checks summed up above the table, each a link to its scope",
          [s["check"] for s in summary] == ["parameters"] and all(s["above"] for s in summary) and
          [f["check"] for f in seen["followed"]] == ["parameters"] and
          all(f["visible"] and f["scopes"] == 2 for f in seen["followed"]),
          f"{summary} {seen['followed']}")

    # Failed comparisons that once came without a trace, each named by what its renders were.
    cases = [("depends_on_partition", "instances,block-sizes,guards", "instances",
              r"instance \d+, block size \d+, alone", r"instance \d+, .* among 8 interleaved"),
             ("ignores_rate_change", "sample-rate", "sample-rate", r"96000 Hz sent before Open",
              r"opened at 44100 Hz, then 96000 Hz sent before the first block"),
             ("phase_from_clock", "wrap,wrap-sleeping", "wrap-sleeping", r"block size 1024",
              r"block size 1024, sleep honoured, clock from 2\^32 - 3089"),
             ("broken_resume_clock", "resume,long-sleep", "resume",
              r"the waking event in the timeline at sample \d+",
              r"the waking event sent while asleep, woken at sample \d+")]
    for fake, only, name, reference, candidate in cases:
        page = os.path.join(work, f"{fake}.html")
        run("validate", os.path.join(fakes, fake + ext), "--level", "1", "--only", only, "--html",
            page, expect=1)
        seen = browse(page, "validate", f"{fake}.png")
        failed = {n for n, cls, _ in seen["rows"] if cls == "failed"}
        traced = {t["check"]: t for t in seen["traces"]}
        check(f"{fake}: every failed comparison has a trace",
              seen["errors"] == [] and name in failed and
              failed - {"guards", "honesty", "finite", "creation"} <= set(traced),
              f"{failed} {set(traced)} {seen['errors']}")
        names = traced.get(name, {}).get("names", ["", ""])
        check(f"{fake}: the renders of {name} named by what they were",
              re.fullmatch(reference, names[0]) is not None and
              re.fullmatch(candidate, names[1]) is not None, names)
    # The events inside a trace's window are marked: the waking note-on of resume's.
    marks = traced.get("resume", {}).get("marks") or []
    check("broken_resume_clock: the waking note-on marked in the trace's window",
          any(m[1] == 1 for m in marks), marks)


{"render": render_pages, "long": long_pages,
 "validate": lambda: (validate_page(), validate_subnormal_page())}[part]()
print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
