#!/usr/bin/python3
"""The validator's options from the command line: --list, --only with --json, --jobs (checks
in parallel report as one at a time), and --html refused before any check runs.

Usage: validate_options_cli_test.py HOST MODULE FAKES_DIR SOURCE_DIR WORK_DIR [EMULATOR...]
  (the arguments as cli_support.py describes them)
Prints one line per check and a last line 'N passed, N failed'.
"""
import json
import os

# The host and the paths every script of the folder is given; it puts tests/support on the path.
from cli_support import expect_error, ext, fakes, module, run, write
from checks import check, finish  # noqa: E402

# The checks by name: --list shows them, --only runs those, and the JSON gives their times.
rc, out, err = run("validate", "--list")
check("validate --list", rc == 0 and "rest " in out and "long-sleep " in out, out + err)
rc, out, err = run("validate", module, "--only", "rest,wrap", "--json", "--level", "1")
try:
    report = json.loads(out)
    parsed = [c["check"] for c in report["checks"]]
except ValueError as error:
    parsed = [f"not one JSON document: {error}"]
check("validate --only with --json", rc == 0 and len(parsed) == 8 and "rest" in parsed and
      all("seconds" in c for c in report["checks"]), out + err)
expect_error("validate --only with an unknown check", 2, "no check named 'nap'", "validate",
             module, "--only", "rest,nap")

# Checks run in parallel give the verdicts, details and order of one at a time: also the first
# contract finding of each kind, which differs among this fake's checks (a guard write at the
# first block with an offset, and the offsets differ).
for library in (os.path.join(fakes, "writes_from_index_0" + ext), module):
    reports = []
    for jobs in ("1", "4"):
        rc, out, err = run("validate", library, "--level", "1", "--json", "--jobs", jobs)
        try:
            report = json.loads(out)
            for c in report["checks"]:
                del c["seconds"]
        except (ValueError, KeyError) as error:
            report = f"exit {rc}, not a report: {error} {out} {err}"
        reports.append((rc, report))
    check(f"validate --jobs 4 reports as --jobs 1 ({os.path.basename(library)})",
          reports[0] == reports[1] and isinstance(reports[0][1], dict) and
          len(reports[0][1]["checks"]) > 20, f"{reports[0]}\n{reports[1]}")
expect_error("validate --jobs 0", 2, "--jobs", "validate", module, "--jobs", "0")

# The validator's page is made before the checks run: a page that cannot be written is refused
# at once, with the checks' output not yet printed, and the file stays as it was.
page = write("validate-page.html", b"an earlier page\n")
os.chmod(page, 0o444)
rc, out, err = run("validate", module, "--html", page)
check("validate --html to a read-only file is refused before any check runs",
      rc == 3 and "it is read-only" in err and "passed" not in out and
      open(page, "rb").read() == b"an earlier page\n", f"exit {rc} {out!r} {err!r}")
os.chmod(page, 0o644)

finish()
