#!/usr/bin/python3
"""The validator against modules that print on their standard output: what they print changes
no verdict and does not grow the validator's memory, and a failure still shows the last of it.

Usage: printing_test.py CASE HOST FAKES_DIR [EMULATOR...]
  CASE       chatty: 64 KB at every block, under a memory limit
             dbg:    "dbg" without a line break, against its silent twin; and one that
                     closes its standard output
             tail:   a module that prints a line at every block and aborts
  HOST       the module-host executable        FAKES_DIR  folder of the fake libraries
  EMULATOR   a command to run HOST under (wine)
The memory limit: 2 GiB of address space (ulimit -v 2097152) where the build has no
sanitizers; AddressSanitizer reserves terabytes of shadow, so there its own hard_rss_limit_mb
holds each process to 1 GiB of resident memory instead; a 32-bit Windows process is bounded by
its address space.
"""
import os
import subprocess
import sys

case, host, fakes = sys.argv[1:4]
emulator = sys.argv[4:]
windows = host.endswith(".exe")
ext = ".dll" if windows else ".so"
sanitized = "asan" in os.environ.get("QUENVAR_SANITIZERS", "")
failed = 0


def module(name):
    return os.path.join(fakes, name + ext)


def start(*args, limit=False):
    env = dict(os.environ)
    preexec = None
    if limit and sanitized:
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                     "hard_rss_limit_mb=1024"]))
    elif limit and not windows:
        import resource

        def preexec():
            resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    return subprocess.Popen(emulator + [host] + list(args), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, errors="replace", env=env,
                            preexec_fn=preexec)


def finish(process):
    out, err = process.communicate()
    return process.returncode, out, err.replace("\r", "")


def check(name, condition, detail=""):
    global failed
    print(f"ok      {name}" if condition else f"FAILED  {name}: {detail}")
    failed += 0 if condition else 1


def verdicts(out):
    """(verdict, check) for every check the run listed."""
    return [tuple(line.split(":")[0].split()) for line in out.splitlines()
            if line.startswith(("passed ", "FAILED ", "skipped "))]


if case == "chatty":
    # block-sizes sends 78 GB through the pipe; wine's pipes carry some 50 MB/s, so under wine
    # `repeatable` at level 1 (3.9 GB, still more than a 32-bit process can hold).
    name, level = ("repeatable", "1") if windows else ("block-sizes", "2")
    rc, out, err = finish(start("validate", module("prints_64k_per_block"), "--only", name, "--level", level,
                                limit=True))
    check(f"64 KB at every block: {name} passes within the memory limit",
          rc == 0 and f"passed  {name}: " in out and " 0 failed" in out,
          f"exit {rc}\n{out}\n{err[-2000:]}")
elif case == "dbg":
    # All at once: the first two are whole validator runs.
    runs = [start("validate", module(name))
            for name in ("prints_without_newline", "prints_nothing")]
    runs.append(start("validate", module("closes_stdout"), "--only", "repeatable"))
    (rc, out, err), (quiet_rc, quiet_out, quiet_err), (closed_rc, closed_out, closed_err) = \
        [finish(run) for run in runs]
    check('"dbg" without a line break: every check passes as for the silent twin',
          rc == 0 and quiet_rc == 0 and ("passed", "repeatable") in verdicts(out) and
          verdicts(out) == verdicts(quiet_out), f"exit {rc} and {quiet_rc}\n{out}\n{quiet_out}")
    check("a module that closes its standard output passes repeatable",
          closed_rc == 0 and ("passed", "repeatable") in verdicts(closed_out),
          f"exit {closed_rc}\n{closed_out}\n{closed_err}")
elif case == "tail":
    ended = "exit 3" if windows else "signal 6"
    rc, out, err = finish(start("validate", module("prints_then_aborts"), "--only", "repeatable"))
    line = next((l for l in out.splitlines() if l.startswith("FAILED  repeatable")), "")
    check("a module that aborts: the failure shows the last it printed, and only that",
          rc == 1 and "the module's process ended before the check did: " + ended in line and
          "block 4999 / giving up at block 5000" in line and "block 0 " not in line and
          len(line) < 1400, f"exit {rc}\n{out}\n{err}")
else:
    sys.exit(f"unknown case {case}")
sys.exit(1 if failed else 0)
