#!/usr/bin/python3
"""A validator that is killed takes its children with it: `validate` runs a module that hangs in
its checks (hangs_with_child, under a name of this run's own: it forks first, so the checks'
children have children of their own), the test waits until the checks' children run, kills the validator by each of SIGINT, SIGTERM, SIGHUP and SIGKILL, and requires
that within a bounded wait no process of the run is left: none whose command line holds the
module's name, and (native build) none in the validator's session, which holds anything the
children started too. A validator ended by a signal it handles must still end by that signal.

Usage: validate_children_test.py HOST FAKES_DIR WORK_DIR [EMULATOR...]
  HOST       the module-host executable        FAKES_DIR  folder of the fake libraries
  WORK_DIR   a scratch folder                  EMULATOR   a command to run HOST under (wine)
Under wine (the Windows build) the signals go to the wine process of the validator, its exit
status is not looked at, and only the command lines are (wine's own server may start in the
session).
"""
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "support"))
from checks import check, finish  # noqa: E402

host, fakes, work = sys.argv[1:4]
emulator = sys.argv[4:]
windows = host.endswith(".exe")
ext = ".dll" if windows else ".so"
os.makedirs(work, exist_ok=True)


def processes():
    """{pid: (session, command line)} of every process that can be read."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                line = f.read().replace(b"\0", b" ").decode(errors="replace")
            found[pid] = (os.getsid(pid), line)
        except OSError:  # ended meanwhile, or not ours to read
            continue
    return found


def of_run(name, validator):
    """The processes of the run: the module's name in the command line, or (native) the
    validator's session, itself aside."""
    return {pid: line for pid, (session, line) in processes().items()
            if pid != validator and pid != os.getpid() and
            (name in line or (not windows and session == validator))}


def children(name):
    return [pid for pid, line in of_run(name, -1).items() if " --child " in line]


def wait_for(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL):
    label = sig.name
    # A name no other process holds: the copy of the hanging module for this case alone.
    name = f"hangs-{label}-{os.getpid()}{ext}"
    library = os.path.join(work, name)
    shutil.copy(os.path.join(fakes, "hangs_with_child" + ext), library)
    # A session of its own, so that what it leaves can be found by session; its output to a
    # file, so that nothing the run leaves holds a pipe of this test's open.
    log = open(os.path.join(work, f"{label}.log"), "w+")
    validator = subprocess.Popen(emulator + [host, "validate", library, "--level", "1", "--jobs",
                                             "4"], stdout=log, stderr=subprocess.STDOUT,
                                 start_new_session=True, cwd=work)
    # Started, and at least two checks in children of their own, some hanging by now.
    running = wait_for(lambda: len(children(name)) >= 2 and children(name), 120)
    check(f"{label}: the checks run in children", running, f"{of_run(name, validator.pid)}")
    time.sleep(1.0)
    validator.send_signal(sig)
    try:
        code = validator.wait(timeout=30)
    except subprocess.TimeoutExpired:
        validator.kill()
        code = validator.wait()
        check(f"{label}: the validator ends", False, "still running 30 s after the signal")
    if not windows:
        check(f"{label}: the validator ends by that signal", code == -sig, f"exit {code}")
    wait_for(lambda: not of_run(name, validator.pid), 10)
    left = of_run(name, validator.pid)
    check(f"{label}: no process of the run is left 10 s later", not left, f"left: {left}")
    # Whatever this run left is ended here, by its number, not to burden the next case.
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    log.seek(0)
    printed = log.read()
    log.close()
    if printed.strip():
        print(f"        (the validator printed: {printed.strip()[:300]})")

finish()
