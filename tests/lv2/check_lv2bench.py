#!/usr/bin/python3
"""Every bundle through Debian's lv2bench, which instantiates each plug-in, connects every port
(control ports at their defaults) and runs it over a stretch of frames.

lv2bench exits 0 even when a plug-in fails to load or is skipped: it reports that on standard
error and leaves the plug-in's line out. So a run passes only with exit 0, nothing on standard
error, and one line per plug-in with its URI and a time. Each plug-in runs alone at block sizes
from 1 frame to above lv2bench's default, and all together as lv2bench finds them on LV2_PATH.
Then tampered copies of Gain's bundle (its output declared at index 7, leaving index 4 without a
port; Lfo's library in place of Gain's, which lv2bench cannot instantiate but exits 0) must fail
the same run.

Usage: check_lv2bench.py LV2_DIR WORK_DIR BUNDLE...
Exit 77 (skipped) when a tool is missing, naming its Debian package.
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import lv2bundle  # noqa: E402
from checks import check, finish  # noqa: E402

lv2bundle.skip_without([("lv2bench", "lilv-utils"), ("sordi", "sordi")])

lv2_dir, work = sys.argv[1:3]
# lilv takes LV2_PATH as absolute folders (a relative one is an invalid URI to it).
lv2_dir = os.path.abspath(lv2_dir)
names = sys.argv[3:]
bundles = {name: lv2bundle.Bundle(os.path.join(lv2_dir, f"{name}.lv2")) for name in names}
FRAMES = 1 << 16


def bench(lv2_path, args):
    """(problems, {URI: seconds}) of one lv2bench run; no problems when it ran cleanly."""
    done = subprocess.run(["lv2bench", *args], capture_output=True, text=True,
                          env=dict(os.environ, LV2_PATH=lv2_path))
    problems = []
    if done.returncode != 0:
        problems.append(f"exit status {done.returncode}")
    if done.stderr.strip():
        problems.append(f"standard error: {done.stderr.strip()[:400]}")
    times = {}
    for line in done.stdout.splitlines():
        match = re.fullmatch(r"(\d+\.\d+) (\S+)", line.strip())
        if match:
            times[match.group(2)] = float(match.group(1))
        elif line.strip():
            problems.append(f"unexpected output line: {line!r}")
    return problems, times


def expect_clean(label, lv2_path, args, uris):
    problems, times = bench(lv2_path, args)
    if sorted(times) != sorted(uris):
        problems.append(f"timed {sorted(times)}, expected {sorted(uris)}")
    check(label, not problems, "; ".join(problems))


all_uris = [bundle.uri for bundle in bundles.values()]
expect_clean(f"lv2bench runs every plug-in on LV2_PATH ({', '.join(names)})", lv2_dir,
             ["-n", str(FRAMES)], all_uris)
for name, bundle in bundles.items():
    for block in (1, 37, 256, 4096):
        expect_clean(f"lv2bench runs {name} in blocks of {block}", lv2_dir,
                     ["-b", str(block), "-n", str(FRAMES), bundle.uri], [bundle.uri])

# Broken copies of Gain's bundle, each of which lv2bench meets with exit status 0 or a crash.
gain, lfo = bundles["Gain"], bundles["Lfo"]
broken = lv2bundle.tampered_copy(gain, os.path.join(work, "index"), [("Out", "index", 7)])
problems, _ = bench(broken, ["-n", str(FRAMES), gain.uri])
check("the run catches a Gain bundle with its output at index 7", bool(problems),
      "lv2bench ran the tampered bundle cleanly")
broken = lv2bundle.tampered_copy(gain, os.path.join(work, "library"), [])
library = os.path.join(broken, "Gain.lv2", "Gain.so")
shutil.copyfile(os.path.join(lfo.folder, "Lfo.so"), library)
problems, _ = bench(broken, ["-n", str(FRAMES), gain.uri])
check("the run catches a Gain bundle that carries Lfo's library", bool(problems),
      "lv2bench ran the tampered bundle cleanly")
finish()
