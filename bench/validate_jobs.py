#!/usr/bin/python3
"""Wall time of `module-host validate MODULE --level 3` with its checks' child processes one at a
time (--jobs 1) and as many at once as the machine has cores (the default), one run of each, one
after the other; and the peak resident memory of the largest process of each run.

usage: validate_jobs.py HOST MODULE [MODULE...]

Prints one line per module: both times, their ratio (goal: at most 0.5) and both peaks. Exits 1
when a ratio misses the goal, or when the two runs do not give the same report (JSON, times
left out).
"""
import json
import os
import subprocess
import sys
import tempfile
import time


def validate(host, module, jobs):
    args = [host, "validate", module, "--level", "3", "--json"] + jobs
    with tempfile.TemporaryFile() as out:
        started = time.monotonic()
        process = subprocess.Popen(args, stdout=out)
        # Reaped here, for its rusage: the peak of the validator or of its largest child.
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.monotonic() - started
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        report = json.loads(out.read())
    for check in report["checks"]:
        del check["seconds"]
    return seconds, usage.ru_maxrss / 1024, report


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    host, modules = sys.argv[1], sys.argv[2:]
    failed = False
    for module in modules:
        serial, serial_peak, serial_report = validate(host, module, ["--jobs", "1"])
        parallel, parallel_peak, parallel_report = validate(host, module, [])
        ratio = parallel / serial
        same = serial_report == parallel_report
        ok = ratio <= 0.5 and same
        failed |= not ok
        print(f"{'ok  ' if ok else 'MISS'} {os.path.basename(module)} level 3: --jobs 1 "
              f"{serial:.2f} s, default jobs ({os.cpu_count()} cores) {parallel:.2f} s, ratio "
              f"{ratio:.2f} (goal <= 0.5); largest process {serial_peak:.0f} MB and "
              f"{parallel_peak:.0f} MB; {'same report' if same else 'REPORTS DIFFER'}")
    sys.exit(1 if failed else 0)


main()
