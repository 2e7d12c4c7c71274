"""The mutation run on a fixed sample of Gain's mutants: the last line's form and counts, a
mutant that writes past its stretch killed, one that does not compile left out of every count,
a second run that rebuilds nothing, an equivalents entry the validator kills reported as an
error of the list, every id of the committed list naming a mutant, a mutant that computes
another consistent output killed by the recording alone (and surviving without it), and a
stale recording stopping the run before any mutant counts.

    mutation_sample_test.py ROOT MODULE_HOST WORK_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402

root, host, work = sys.argv[1:4]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
cache = os.path.join(work, "cache")
KILLED = "modules/gain/Gain.cpp::relational::190f638404::1"  # i <= sampleFrames: a write past
NOT_COMPILED = "modules/gain/Gain.h::constant::d0a5db2bdf::1"  # two pins on index 1
EQUIVALENT = "modules/gain/Gain.cpp::call-removed::36b948f9a6::1"  # in equivalent.txt
SIGN_FLIPPED = "modules/gain/Gain.h::relational::0b842f0095::1"  # inverts where it should not
SAMPLE = [
    KILLED, NOT_COMPILED,
    "modules/gain/Gain.cpp::offset-dropped::5948b741f1::1",  # out = m_out
    "modules/gain/Gain.cpp::loop-bound::c7401667cb::1",  # the loop from 1
    "modules/gain/Gain.cpp::call-removed::97a63a6fec::1",  # no rest, no sleep
    EQUIVALENT,
    "modules/gain/Gain.h::member-static::dbebb25604::1",  # one buffer for every instance
    "modules/gain/Gain.h::arithmetic::7032e1f44c::1",  # signal / control
    "modules/gain/Gain.h::constant::c98c76d80f::1",  # not compiled either
    SIGN_FLIPPED,
]
LAST = re.compile(r"mutants: (\d+) made, (\d+) killed, (\d+) equivalent, (\d+) survived")


def run(*extra, equivalents=None):
    cmd = [os.path.join(root, "scripts", "mutate.sh"), "--select", "gain", "--host", host,
           "--cache", cache, "--report", os.path.join(work, "report.json"), "-j", "4"]
    for mutant_id in SAMPLE:
        cmd += ["--id", mutant_id]
    if equivalents:
        cmd += ["--equivalents", equivalents]
    return subprocess.run(cmd + list(extra), capture_output=True, text=True)


first = run()
lines = first.stdout.strip().splitlines()
last = LAST.fullmatch(lines[-1]) if lines else None
check("the run ends with 'mutants: N made, K killed, E equivalent, S survived'",
      first.returncode == 0 and last is not None, "exit %d, last line %r, stderr %s" % (
          first.returncode, lines[-1:], first.stderr[-500:]))
report = json.load(open(os.path.join(work, "report.json"))) if last else {"mutants": []}
outcome = {m["id"]: m["outcome"] for m in report["mutants"]}
if last:
    made, killed, equivalent, survived = map(int, last.groups())
    counted = [m for m in report["mutants"] if m["outcome"] != "not compiled"]
    check("made is killed + equivalent + survived, and the JSON's mutants that compiled",
          made == killed + equivalent + survived == len(counted),
          "%s; %d compiled in the JSON" % (lines[-1], len(counted)))
    check("the two that do not compile are in no count",
          made == len(SAMPLE) - 2 and outcome.get(NOT_COMPILED) == "not compiled",
          "made %d of %d; %s" % (made, len(SAMPLE), outcome.get(NOT_COMPILED)))
    check("the JSON's totals are the last line's", [report[k] for k in (
        "made", "killed", "equivalent", "survived")] == [made, killed, equivalent, survived],
        str({k: report[k] for k in ("made", "killed", "equivalent", "survived")}))
check("a mutant in the committed equivalents list counts as equivalent",
      outcome.get(EQUIVALENT) == "equivalent", str(outcome.get(EQUIVALENT)))
check("a loop that writes one sample past its stretch is killed", outcome.get(KILLED) == "killed",
      str(outcome.get(KILLED)))
by_recording = {m["id"]: m["by_recording_alone"] for m in report["mutants"]}
check("the sign flipped the other way is killed by the recording alone, no contract check seeing it",
      outcome.get(SIGN_FLIPPED) == "killed" and by_recording.get(SIGN_FLIPPED),
      "%s, by the recording alone: %s" % (outcome.get(SIGN_FLIPPED),
                                          by_recording.get(SIGN_FLIPPED)))
check("the last lines give the kill rate without the recording and with it",
      any(re.fullmatch(r"without the recording: \d+ killed of \d+ \(\d+\.\d%\); with it: \d+ "
                       r"\(\d+\.\d%\)", line) for line in lines), "\n".join(lines[-3:]))
check("every survivor is listed with its line before and after", all(
    "%s (line" % m["id"] in first.stdout and m["before"] in first.stdout
    for m in report["mutants"] if m["outcome"] == "survived"), first.stdout[-800:])

second = run()
check("a second run builds nothing", "0 libraries built now" in second.stdout and
      second.stdout.strip().splitlines()[-1:] == lines[-1:], second.stdout[-300:])

wrong = os.path.join(work, "wrong-equivalents.txt")
with open(wrong, "w") as f:
    f.write("%s | said to change nothing\n" % KILLED)
listed = run(equivalents=wrong)
check("an equivalent the validator kills is an error of the list (exit 1, named)",
      listed.returncode == 1 and KILLED in listed.stderr and "equivalents list" in listed.stderr,
      "exit %d: %s" % (listed.returncode, listed.stderr[-300:]))

# A recording the unmutated module no longer renders: no count would mean anything.
stale_tree = os.path.join(work, "stale-tree")
shutil.copytree(root, stale_tree, ignore=shutil.ignore_patterns("build", ".git", "node_modules"))
recording = os.path.join(stale_tree, "modules", "gain", "Gain.recording")
with open(recording, encoding="utf-8") as f:
    changed = f.read().replace("answer Open = 0", "answer Open = 1")
with open(recording, "w", encoding="utf-8") as f:
    f.write(changed)
stopped = subprocess.run([os.path.join(stale_tree, "scripts", "mutate.sh"), "--select", "gain",
                          "--host", host, "--cache", cache, "--report",
                          os.path.join(work, "stale.json"), "--id", KILLED],
                         capture_output=True, text=True)
check("a stale recording stops the run (exit 1), saying the unmutated module fails",
      stopped.returncode == 1 and "fails validate unmutated" in stopped.stderr and
      "mutants:" not in stopped.stdout, "exit %d: %s" % (stopped.returncode,
                                                         stopped.stderr[-400:]))

ids = subprocess.run([os.path.join(root, "scripts", "mutate.sh"), "--check-equivalents"],
                     capture_output=True, text=True)
check("every id of tools/mutation/equivalent.txt names a mutant of the kit",
      ids.returncode == 0 and "0 name no mutant" in ids.stdout, ids.stdout[-500:])
stale = os.path.join(work, "stale-equivalents.txt")
with open(stale, "w") as f:
    f.write("modules/gain/Gain.cpp::call-removed::0000000000::1 | no such mutant\n")
bad = subprocess.run([os.path.join(root, "scripts", "mutate.sh"), "--check-equivalents",
                      "--equivalents", stale], capture_output=True, text=True)
check("an id that names no mutant fails the list check", bad.returncode == 1 and
      "0000000000" in bad.stdout, "exit %d: %s" % (bad.returncode, bad.stdout[-300:]))
finish()
