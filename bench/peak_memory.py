#!/usr/bin/python3
"""Peak resident memory of real module-host renders, a minute long and an hour long.

usage: peak_memory.py HOST MODULE WORK_DIR

Each render is a note every second (velocity 100, released after half a second) as an event
script, written with WAV, CSV, log and plot, as a user would. The figure is the ratio of the
hour's peak to the minute's: at most 1.1 when memory does not grow with the length. Prints
one line per render and the ratio; exits 1 when the ratio passes 1.1 or the hour passes 64 MB.
"""
import os
import subprocess
import sys


def script(path, seconds):
    with open(path, "w") as f:
        for s in range(seconds):
            f.write(f"{s}s 90 3C 64\n{s}.5s 80 3C 00\n")


def peak_kib(command):
    """Runs `command` and answers its peak resident set size in KiB (Linux: ru_maxrss)."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        sys.exit(f"{' '.join(command)} failed: {process.stderr.read().decode()}")
    return usage.ru_maxrss


def main():
    host, module, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    peaks = {}
    for name, seconds in (("minute", 60), ("hour", 3600)):
        events = os.path.join(work, f"{name}.txt")
        script(events, seconds)
        out = os.path.join(work, name)
        peaks[name] = peak_kib([host, "render", module, events, "-o", out + ".wav", "--csv",
                                out + ".csv", "--log", out + ".log", "--plot", out + ".svg"])
        sizes = sum(os.path.getsize(out + ext) for ext in (".wav", ".csv", ".log", ".svg"))
        print(f"{name:6} render: peak {peaks[name] / 1024:.1f} MB, files {sizes / 2**20:.0f} MB")
        for ext in (".wav", ".csv", ".log", ".svg"):
            os.remove(out + ext)
    ratio = peaks["hour"] / peaks["minute"]
    print(f"peak memory, hour / minute: {ratio:.3f} (goal at most 1.1; the hour under 64 MB)")
    return 0 if ratio <= 1.1 and peaks["hour"] < 64 * 1024 else 1


if __name__ == "__main__":
    sys.exit(main())
