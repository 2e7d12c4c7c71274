#!/usr/bin/python3
"""The HTML page and the SVG plot of a render share one budget among all outputs: with 64 or
1000 outputs they hold about as much as with one, and what they hold is still each output's
signal. Renders the many_outputs_N fake modules (output k a triangle wave of period 100 + 7 k
samples) with --html and --plot, reads the numbers back out of the page and the points out of
the plot, and checks them against the signal computed here.

Usage: output_budget_test.py HOST FAKES_DIR WORK_DIR [EMULATOR...]
Prints one line per check and a last line 'N passed, N failed'.
"""
import json
import os
import re
import subprocess
import sys

import numpy as np

# The verdict lines every test script prints, from tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "support"))
from checks import check, finish  # noqa: E402

host, fakes, work = sys.argv[1:4]
emulator = sys.argv[4:]
ext = ".dll" if host.endswith(".exe") else ".so"
os.makedirs(work, exist_ok=True)

# The page's budget for all outputs together (RenderReport): 32 MiB of text for the stretches it
# carries exactly; where they do not fit, an envelope of a million buckets, two numbers each,
# and its coarser levels (each an eighth of the one below: 8/7 of the finest in all).
EXACT_BYTES = 32 << 20
ENVELOPE_NUMBERS = 2 * 1000000 * 8 // 7 + 64
# The plot's (PlotColumns): 866 pixel columns for each of four outputs, two points a column.
PLOT_POINTS = 4 * 866 * 2


def signal(output, length):
    """Output `output` of many_outputs_N, as the module computes it in float32."""
    period = 100 + 7 * output
    t = (np.arange(length) % period).astype(np.float32) / np.float32(period)
    return np.where(t < np.float32(0.5), np.float32(4) * t - np.float32(1),
                    np.float32(3) - np.float32(4) * t).astype(np.float32)


def render(outputs, samples):
    """Renders `samples` samples of many_outputs_<outputs>; answers the page's text and the
    plot's."""
    name = os.path.join(work, f"outputs-{outputs}")
    module = os.path.join(fakes, f"many_outputs_{outputs}{ext}")
    done = subprocess.run(emulator + [host, "render", module, "-o", name + ".wav", "--tail",
                                      f"{samples / 44100:.9f}", "--html", name + ".html", "--plot",
                                      name + ".svg"], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"render of {outputs} outputs: exit {done.returncode}\n{done.stderr}")
    os.remove(name + ".wav")
    with open(name + ".html", encoding="utf-8") as f:
        page = f.read()
    with open(name + ".svg", encoding="utf-8") as f:
        plot = f.read()
    return page, plot


def decoded(stretch, outputs):
    """A stretch the page carries exactly, [begin, end, output 0, output 1, ...] with runs as
    [value, count], as one array of samples per output."""
    samples = []
    for o in range(outputs):
        values = []
        for e in stretch[2 + o]:
            values.extend([e[0]] * e[1] if isinstance(e, list) else [e])
        samples.append(np.float32(values))
    return samples


def page_data(page):
    """The page's meta facts, its exact stretches (their text and their samples) and its
    envelope levels, as written by RenderReport."""
    length = int(re.search(r"length: (\d+), exact: (true|false)", page).group(1))
    exact = re.search(r"exact: (true|false)", page).group(1) == "true"
    chunks = re.findall(r"^R\.exact\.push\((.*)\);$", page, re.M)
    levels_text = page[page.index("levels: [") + len("levels: "):page.index("]};\ndocument")] + "]"
    levels = json.loads(re.sub(r"(bucket|min|max):", r'"\1":', levels_text))
    return length, exact, chunks, levels


def plot_lines(plot):
    """Per polyline of the plot, its points as (x, y)."""
    return [[tuple(map(float, p.split(","))) for p in points.split()]
            for points in re.findall(r'<polyline [^>]*points="([^"]*)"', plot)]


# A render of one output; of 64 outputs short enough for the page to carry every sample of all
# (a block's text is written in pieces); of 64 outputs as long as the one (one output's page
# would carry every sample, 64 outputs' must not); and of 1000.
for outputs, samples in ((1, 100000), (64, 50000), (64, 100000), (1000, 11025)):
    page, plot = render(outputs, samples)
    length, exact, chunks, levels = page_data(page)
    carried = sum(len(c) for c in chunks)
    numbers = sum(len(values) for level in levels for key in ("min", "max") for values in level[key])
    what = f"{outputs} outputs of {samples} samples"
    check(f"{what}: the page holds at most one output's budget",
          length == samples and carried <= EXACT_BYTES and numbers <= ENVELOPE_NUMBERS,
          f"{carried} bytes exact, {numbers} envelope numbers, length {length}")
    # Every stretch carried holds every output's samples; together, from the start, all of them
    # when the page says so.
    stretches = [json.loads(c) for c in chunks]
    wrong = []
    for s in stretches:
        for o, values in enumerate(decoded(s, outputs)):
            if not np.array_equal(values, signal(o, s[1])[s[0]:]):
                wrong.append((s[0], o))
    whole = stretches and stretches[0][0] == 0 and stretches[-1][1] == length and all(
        a[1] == b[0] for a, b in zip(stretches, stretches[1:]))
    check(f"{what}: the stretches carried hold every sample of every output",
          stretches and not wrong and bool(whole) == exact, f"{wrong[:5]} {exact} {whole}")
    if not exact:
        # The finest level: for each output, the lowest and highest sample of every bucket.
        finest = levels[0]
        bucket = finest["bucket"]
        wrong = []
        for o in range(outputs):
            s = signal(o, length)
            pad = (-length) % bucket
            low = np.concatenate([s, np.full(pad, np.inf, np.float32)]).reshape(-1, bucket).min(1)
            high = np.concatenate([s, np.full(pad, -np.inf, np.float32)]).reshape(-1,
                                                                                  bucket).max(1)
            if len(finest["min"]) != outputs or not (
                    np.array_equal(np.float32(finest["min"][o]), low) and
                    np.array_equal(np.float32(finest["max"][o]), high)):
                wrong.append(o)
        check(f"{what}: the envelope holds every output's extremes of every bucket", not wrong,
              wrong[:5])
    lines = plot_lines(plot)
    points = sum(len(line) for line in lines)
    check(f"{what}: the plot holds at most four outputs' points",
          len(lines) == outputs and points <= PLOT_POINTS, f"{len(lines)} lines, {points} points")
    # Each line spans the render: two points (lowest, highest) in every one of its columns,
    # from the first sample (x 70) into the last column (the plot is 866 wide from x 70).
    columns = min(866, PLOT_POINTS // 2 // outputs)
    spanning = all(len(line) == 2 * columns and line[0][0] == 70.0 and
                   line[-1][0] >= 70 + 866 * (columns - 1) / columns for line in lines)
    check(f"{what}: every output's line in the plot spans the whole render", spanning,
          [(len(line), line[0], line[-1]) for line in lines[:3]])

finish()
