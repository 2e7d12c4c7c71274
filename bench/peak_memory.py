#!/usr/bin/python3
"""Peak resident memory of real module-host renders: a minute and an hour long, the page of a
note held a minute and an hour, Gain fed ten minutes and an hour through a pipe, and two
minutes of a module with 1, 64 and 1000 outputs.

usage: peak_memory.py HOST MODULE WORK_DIR [FAKES_DIR]

Each render of MODULE is a note every second (velocity 100, released after half a second) as an
event script, written with WAV, CSV, log and plot, as a user would. The figure is the ratio of
the hour's peak to the minute's: at most 1.1 when memory does not grow with the length.

With FAKES_DIR (the build's fakes/), the modules many_outputs_N there render two minutes of N
triangle waves with --html and --plot: the page and the plot share one budget among the
outputs, so the peak and the page stay near what one output needs (goal: 1000 outputs under
64 MB). Prints one line per render with its peak, time and file sizes; exits 1 when a goal is
missed.
"""
import os
import subprocess
import sys
import time

MB = 2**20


def script(path, seconds):
    with open(path, "w") as f:
        for s in range(seconds):
            f.write(f"{s}s 90 3C 64\n{s}.5s 80 3C 00\n")


def peak_kib(command):
    """Runs `command` and answers its peak resident set size in KiB (Linux: ru_maxrss) and its
    wall time in seconds."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        sys.exit(f"{' '.join(command)} failed: {process.stderr.read().decode()}")
    return usage.ru_maxrss, time.monotonic() - start


def lengths(host, module, work):
    peaks = {}
    for name, seconds in (("minute", 60), ("hour", 3600)):
        events = os.path.join(work, f"{name}.txt")
        script(events, seconds)
        out = os.path.join(work, name)
        peaks[name], _ = peak_kib([host, "render", module, events, "-o", out + ".wav", "--csv",
                                   out + ".csv", "--log", out + ".log", "--plot", out + ".svg"])
        sizes = sum(os.path.getsize(out + ext) for ext in (".wav", ".csv", ".log", ".svg"))
        print(f"{name:6} render: peak {peaks[name] / 1024:.1f} MB, files {sizes / MB:.0f} MB")
        for ext in (".wav", ".csv", ".log", ".svg"):
            os.remove(out + ext)
    ratio = peaks["hour"] / peaks["minute"]
    print(f"peak memory, hour / minute: {ratio:.3f} (goal at most 1.1; the hour under 64 MB)")
    return ratio <= 1.1 and peaks["hour"] < 64 * 1024


def page_lengths(host, module, work):
    """The render page (--html) of one note held a minute and held an hour: the page carries the
    samples in stretches as the render goes and keeps one stretch and the envelope's finest
    level, so its peak must not grow with the length (goal: the hour at most 1.1 times the
    minute)."""
    peaks = {}
    for name, seconds in (("minute", 60), ("hour", 3600)):
        events = os.path.join(work, f"held-{name}.txt")
        with open(events, "w") as f:
            f.write(f"0 90 3C 64\n{seconds}s 80 3C 00\n")
        out = os.path.join(work, f"held-{name}")
        peaks[name], took = peak_kib([host, "render", module, events, "-o", out + ".wav",
                                      "--html", out + ".html"])
        print(f"page of a note held a {name}: peak {peaks[name] / 1024:.1f} MB, {took:.1f} s, "
              f"page {os.path.getsize(out + '.html') / MB:.2f} MB")
        for ext in (".wav", ".html"):
            os.remove(out + ext)
    ratio = peaks["hour"] / peaks["minute"]
    print(f"page's peak memory, hour / minute: {ratio:.3f} (goal at most 1.1)")
    return ratio <= 1.1


def pipe_lengths(host, module, work):
    """Gain fed ten minutes and an hour of a 44.1 kHz 16-bit tone (53 and 318 MB) through a pipe
    from sox, as `--input Signal=<(sox ...)`: the host reads a pipe whole before the render, past
    16 MiB into an unnamed temporary file, so its peak must not grow with the length (goal: the
    hour at most 1.1 times ten minutes)."""
    gain = os.path.join(os.path.dirname(module), "Gain" + os.path.splitext(module)[1])
    peaks = {}
    for name, seconds in (("ten minutes", 600), ("an hour", 3600)):
        out = os.path.join(work, "piped.wav")
        peaks[name], took = peak_kib(
            ["bash", "-c", f"exec '{host}' render '{gain}' --input Control=1 --input Signal=<(sox "
             f"-n -r 44100 -b 16 -c 1 -t wav - synth {seconds} sine 440 2>/dev/null) -o '{out}'"])
        print(f"Gain fed {name} through a pipe: peak {peaks[name] / 1024:.1f} MB, {took:.1f} s")
        os.remove(out)
    ratio = peaks["an hour"] / peaks["ten minutes"]
    print(f"piped input's peak memory, hour / ten minutes: {ratio:.3f} (goal at most 1.1)")
    return ratio <= 1.1


def outputs(host, fakes, work):
    """Two minutes of 1, 64 and 1000 outputs with --html and --plot. The WAV of 1000 outputs
    is 21 GB; each WAV is removed once measured."""
    ext = ".dll" if host.endswith(".exe") else ".so"
    peaks = {}
    for count in (1, 64, 1000):
        out = os.path.join(work, f"outputs-{count}")
        peaks[count], seconds = peak_kib(
            [host, "render", os.path.join(fakes, f"many_outputs_{count}{ext}"), "-o",
             out + ".wav", "--tail", "120", "--html", out + ".html", "--plot", out + ".svg"])
        page, plot = os.path.getsize(out + ".html"), os.path.getsize(out + ".svg")
        print(f"{count:4} outputs, 2 minutes: peak {peaks[count] / 1024:.1f} MB, {seconds:.1f} s, "
              f"page {page / MB:.1f} MB, plot {plot / MB:.2f} MB")
        for suffix in (".wav", ".html", ".svg"):
            os.remove(out + suffix)
    print("peak memory of 1000 outputs (goal under 64 MB): "
          f"{peaks[1000] / 1024:.1f} MB, {peaks[1000] / peaks[1]:.2f} times one output's")
    return peaks[1000] < 64 * 1024


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    host, module, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    ok = lengths(host, module, work)
    ok = page_lengths(host, module, work) and ok
    ok = pipe_lengths(host, module, work) and ok
    if len(sys.argv) == 5:
        ok = outputs(host, sys.argv[4], work) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
