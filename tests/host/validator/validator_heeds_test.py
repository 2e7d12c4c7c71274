#!/usr/bin/python3
"""The validator fails a module that heeds a host's request wrongly, and no module that heeds it.

Usage: validator_heeds_test.py CASE HOST FAKES_DIR LIBRARY... [-- EMULATOR...]
  CASE      fakes:   each fake of HeedlessGenerator.cpp fails its check alone, saying what was
                     seen (a sample rate sent between blocks ignored, with no SetSampleRate
                     override and with one that forgets the base call; a sample left unwritten
                     while Streaming; range hints that do not read)
            kit:     each LIBRARY (Quenvar, Gain, Lfo) passes rate-changes, written and
                     range-hints at levels 1 and 3, and passes every check at level 1
            awkward: LIBRARY (a module of awkward hints) fails range-hints alone, naming each
                     hint that starts with range: and does not read, and no other
  HOST      the module-host executable        FAKES_DIR  folder of the fake libraries
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "support"))
from checks import check, finish, split_emulator  # noqa: E402

args, emulator = split_emulator(sys.argv[1:])
case, host, fakes, libraries = args[0], args[1], args[2], args[3:]
ext = ".dll" if host.endswith(".exe") else ".so"
NEW = ["rate-changes", "written", "range-hints"]


def validate(library, *options):
    """(exit code, {check: (verdict, detail)}, text) of a --json run."""
    result = subprocess.run(emulator + [host, "validate", library, "--json"] + list(options),
                            capture_output=True, text=True, errors="replace", timeout=1200)
    try:
        checks = {c["check"]: (c["verdict"], c["detail"])
                  for c in json.loads(result.stdout)["checks"]}
    except (ValueError, KeyError):
        checks = {}
    return result.returncode, checks, result.stdout[:3000] + result.stderr[-2000:]


def failed(checks):
    return sorted(name for name, (verdict, _) in checks.items() if verdict != "passed" and
                  verdict != "skipped")


# The fault of each fake, the check that must fail it alone, and words its detail must hold.
RATE = ["Out (pin 0) differs after sample", "between renders at 44100 Hz and at 96000 Hz",
        "renders bit for bit as at 44100 Hz to the end",
        "the rate sent between blocks is ignored"]
FAKES = [
    ("rate_read_at_first_block", "rate-changes", RATE),
    ("rate_override_no_base", "rate-changes", RATE),
    ("skips_streaming_sample", "written",
     ["Out (pin 0) left sample 100 unwritten while it was reported Streaming",
      "a host reads whatever its buffer held there"]),
    ("malformed_range_hints", "range-hints",
     ["Low (pin 1) has the hint 'range:0..2'", "(expected range:MIN,MAX)",
      "Spaced (pin 2) has the hint 'range: 1,16'", "(' 1' is not a number)",
      "a range is written range:MIN,MAX with MIN <= MAX"]),
]

if case == "fakes":
    for fake, expected, words in FAKES:
        for level in ("1", "2"):
            rc, checks, text = validate(os.path.join(fakes, fake + ext), "--level", level)
            detail = checks.get(expected, ("", ""))[1]
            check(f"{fake} at level {level}: fails {expected} alone, exit 1",
                  rc == 1 and failed(checks) == [expected], text)
            missing = [w for w in words if w not in detail]
            check(f"{fake} at level {level}: {expected} says what it saw", not missing,
                  f"missing {missing} in: {detail}")
        if expected == "range-hints":
            check(f"{fake}: a hint for people is no range and not named",
                  "Told" not in checks.get(expected, ("", ""))[1], text)
elif case == "kit":
    for library in libraries:
        name = os.path.basename(library)
        for level in ("1", "3"):
            rc, checks, text = validate(library, "--level", level, "--only", ",".join(NEW))
            check(f"{name} at level {level}: passes {', '.join(NEW)}",
                  rc == 0 and all(checks.get(c, ("",))[0] == "passed" for c in NEW), text)
        rc, checks, text = validate(library, "--level", "1")
        check(f"{name}: passes every check at level 1", rc == 0 and not failed(checks), text)
elif case == "awkward":
    rc, checks, text = validate(libraries[0], "--level", "1")
    detail = checks.get("range-hints", ("", ""))[1]
    check("awkward hints: range-hints fails alone, exit 1",
          rc == 1 and failed(checks) == ["range-hints"], text)
    for hint in ["range:0..2", "range: 1,16", "range:1,2,3", "range:2,1", "range:"]:
        check(f"awkward hints: range-hints names the hint '{hint}'", f"'{hint}'" in detail,
              detail)
    for hint in ["range:0,1", "Range:0,1", "0 to 1", "range:0x10,0x20", "range:5,5"]:
        check(f"awkward hints: range-hints does not name the hint '{hint}'",
              f"'{hint}'" not in detail, detail)
else:
    sys.exit(f"unknown case {case}")
finish()
