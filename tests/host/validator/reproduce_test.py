#!/usr/bin/python3
"""The validator helps its user: every reproduce line it prints runs, in a shell, and gives the
same failure again; contract findings lead the report; messages name pins and the event before a
difference; --set starts every session from its values, with render's messages for bad ones.

Usage: reproduce_test.py CASE HOST FAKES_DIR WORK_DIR [EMULATOR...]
  CASE       guards:  writes_past_stretch, a full run: guards leads, in the text and the JSON
             honesty: moves_while_static, a full run: honesty leads
             ahead:   writes_ahead, whose write past the stretch makes other checks differ:
                      guards leads them, called their likely cause
             resume:  broken_resume_clock, a full run: the difference names the note-on
             set:     the resting generators, --set and its messages
             hang:    hangs_in_resume with a time limit the reproduce line must carry
  HOST       the module-host executable        FAKES_DIR  folder of the fake libraries
  WORK_DIR   a scratch folder (the lines run there)
  EMULATOR   a command to run HOST under (cmake/wine-run.sh and its prefix)
Each reproduce line runs as printed, through the shell, so under wine it must name the runner.
"""
import json
import os
import re
import shutil
import subprocess
import sys

case, host, fakes, work = sys.argv[1:5]
emulator = sys.argv[5:]
windows = host.endswith(".exe")
ext = ".dll" if windows else ".so"
os.makedirs(work, exist_ok=True)
failed = 0


def module(name):
    return os.path.join(fakes, name + ext)


def run(*args):
    result = subprocess.run(emulator + [host] + list(args), capture_output=True, text=True,
                            errors="replace", cwd=work)
    return result.returncode, result.stdout.replace("\r", ""), result.stderr.replace("\r", "")


def shell(line):
    result = subprocess.run(line, shell=True, capture_output=True, text=True, errors="replace",
                            cwd=work)
    return result.returncode, result.stdout.replace("\r", ""), result.stderr.replace("\r", "")


def check(name, condition, detail=""):
    global failed
    print(f"ok      {name}" if condition else f"FAILED  {name}: {detail}")
    failed += 0 if condition else 1


def failures(out):
    """{check: (FAILED line, reproduce line)} in the order printed."""
    found, lines = {}, out.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"FAILED  ([a-z-]+): ", line)
        if m:
            nxt = lines[i + 1] if i + 1 < len(lines) else ""
            found[m.group(1)] = (line, nxt.strip()[len("reproduce: "):]
                                 if nxt.strip().startswith("reproduce: ") else "")
    return found


def reproduces(label, out, expected):
    """Every failure in `out` has a reproduce line that, run in a shell, fails that check with
    the very same line; `expected` must be among them."""
    found = failures(out)
    check(f"{label}: fails {', '.join(expected)}", all(name in found for name in expected), out)
    for name, (line, command) in found.items():
        if windows:
            named = command.startswith(emulator[0]) or command.startswith("wine ")
            check(f"{label}: the reproduce line of {name} names the wine runner", named, command)
        rc, again, err = shell(command)
        check(f"{label}: the reproduce line of {name} runs and fails it the same way",
              rc == 1 and failures(again).get(name, ("",))[0] == line,
              f"{command}\nexit {rc}\n{again}{err}\nexpected: {line}")
    return found


def pins_by_name(label, out):
    details = [line for line in out.splitlines() if line.startswith("FAILED")]
    check(f"{label}: messages name pins as 'Out (pin 1)'",
          details and all("Out (pin 1)" in d or "ended" in d for d in details) and
          not re.search(r"\boutput \d|(?<!\()\bpin \d", "\n".join(details)), "\n".join(details))


if case in ("guards", "honesty"):
    fake, leading = (("writes_past_stretch", "guards") if case == "guards" else
                     ("moves_while_static", "honesty"))
    rc, out, err = run("validate", module(fake), "--level", "1")
    lines = out.splitlines()
    check(f"{fake}: {leading} leads the report", rc == 1 and lines and
          lines[0].startswith(f"FAILED  {leading}: ") and "first seen in the renders of" in lines[0],
          out + err)
    reproduces(fake, out, [leading])
    pins_by_name(fake, out)
    rc, out, err = run("validate", module(fake), "--level", "1", "--json")
    try:
        checks = json.loads(out)["checks"]
    except ValueError as error:
        checks = [{"check": f"not JSON: {error}"}]
    check(f"{fake}: {leading} leads the JSON, flagged as breaking the contract",
          checks[0]["check"] == leading and checks[0].get("breaks_contract") is True and
          "reproduce" in checks[0] and not any(c.get("breaks_contract") for c in checks[1:]),
          out[:2000] + err)
    rc, out, err = run("validate", module(fake), "--level", "1", "--only", leading)
    check(f"{fake}: --only {leading} runs what it needs and reports it alone",
          rc == 1 and out.startswith(f"FAILED  {leading}: ") and out.count("FAILED") == 1 and
          "passed  " not in out, out + err)

elif case == "ahead":
    rc, out, err = run("validate", module("writes_ahead"), "--level", "1", "--only-failed")
    lines = out.splitlines()
    found = reproduces("writes_ahead", out, ["guards", "block-sizes"])
    # The sample it skips is left unwritten in its own block: written breaks the contract too.
    note = ("        (the findings above break the host contract: the likely cause of the "
            "differences below)")
    check("writes_ahead: guards leads the differences it causes, with written after it, called "
          "their likely cause",
          list(found)[:2] == ["guards", "written"] and len(lines) > 5 and lines[4] == note and
          lines[2].startswith("FAILED  written: ") and lines[5].startswith("FAILED  "), out + err)
    pins_by_name("writes_ahead", out)

elif case == "resume":
    fake = "broken_resume_clock"
    rc, out, err = run("validate", module(fake), "--level", "1", "--seed", "2")
    found = reproduces(fake, out, ["resume", "long-sleep"])
    pins_by_name(fake, out)
    line = found.get("resume", ("",))[0]
    check(f"{fake}: the difference names the nearest event before it",
          re.search(r"differs first at sample (\d+): .* \(the nearest event before it: note-on 60 "
                    r"velocity 100 at sample \1\)", line) is not None, line)
    check(f"{fake}: the reproduce line carries the seed and level",
          "--seed 2 --level 1 --only resume" in found.get("resume", ("", ""))[1], out)

elif case == "set":
    resting, broken = module("generator_rests_at_zero"), module("generator_broken_resume")
    rc, out, err = run("validate", resting, "--level", "1", "--only", "resume,long-sleep")
    check("without --set, resume finds the module resting at the low end of Amplitude's range",
          rc == 0 and "passed  resume: " in out and "passed  long-sleep: " in out, out + err)
    rc, out, err = run("validate", resting, "--level", "1", "--set", "Amplitude=0")
    check("--set Amplitude=0: resume and long-sleep run and pass, and so does every other check",
          rc == 0 and "passed  resume: " in out and "passed  long-sleep: " in out and
          " 0 failed" in out, out + err)
    rc, out, err = run("validate", broken, "--level", "1", "--set", "Amplitude=0")
    found = reproduces("generator_broken_resume --set Amplitude=0", out, ["resume", "long-sleep"])
    check("the reproduce line carries --set", all(" --set Amplitude=0 " in command
                                                   for _, command in found.values()), out)
    check("the difference names the update before it",
          "(the nearest event before it: Amplitude set to 0.5 at sample " in
          found.get("resume", ("",))[0], out)
    pins_by_name("generator_broken_resume", out)
    # A path the shell must have quoted: the line still runs.
    odd = os.path.join(work, "a folder's name")
    os.makedirs(odd, exist_ok=True)
    shutil.copy(broken, odd)
    rc, out, err = run("validate", os.path.join(odd, os.path.basename(broken)), "--level", "1",
                       "--set", "Amplitude=0", "--only", "resume")
    reproduces("a library in a folder with a space and a quote", out, ["resume"])
    # Bad values: the very message and exit code render gives.
    for value in ("Nope=1", "Amplitude=loud", "Amplitude=2", "Amplitude", "1=0.5x"):
        rc, out, err = run("validate", resting, "--level", "1", "--set", value)
        rc2, out2, err2 = run("render", resting, "-o", os.path.join(work, "x.wav"), "--set", value)
        check(f"validate --set {value}: render's message and exit code",
              rc == rc2 == 2 and err == err2 and "--set" in err, f"{rc} {err!r} / {rc2} {err2!r}")
    rc, out, err = run("validate", resting, "--level", "1", "--only", "guards,honesty,finite")
    check("--only accepts the contract checks", rc == 0 and "passed  guards" in out and
          "passed  honesty" in out and "passed  finite" in out and "creation" not in out, out + err)

elif case == "hang":
    rc, out, err = run("validate", module("hangs_in_resume"), "--level", "1", "--only", "resume",
                       "--time-limit", "5")
    found = reproduces("hangs_in_resume", out, ["resume"])
    check("the reproduce line carries the time limit",
          "--time-limit 5 --only resume" in found.get("resume", ("", ""))[1], out)

else:
    sys.exit(f"unknown case {case}")

print("passed" if failed == 0 else f"{failed} failed")
sys.exit(1 if failed else 0)
