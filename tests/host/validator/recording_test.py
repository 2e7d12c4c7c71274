#!/usr/bin/python3
"""validate --record and --expect: a recording made twice is the same file; a module passes its
own; every change to a recording (a generator of edits: one hash digit, one span end, one
answer, one take's words, a truncation) fails the check recorded or is refused as no recording,
and never passes; the failure names the take, the output and the samples; bad command lines
and files get clear messages and their exit codes, and leave no file behind.

A module that exits, crashes or hangs while its recording is made leaves the file as it was and
the run says how it ended (exit 4); a recording cut short is refused (exit 3); CRLF line ends
read as LF.

Usage: recording_test.py HOST LIBRARY OTHER_LIBRARY FAKES_DIR WORK_DIR [-- EMULATOR...]
  LIBRARY        a module (Gain)      OTHER_LIBRARY  another module (Lfo)
  FAKES_DIR      the folder of the faulty fakes (exits_mid_render, crashes_in_resume, ...)
"""
import os
import random
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "support"))
from checks import check, finish, split_emulator  # noqa: E402

args, emulator = split_emulator(sys.argv[1:])
host, library, other, fakes, work = args
ext = ".dll" if host.endswith(".exe") else ".so"
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)


def validate(*options):
    run = subprocess.run(emulator + [host, "validate"] + list(options), capture_output=True,
                         text=True, errors="replace", timeout=600)
    return run.returncode, run.stdout + run.stderr


def recorded_line(text):
    return next((line for line in text.splitlines() if " recorded: " in line), "")


path = os.path.join(work, "module.recording")
code, out = validate(library, "--record", path)
check("--record writes a recording and says so", code == 0 and os.path.isfile(path) and
      "recorded 8 takes of 1 output (seed 1)" in out, "exit %d: %s" % (code, out[-500:]))
text = open(path, encoding="utf-8").read() if os.path.isfile(path) else ""
again = os.path.join(work, "again.recording")
validate(library, "--record", again, "--seed", "1")
check("a second recording is the same file",
      os.path.isfile(again) and open(again, encoding="utf-8").read() == text)
code, out = validate(library, "--expect", path, "--only", "recorded", "--jobs", "2")
check("the module passes its own recording", code == 0 and
      recorded_line(out).startswith("passed"), out[-800:])
code, out = validate(other, "--expect", path, "--only", "recorded")
check("another module fails it, named", code == 1 and "the recording is of the module" in out,
      out[-800:])
code, out = validate(library, "--only", "recorded")
check("without --expect the check is skipped", code == 0 and
      recorded_line(out).startswith("skipped"), out[-500:])

# The fault each edit stands for, and a line of the recording it applies to.
lines = text.splitlines()


def edit(rng):
    """A recording with one random change, and what was changed."""
    changed = list(lines)
    kind = rng.choice(["hash", "span", "answer", "take", "truncate"])
    pick = lambda prefix: rng.choice([i for i, l in enumerate(changed) if l.startswith(prefix)])
    if kind == "hash":
        i = pick("hashes ")
        words = changed[i].split(" ")
        w = rng.randrange(2, len(words))
        digit = rng.randrange(16)
        old = words[w][digit]
        words[w] = words[w][:digit] + "0123456789abcdef"[("0123456789abcdef".index(old) + 1 +
                                                         rng.randrange(15)) % 16] + \
            words[w][digit + 1:]
        changed[i] = " ".join(words)
    elif kind == "span":
        spans = [i for i, l in enumerate(changed) if re.match(r"(held \d+|sleeps) \d", l)]
        if not spans:
            return edit(rng)
        i = rng.choice(spans)
        changed[i] = re.sub(r"-(\d+)", lambda m: "-%d" % (int(m.group(1)) + 1), changed[i], 1)
    elif kind == "answer":
        i = pick("answer ")
        name, value = changed[i].rsplit(" = ", 1)
        changed[i] = "%s = %d" % (name, int(value) + rng.choice([-1, 1, 2]))
    elif kind == "take":
        i = pick("take ")
        changed[i] = changed[i].replace("block size", "block size 1", 1)
    else:
        cut = rng.randrange(len(text) - 1)
        return text[:cut], "truncated at byte %d" % cut
    return "\n".join(changed) + "\n", "%s edit of line %d" % (kind, i + 1)


rng = random.Random(28)
outcomes = []
for n in range(24):
    mutated, what = edit(rng)
    if mutated == text:
        continue
    p = os.path.join(work, "edited-%d.recording" % n)
    with open(p, "w", encoding="utf-8") as f:
        f.write(mutated)
    code, out = validate(library, "--expect", p, "--only", "recorded", "--jobs", "1")
    outcomes.append((what, code, recorded_line(out) or out.strip().splitlines()[-1:]))
check("no edited recording passes: each fails recorded (exit 1) or is no recording (exit 3)",
      outcomes and all(code in (1, 3) for _, code, _ in outcomes),
      "; ".join("%s: exit %d %s" % o for o in outcomes if o[1] not in (1, 3)))
check("a recording cut short is refused as no recording (exit 3)", all(
    code == 3 for what, code, _ in outcomes if what.startswith("truncated")),
    str([o for o in outcomes if o[0].startswith("truncated")]))
crlf = os.path.join(work, "crlf.recording")
with open(crlf, "w", encoding="utf-8", newline="\r\n") as f:
    f.write(text)
code, out = validate(library, "--expect", crlf, "--only", "recorded")
check("a recording with CRLF line ends reads as with LF", code == 0, out[-400:])

# A module that ends the process or hangs while its takes render: the file stays as it was.
for fake, how in [("exits_mid_render", "ended the process"), ("crashes_in_resume", "ended the process"),
                  ("hangs_in_resume", "did not finish its takes within the time limit")]:
    kept = os.path.join(work, "kept-%s.recording" % fake)
    with open(kept, "w") as f:
        f.write("earlier\n")
    code, out = validate(os.path.join(fakes, fake + ext), "--record", kept, "--time-limit", "3")
    check("--record of a module that %s: exit 4 saying so, the file as it was" % how,
          code == 4 and how in out and "is as it was" in out and
          open(kept).read() == "earlier\n" and
          not [n for n in os.listdir(work) if n.startswith(".kept-" + fake)],
          "exit %d: %s; %s" % (code, out[-400:], os.listdir(work)))
hash_failures = [o for o in outcomes if o[0].startswith("hash") and o[1] == 1]
check("a changed hash fails naming its take, output and samples", hash_failures and all(
    re.search(r"take \d \(.*\): Out \(pin \d\) differs from the recording in samples \d+ to \d+",
              str(line)) for _, _, line in hash_failures), str(hash_failures[:2]))

# Files and command lines a person gets wrong.
bad = os.path.join(work, "not-a-recording.txt")
with open(bad, "w") as f:
    f.write("hashes 0 00\n")
line_error = os.path.join(work, "bad-line.recording")
with open(line_error, "w") as f:
    f.write(text.replace("\nseed 1\n", "\nseed one\n"))
for name, options, want_code, want in [
        ("a missing recording", ["--expect", os.path.join(work, "none.recording")], 3,
         "cannot read the recording"),
        ("a file that is no recording", ["--expect", bad], 3, "not a recording"),
        ("a recording with a bad line", ["--expect", line_error], 3, "line 2 is not part"),
        ("--record with --only", ["--record", os.path.join(work, "x.rec"), "--only", "rest"], 2,
         "--record makes a recording and runs no check"),
        ("--record into a missing folder", ["--record", os.path.join(work, "no", "x.rec")], 3,
         "cannot write"),
        ("an empty --expect", ["--expect", ""], 2, "--expect expects a file, not an empty name"),
        ("--record with --level", ["--record", os.path.join(work, "x.rec"), "--level", "3"], 2,
         "it takes --seed, --time-limit and --in-process"),
        ("a directory as the recording", ["--expect", work], 3, "it is a directory"),
]:
    code, out = validate(library, *options)
    check("%s: exit %d, saying so" % (name, want_code), code == want_code and want in out,
          "exit %d: %s" % (code, out[-400:]))
check("a refused --record leaves no file", not os.path.exists(os.path.join(work, "x.rec")) and
      not os.path.exists(os.path.join(work, "no")))
finish()
