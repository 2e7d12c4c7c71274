#!/usr/bin/python3
"""The audible chain, end to end: Quenvar renders a MIDI file into a control WAV, sox makes a
tone, and Gain multiplies the tone by the control. Every output sample is checked against the
product computed here with numpy from the WAV files as this script reads them (its own reader,
not the host's), for several sample formats, constant inputs, the Gain and Invert pins, and
inputs that end before the render does.

Usage: check_chain.py MODULE_HOST QUENVAR_LIB GAIN_LIB MIDI_FILE WORK_DIR [EMULATOR...]
"""
import os
import struct
import subprocess
import sys

import numpy as np

host, quenvar, gain, midi, work = sys.argv[1:6]
emulator = sys.argv[6:]
os.makedirs(work, exist_ok=True)
failures = []


def run(*args):
    done = subprocess.run([*emulator, host, *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"module-host {' '.join(args)} failed ({done.returncode}):\n"
                         f"{done.stdout}{done.stderr}")
    return done.stdout


def sox(*args):
    subprocess.run(["sox", *args], check=True)


def read_wav(path):
    """(rate, first channel as float32, the samples' raw scaling) from a RIFF WAV file."""
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            code, channels, rate = struct.unpack_from("<HHI", body)
            bits = struct.unpack_from("<H", body, 14)[0]
            if code == 0xFFFE:
                code = struct.unpack_from("<H", body, 24)[0]
            fmt = (code, channels, rate, bits)
        elif tag == b"data":
            code, channels, rate, bits = fmt
            width = bits // 8
            raw = np.frombuffer(body, dtype=np.uint8).reshape(-1, channels * width)[:, :width]
            if code == 3:
                return rate, raw.copy().view("<f4").reshape(-1)
            # Integer PCM: sign-extend to 32 bits, then the one rounding to float32 and an exact
            # power-of-two scale to [-1, 1).
            padded = np.zeros((raw.shape[0], 4), dtype=np.uint8)
            padded[:, 4 - width:] = raw
            ints = padded.view("<i4").reshape(-1)
            return rate, ints.astype(np.float32) * np.float32(2.0 ** -31)
        pos += 8 + size + (size & 1)
    raise SystemExit(f"{path}: no data chunk")


def expect_equal(name, got, want):
    if got.shape != want.shape:
        failures.append(f"{name}: {got.shape[0]} samples, expected {want.shape[0]}")
        return
    bad = np.nonzero(got.view(np.uint32) != want.view(np.uint32))[0]
    if bad.size:
        i = bad[0]
        failures.append(f"{name}: {bad.size} samples differ, first at {i}: {got[i]!r} "
                        f"vs {want[i]!r}")
    else:
        print(f"ok    {name}: {got.shape[0]} samples bit for bit")


def padded(samples, length):
    out = np.zeros(length, dtype=np.float32)
    out[:min(length, samples.size)] = samples[:length]
    return out


# 1. Quenvar: the MIDI file into a control signal.
control_path = os.path.join(work, "control.wav")
run("render", quenvar, midi, "-o", control_path)
rate, control = read_wav(control_path)

# 2. Tones of 1.5 s (shorter than the control) in every sample format the host reads.
tones = {}
for label, fmt in [("16-bit", ["-b", "16"]), ("24-bit", ["-b", "24"]), ("32-bit", ["-b", "32"]),
                   ("float", ["-b", "32", "-e", "floating-point"])]:
    path = os.path.join(work, f"tone-{label}.wav")
    sox("-n", "-r", str(rate), *fmt, path, "synth", "1.5", "sine", "440", "gain", "-3")
    tones[label] = (path, read_wav(path)[1])

# 3. Gain: tone × control, and its variants.
cases = []
for label, (path, tone) in tones.items():
    cases.append((f"{label} tone × control", ["--input", f"Signal={path}",
                                              "--input", f"Control={control_path}"],
                  lambda n, t=tone: padded(t, n) * padded(control, n)))
path16, tone16 = tones["16-bit"]
gain_value = np.float32(-2.5)
cases += [
    # Neither factor a power of two, so the order of the two roundings shows.
    ("tone × control × gain 0.3, inverted",
     ["--input", f"Signal={path16}", "--input", f"Control={control_path}", "--set", "Gain=0.3",
      "--set", "Invert=true"],
     lambda n: -((padded(tone16, n) * padded(control, n)) * np.float32(0.3))),
    ("tone × constant 0.7 × gain -2.5",
     ["--input", f"Signal={path16}", "--input", "Control=0.7", "--set", "Gain=-2.5"],
     lambda n: (padded(tone16, n) * np.float32(0.7)) * gain_value),
    ("tone alone, Control at its default 1",
     ["--input", f"Signal={path16}"],
     lambda n: padded(tone16, n) * np.float32(1.0)),
    ("constants only, inverted 0 gives -0",
     ["--input", "Signal=0", "--input", "Control=0.5", "--set", "Invert=1", "--tail", "0.1"],
     lambda n: -(np.zeros(n, dtype=np.float32) * np.float32(0.5))),
]
for name, args, expected in cases:
    out_path = os.path.join(work, "out.wav")
    run("render", gain, *args, "-o", out_path)
    out_rate, out = read_wav(out_path)
    if out_rate != rate:
        failures.append(f"{name}: output at {out_rate} Hz")
        continue
    want = expected(out.size).astype(np.float32)
    expect_equal(name, out, want)
    if out.size <= control.size and "Control=" + control_path in args:
        failures.append(f"{name}: the render stops before the control's end")

for failure in failures:
    print("FAIL  " + failure)
sys.exit(1 if failures else 0)
