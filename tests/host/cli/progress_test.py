#!/usr/bin/python3
"""The render's two passes as a person at a terminal sees them: a progress line for the first
pass (finding where the module rests) and one for the render, "took" counting both, and an
output that cannot be written refused before either pass runs.

The module is a fake whose release lasts 3 s and whose every block takes 20 ms: each pass takes
some 2.6 s, well past the second after which the bar is drawn.

Usage: progress_test.py HOST FAKES_DIR WORK_DIR
Prints one line per check and a last line 'N passed, N failed'.
"""
import json
import os
import pty
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "support"))
from checks import check, finish  # noqa: E402

host, fakes, work = sys.argv[1:4]
os.makedirs(work, exist_ok=True)
slow = os.path.join(fakes, "release_3s_slowly.so")
script = os.path.join(work, "one-note.txt")
with open(script, "w") as f:
    f.write("0 90 3C 64\n100 80 3C 00\n")


def run_on_terminal(*args):
    """Runs the host with standard error on a pseudo-terminal; answers its exit code, standard
    output and what the terminal showed."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen([host] + list(args), stdout=subprocess.PIPE, stderr=terminal,
                               stdin=subprocess.DEVNULL)
    os.close(terminal)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # the terminal closed with the process
            break
        if not chunk:
            break
        shown += chunk
    out = process.stdout.read().decode()
    process.wait(timeout=120)
    os.close(controller)
    return process.returncode, out, shown.decode(errors="replace")


rc, out, shown = run_on_terminal("render", slow, script, "-o", os.path.join(work, "out.wav"),
                                 "--json")
lines = [line.split("\r")[-1] for line in shown.replace("\r\n", "\n").split("\n") if line]
summary = json.loads(out) if rc == 0 else {}
check("the first pass has a progress line of its own, ending full, before the render's",
      rc == 0 and any(line.endswith("100% finding the length") for line in lines) and
      any(line.endswith("100% rendering") for line in lines) and
      shown.index("finding the length") < shown.index("rendering"),
      f"exit {rc}, terminal {shown!r}")
check("'took' counts both passes, and names the first one's share",
      rc == 0 and summary.get("time_first_pass", 0) > 1.0 and
      summary["time_taken"] > summary["time_first_pass"] + 1.0,
      f"exit {rc}, {out}")

rc, out, shown = run_on_terminal("render", slow, script, "-o", os.path.join(work, "out.wav"))
check("the plain summary's 'took' names the first pass",
      rc == 0 and " s of it finding the length), " in out, f"exit {rc}, {out}")

# An output in a folder that does not exist is refused before the first pass: no bar is drawn,
# though the first pass would take over a second.
missing = os.path.join(work, "no such folder", "out.wav")
rc, out, shown = run_on_terminal("render", slow, script, "-o", os.path.join(work, "fine.wav"),
                                 "--csv", missing)
check("an output that cannot be written is refused before the first pass",
      rc == 3 and "cannot write " + missing in shown and "finding the length" not in shown and
      not os.path.exists(os.path.join(work, "fine.wav")),
      f"exit {rc}, terminal {shown!r}")

finish()
