#!/usr/bin/python3
"""The validator names the fault of each broken fake, in the check that sees it, with the --seed
that reproduces it: at one seed, or at three where the fault shows only in some sessions.

Usage: validate_faults_cli_test.py HOST MODULE FAKES_DIR SOURCE_DIR WORK_DIR [EMULATOR...]
  (the arguments as cli_support.py describes them)
Prints one line per check and a last line 'N passed, N failed'.
"""
import os

# The host and the paths every script of the folder is given; it puts tests/support on the path.
from cli_support import ext, fakes, run
from checks import check, finish  # noqa: E402

# The validator names the fault of each broken one, and the seed that reproduces it.
for fault, check_name, seeds in (
        ("writes_past_stretch", "writes stay inside", ("1",)),
        ("depends_on_partition", "block size", ("1",)),
        ("moves_while_static", "reported Static, or asleep, does not change", ("1",)),
        ("broken_resume_clock", "FAILED  resume: Resume raises stale stamps", ("1", "2", "3")),
        ("shared_state", "FAILED  rates: sample rates 7919 to 768000 Hz, and changes between blocks",
         ("1", "2", "3"))):
    for seed in seeds:
        rc, out, err = run("validate", os.path.join(fakes, fault + ext), "--level", "1", "--seed",
                           seed, "--only-failed", "--in-process")
        check(f"validate names the fault of {fault} (seed {seed})", rc == 1 and "FAILED" in out and
              check_name in out and "--seed" in out, out + err)

finish()
