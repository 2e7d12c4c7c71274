#!/usr/bin/python3
"""The validator says what it saw.

Usage: validator_verdicts_test.py CASE HOST FAKES_DIR WORK_DIR [EMULATOR...]
  CASE      resume:   a Resume that raises stale stamps fails resume and long-sleep on every
                      seed (the generator whose waking event is a pin update, on seeds whose
                      sessions hold no event among them) and its good twin passes both; a skip
                      names every session tried
            unjudged: under --time-limit, a contract check whose renders were killed is "not
                      judged" in the text, the JSON and the page, and the run exits 1
  HOST      the module-host executable        FAKES_DIR  folder of the fake libraries
  WORK_DIR  a scratch folder                  EMULATOR   a command to run HOST under (wine)
"""
import json
import re
import os
import random
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "support"))
from checks import check, finish  # noqa: E402

case, host, fakes, work = sys.argv[1:5]
emulator = sys.argv[5:]
windows = host.endswith(".exe")
ext = ".dll" if windows else ".so"
os.makedirs(work, exist_ok=True)


def module(name):
    return os.path.join(fakes, name + ext)


def run(*args):
    result = subprocess.run(emulator + [host] + list(args), capture_output=True, text=True,
                            errors="replace", cwd=work, timeout=600)
    return result.returncode, result.stdout.replace("\r", ""), result.stderr.replace("\r", "")


def verdicts(out):
    """{check: verdict} of a --json run, or {} when it is not one."""
    try:
        return {c["check"]: c["verdict"] for c in json.loads(out)["checks"]}
    except (ValueError, KeyError):
        return {}


if case == "resume":
    # Seeds whose sessions hold no event, where the check was once skipped although the module
    # sleeps: its waking event is a pin update, not one of the session's.
    table = [2, 6, 7, 11, 18, 32]
    sweep = list(range(1, 41)) + random.Random(26).sample(range(41, 1 << 32), 10)
    both = ["--only", "resume,long-sleep", "--level", "1", "--json"]

    def judged(seed, fake, *extra):
        rc, out, err = run("validate", module(fake), "--seed", str(seed), *both, *extra)
        v = verdicts(out)
        return rc, (v.get("resume"), v.get("long-sleep")), out[:600] + err

    with ThreadPoolExecutor(max_workers=4) as pool:
        broken = dict(zip(sweep, pool.map(
            lambda s: judged(s, "generator_broken_resume", "--set", "Amplitude=0"), sweep)))
        good = dict(zip(sweep, pool.map(
            lambda s: judged(s, "generator_rests_at_zero", "--set", "Amplitude=0"), sweep)))
        # Without --set: found resting at the low end of Amplitude's range.
        unset = dict(zip(table, pool.map(lambda s: judged(s, "generator_broken_resume"), table)))
    for seed in table:
        check(f"seed {seed}: a broken Resume fails resume and long-sleep with --set Amplitude=0",
              broken[seed][:2] == (1, ("failed", "failed")), broken[seed][2])
        check(f"seed {seed}: ... and without --set (Amplitude at the low end of its range)",
              unset[seed][:2] == (1, ("failed", "failed")), unset[seed][2])
    missed = [s for s in sweep if broken[s][:2] != (1, ("failed", "failed"))]
    check(f"a broken Resume fails resume and long-sleep on every one of {len(sweep)} seeds",
          not missed, "; ".join(f"seed {s}: {broken[s][2]}" for s in missed[:3]))
    wrong = [s for s in sweep if good[s][:2] != (0, ("passed", "passed"))]
    check(f"its good twin passes both on every one of {len(sweep)} seeds",
          not wrong, "; ".join(f"seed {s}: {good[s][2]}" for s in wrong[:3]))

    # A skip names every session tried; a module that sleeps with nothing to wake it says so.
    rc, out, err = run("validate", module("decimal_range"), "--level", "1", "--only", "resume")
    check("a module that never sleeps: skipped, naming the start values and both range ends",
          rc == 0 and "skipped resume: Resume raises stale stamps: the module did not ask to sleep "
          "(tried with Rate=1, Depth=0, then with Rate=0.05 at the low ends of the declared "
          "ranges, then with Rate=20 at the high ends; try others with validate --set "
          "PIN=VALUE)" in out, out + err)
    rc, out, err = run("validate", module("release_12s"), "--level", "1", "--only", "resume")
    check("a module whose release outlasts the quiet stretch: skipped, naming the notes off",
          rc == 0 and "skipped resume: Resume raises stale stamps: the module did not ask to sleep "
          "(tried with every note off, for 130000 samples; it has no Float, Bool or Choice input "
          "to set)" in out, out + err)
    rc, out, err = run("validate", module("decays_into_subnormals"), "--level", "1", "--only",
                       "resume")
    check("a module that sleeps and has no input: skipped, saying so",
          rc == 0 and "skipped resume: Resume raises stale stamps: the module asked to sleep, but "
          "has no input whose update could wake it" in out, out + err)

elif case == "unjudged":
    hangs = module("hangs_in_resume")
    limit = ["--level", "1", "--time-limit", "2"]
    page = os.path.join(work, "unjudged.html")
    rc, out, err = run("validate", hangs, *limit, "--html", page)
    lines = {line.split(":")[0]: line for line in out.splitlines()}
    # realtime is one of them where this build counts (no sanitizer, not Windows); else skipped.
    contract = ["guards", "honesty", "finite", "creation", "written"] + (
        [] if "not counted" in lines.get("skipped realtime", "") else ["realtime"])
    check("killed renders: every contract check with nothing found is 'not judged', naming "
          "the checks killed, and the run exits 1",
          rc == 1 and all(lines.get(f"not judged {c}", "").count("resume") for c in contract) and
          not any(f"passed  {c}:" in out for c in contract) and
          out.splitlines()[-1].endswith(f", {len(contract)} not judged"), out + err)
    text = open(page, encoding="utf-8").read() if os.path.exists(page) else ""
    # The page carries the run's document as --json has it (with the traces) in R.meta.
    data = re.search(r'const R = \{kind: "validate", meta: (.*)\};\ndocument\.title', text)
    verdicts = [c["verdict"] for c in json.loads(data.group(1))["checks"]] if data else []
    check("the page holds the verdict and the style of a check not judged",
          verdicts.count("not judged") == len(contract) and "tr.not-judged" in text, text[:300])
    rc, out, err = run("validate", hangs, *limit, "--json")
    try:
        report = json.loads(out)
    except ValueError:
        report = {}
    v = {c["check"]: c for c in report.get("checks", [])}
    check("--json: the verdict 'not judged', passed false, and the count",
          rc == 1 and report.get("not_judged") == len(contract) and
          all(v.get(c, {}).get("verdict") == "not judged" and v[c]["passed"] is False
              for c in contract), out[:1500] + err)
    rc, out, err = run("validate", hangs, *limit, "--only-failed", "--only", "resume,guards")
    check("--only-failed lists a check not judged, and the one killed",
          rc == 1 and "not judged guards: writes stay inside" in out and
          "FAILED  resume: " in out and "no answer within 2 s: killed" in out, out + err)
    # Checks that do not hang, with time to end: judged and passed.
    rc, out, err = run("validate", hangs, "--level", "1", "--time-limit", "300", "--only",
                       "repeatable,guards")
    check("with no render killed the contract checks are judged",
          rc == 0 and "passed  guards: " in out and "not judged" not in out, out + err)

else:
    sys.exit(f"unknown case {case}")

finish()
