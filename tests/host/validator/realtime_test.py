#!/usr/bin/python3
"""The validator's realtime check counts the allocations and locks of a module's block calls, and
--strict fails every check that passes with a note.

Usage: realtime_test.py CASE HOST FAKES_DIR LIBRARY... [-- EMULATOR...]
  CASE      fakes:     each fake of RealtimeFaults.cpp gets a realtime note that counts what it
                       does (an allocation every block, a lock every block, an allocation per
                       queued event) and no other; --strict fails realtime alone, with the note
                       as its detail and --strict in its reproduce line, which fails alike; the
                       note sums what each check's child sends; --in-process counts alike; an
                       allocation at a module's first block is not counted
            kit:       each LIBRARY (Quenvar, Gain, Lfo) passes realtime with no note; under
                       --strict the checks that fail are exactly those that passed with a note,
                       each with that note as its detail
            uncounted: in a build that cannot count (a sanitizer's malloc, Windows), realtime is
                       skipped saying it was not counted, for a fake that allocates every block
  HOST      the module-host executable        FAKES_DIR  folder of the fake libraries
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "support"))
from checks import check, finish, split_emulator  # noqa: E402

args, emulator = split_emulator(sys.argv[1:])
case, host, fakes, libraries = args[0], args[1], args[2], args[3:]
ext = ".dll" if host.endswith(".exe") else ".so"
STRICT = "a note, failed under --strict: "  # what --strict puts before the note it fails


def validate(library, *options):
    """(exit code, {check: result object}, text) of a --json run at level 1."""
    result = subprocess.run(emulator + [host, "validate", library, "--json", "--level", "1"] +
                            list(options), capture_output=True, text=True, errors="replace",
                            timeout=1200)
    try:
        checks = {c["check"]: c for c in json.loads(result.stdout)["checks"]}
    except (ValueError, KeyError):
        checks = {}
    shown = {name: (c["verdict"], c["detail"][:300]) for name, c in checks.items()
             if c["verdict"] != "passed" or c["detail"]}
    return result.returncode, checks, f"exit {result.returncode}, {shown} {result.stderr[-1000:]}"


def verdicts(checks, verdict):
    return sorted(name for name, c in checks.items() if c["verdict"] == verdict)


def noted(checks):
    """{check: note} of every check that passed with a note."""
    return {name: c["detail"] for name, c in checks.items()
            if c["verdict"] == "passed" and c["detail"]}


CONTRACT = {"guards", "honesty", "finite", "creation", "written", "realtime"}

# Each fake, the words its realtime note must hold, and words it must not.
FAKES = [
    ("allocates_every_block", ["allocates once per block (", "blocks without queued events)",
                               "; no lock"], ["no allocation in", "locks taken"]),
    ("locks_every_block", ["no allocation in ", " blocks with ",
                           " queued events; no allocation in ", " blocks without queued events; ",
                           " locks taken ("], ["allocates"]),
    ("allocates_per_event", ["allocates once per queued event (", " blocks with ",
                             "no allocation in ", " blocks without queued events; no lock"],
     ["locks taken", "per block"]),
]

if case == "fakes":
    for fake, words, absent in FAKES:
        library = os.path.join(fakes, fake + ext)
        rc, checks, text = validate(library)
        realtime = checks.get("realtime", {})
        note = realtime.get("detail", "")
        check(f"{fake}: passes, realtime with a note and the only note, exit 0",
              rc == 0 and realtime.get("verdict") == "passed" and note.startswith("note: ") and
              list(noted(checks)) == ["realtime"] and not verdicts(checks, "failed"), text)
        missing = [w for w in words if w not in note]
        check(f"{fake}: the note counts what it does", not missing, f"missing {missing} in {note}")
        found = [w for w in absent if w in note]
        check(f"{fake}: the note counts nothing it does not do", not found,
              f"{found} in {note}")
        rc, strict, text = validate(library, "--strict")
        failed = strict.get("realtime", {})
        check(f"{fake} --strict: fails realtime alone, its note the detail, exit 1",
              rc == 1 and verdicts(strict, "failed") == ["realtime"] and
              failed.get("detail") == STRICT + note, text)
        line = failed.get("reproduce", "")
        check(f"{fake} --strict: the reproduce line carries --strict", " --strict" in line, line)
        if fake == "allocates_per_event":
            again = subprocess.run(shlex.split(line), capture_output=True, text=True,
                                   errors="replace", timeout=1200)
            check(f"{fake} --strict: the reproduce line fails realtime again",
                  again.returncode == 1 and "FAILED  realtime: " in again.stdout and
                  note in again.stdout, again.stdout[-2000:] + again.stderr[-2000:])
            # Each child run by hand prints what it sends its parent; the parent sums them.
            listed = subprocess.run(emulator + [host, "validate", "--list"], capture_output=True,
                                    text=True, timeout=60).stdout.split("\n")
            total = {}
            for name in (row.split()[0] for row in listed if row.strip()):
                if name in CONTRACT:
                    continue
                sent = subprocess.run(emulator + [host, "validate", library, "--level", "1",
                                                  "--child", name],
                                      capture_output=True, text=True, timeout=1200).stdout
                for key, count in json.loads(sent)["block_calls"].items():
                    total[key] = total.get(key, 0) + count
            summed = (f"allocates once per queued event ({total['allocations_with_events']:,} "
                      f"allocations in {total['blocks_with_events']:,} blocks with "
                      f"{total['events']:,} queued events); no allocation in "
                      f"{total['blocks_without_events']:,} blocks without queued events")
            check(f"{fake}: the note sums what every check's child counted", summed in note,
                  f"{summed} not in {note}")
            with tempfile.TemporaryDirectory() as work:
                page = os.path.join(work, "realtime.html")
                validate(library, "--html", page)
                html = open(page, encoding="utf-8").read() if os.path.exists(page) else ""
            check(f"{fake}: the page carries realtime's note",
                  '"check": "realtime"' in html and json.dumps(note) in html, html[:300])
            rc, alone, text = validate(library, "--in-process")
            detail = alone.get("realtime", {}).get("detail", "")
            check(f"{fake} --in-process: counted alike in one process",
                  rc == 0 and "allocates once per queued event (" in detail and
                  detail.endswith(" blocks without queued events; no lock"), text)
    rc, checks, text = validate(os.path.join(fakes, "allocates_at_first" + ext), "--strict")
    check("a module that allocates at its first block alone: realtime passes with no note, "
          "also under --strict", rc == 0 and checks.get("realtime", {}).get("verdict") == "passed"
          and checks["realtime"]["detail"] == "", text)
elif case == "kit":
    for library in libraries:
        name = os.path.basename(library)
        rc, checks, text = validate(library)
        realtime = checks.get("realtime", {})
        check(f"{name}: passes realtime with no note (no allocation, no lock)",
              rc == 0 and realtime.get("verdict") == "passed" and realtime.get("detail") == "",
              text)
        notes = noted(checks)
        rc, strict, text = validate(library, "--strict")
        failures = {n: strict[n]["detail"].replace(STRICT, "", 1)
                    for n in verdicts(strict, "failed") if strict[n]["detail"].startswith(STRICT)}
        check(f"{name} --strict: fails exactly the checks that passed with a note "
              f"({sorted(notes)}), each with its note", failures == notes and rc == (1 if notes else 0),
              f"{failures} vs {notes}: {text}")
elif case == "uncounted":
    rc, checks, text = validate(os.path.join(fakes, "allocates_every_block" + ext), "--strict")
    realtime = checks.get("realtime", {})
    check("a build that cannot count: realtime skipped, saying it was not counted, exit 0",
          rc == 0 and realtime.get("verdict") == "skipped" and
          "not counted" in realtime.get("detail", ""), str(realtime) + text)
else:
    sys.exit(f"unknown case {case}")
finish()
