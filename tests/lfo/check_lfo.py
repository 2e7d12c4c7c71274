#!/usr/bin/python3
"""Lfo rendered by module-host against the formula computed here with numpy, apart from the
module: the phase starts at 0 and advances by Frequency / rate per sample in double precision,
wrapped into [0, 1) by one subtraction; Out = Amplitude × shape(phase), rounded once to a
32-bit float. Frequency and Amplitude are the 32-bit floats --set sends.

Tolerances: triangle, saw and square are the same few double operations in the same order as
the formula states them, then one rounding, so they must match to the bit. The sine is
numpy's sin(2 pi phase) in double, and the module's must lie within 2e-7 of it (half a unit
in the last place of a float near 1 is 6e-8: the limit leaves room for the rounding to float
and a routine of the module's own in place of the C library's).

Also: at Amplitude 0 and at Frequency 0 the output holds its value, and the request log shows
Out reported Static and then a sleep request.

Usage: check_lfo.py HOST LFO_LIB WORK_DIR [EMULATOR...]
Prints one line per check and a last line 'N passed, N failed'.
"""
import os
import struct
import subprocess
import sys

import numpy as np

# The verdict lines every test script prints, from tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                "support"))
from checks import check, finish  # noqa: E402

host, lfo, work = sys.argv[1:4]
emulator = sys.argv[4:]
os.makedirs(work, exist_ok=True)


def render(name, *args):
    """Out as float32 samples and the request log's lines, from a render of the library."""
    out, log = os.path.join(work, name + ".wav"), os.path.join(work, name + ".log")
    done = subprocess.run([*emulator, host, "render", lfo, "-o", out, "--log", log, *args],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"module-host render {' '.join(args)} failed ({done.returncode}):\n"
                         f"{done.stdout}{done.stderr}")
    return read_float_wav(out), open(log).read().replace("\r", "").splitlines()


def read_float_wav(path):
    """The one channel of a 32-bit float WAV file, walked chunk by chunk."""
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    pos = 12
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if tag == b"fmt ":
            code, channels = struct.unpack_from("<HH", data, pos + 8)
            assert code == 3 and channels == 1, (path, code, channels)
        elif tag == b"data":
            return np.frombuffer(data[pos + 8:pos + 8 + size], dtype="<f4")
        pos += 8 + size + (size & 1)
    raise SystemExit(f"{path}: no data chunk")


def phases(frequency, rate, count):
    """The phase of each sample: a sequential sum in double, as the formula states it."""
    step = float(np.float32(frequency)) / float(np.float32(rate))
    step = min(step, 0.5)
    out = np.empty(count)
    phase = 0.0
    for i in range(count):
        out[i] = phase
        phase += step
        if phase >= 1.0:
            phase -= 1.0
    return out


def shape(kind, phi):
    if kind == 0:
        return np.sin(2.0 * np.pi * phi)
    if kind == 1:
        return np.where(phi < 0.25, 4.0 * phi, np.where(phi < 0.75, 2.0 - 4.0 * phi, 4.0 * phi - 4.0))
    if kind == 2:
        return 2.0 * phi - 1.0
    return np.where(phi < 0.5, 1.0, -1.0)


NAMES = ["sine", "triangle", "saw", "square"]
worst_sine = 0.0
# (frequency, amplitude, rate, block size): the defaults, a fast one at 44.1 kHz that covers
# the cycle densely, another rate and block size, and a frequency the phase steps through in
# steps that are not short binary fractions.
for frequency, amplitude, rate, block in ((1, 1, 44100, 1024), (97.3, 0.8, 44100, 1024),
                                          (100, 0.25, 48000, 17), (0.05, 1, 44100, 333)):
    for kind in range(4):
        what = f"{NAMES[kind]} at {frequency} Hz, amplitude {amplitude}, {rate} Hz, blocks of {block}"
        got, log = render(f"{NAMES[kind]}-{frequency}-{rate}", "--set", f"Shape={kind}",
                          "--set", f"Frequency={frequency}", "--set", f"Amplitude={amplitude}",
                          "--sample-rate", str(rate), "--block-size", str(block), "--tail", "1.5")
        count = len(got)
        if count != int(1.5 * rate):
            check(what, False, f"{count} samples, not {int(1.5 * rate)}")
            continue
        want = float(np.float32(amplitude)) * shape(kind, phases(frequency, rate, count))
        if kind == 0:
            error = np.abs(got.astype(np.float64) - want)
            worst_sine = max(worst_sine, float(error.max()))
            at = int(error.argmax())
            check(what + ": within 2e-7 of numpy's sine", error.max() <= 2e-7,
                  f"sample {at}: {got[at]!r} against {want[at]!r}")
        else:
            want32 = want.astype(np.float32)
            differ = np.flatnonzero(got.view(np.uint32) != want32.view(np.uint32))
            check(what + ": bit for bit", differ.size == 0,
                  f"{differ.size} samples differ, first {differ[:1]}: "
                  f"{got[differ[:1]]} against {want32[differ[:1]]}")
        check(what + ": never rests", not any("Static" in line for line in log),
              "\n".join(log))
print(f"        the sine's largest distance from numpy's: {worst_sine:.3g}")


def rests(log):
    """True when Out's last report is Static and a sleep request follows it."""
    reports = [i for i, line in enumerate(log) if "SendPinState" in line]
    sleeps = [i for i, line in enumerate(log) if "RequestSleep" in line]
    return bool(reports) and "state=Static" in log[reports[-1]] and any(
        s > reports[-1] for s in sleeps)


# Held values: Amplitude 0 gives 0; Frequency 0 holds the shape at phase 0 (times 0.5).
for what, sets, held in (("Amplitude 0", ["Amplitude=0"], [0.0, 0.0, 0.0, 0.0]),
                         ("Frequency 0", ["Frequency=0", "Amplitude=0.5"], [0.0, 0.0, -0.5, 0.5])):
    for kind in range(4):
        args = [a for s in sets + [f"Shape={kind}"] for a in ("--set", s)]
        got, log = render(f"rest-{what.split()[0]}-{kind}", *args, "--tail", "0.5")
        check(f"{what}, {NAMES[kind]}: holds {held[kind]}", bool(np.all(got == held[kind])),
              f"values {np.unique(got)[:5]}")
        check(f"{what}, {NAMES[kind]}: Static, then RequestSleep", rests(log), "\n".join(log))

finish()
