#!/usr/bin/python3
"""The WAVs of module-host's command line, read back by the tools people use: the channel that
--input FILE.wav:N feeds (and the note naming those left out), an input WAV without samples, and
the integer WAVs of --bits 16|24|32, each read by python3-soundfile (libsndfile), soxi and
sndfile-info and compared sample by sample with the float render rounded to nearest (ties to
even) and clipped.

Usage: wav_cli_test.py HOST FAKES_DIR WORK_DIR [EMULATOR...]
  HOST       the module-host executable (Gain is built beside it)
  FAKES_DIR  folder of the fake libraries      WORK_DIR   a scratch folder
  EMULATOR   a command to run HOST under (wine)
Prints one line per check and a last line 'N passed, N failed'.
"""
import os
import shutil
import struct
import subprocess
import sys

import numpy as np
import soundfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "support"))
from checks import check, finish  # noqa: E402

host, fakes, work = sys.argv[1:4]
emulator = sys.argv[4:]
windows = host.endswith(".exe")
ext = ".dll" if windows else ".so"
gain = os.path.join(os.path.dirname(host), "Gain" + ext)
if os.path.isdir(work):
    shutil.rmtree(work)
os.makedirs(work)


def run(*args):
    result = subprocess.run(emulator + [host] + list(args), capture_output=True, text=True,
                            errors="replace")
    return result.returncode, result.stdout, result.stderr.replace("\r", "")


def float_wav(name, channels, rate=44100):
    """A 32-bit float WAV at WORK_DIR/name; `channels` are lists of floats, one per channel."""
    body = b"".join(struct.pack("<f", v) for frame in zip(*channels) for v in frame)
    count = len(channels)
    fmt = struct.pack("<HHIIHH", 3, count, rate, rate * 4 * count, 4 * count, 32)
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + \
        struct.pack("<I", len(body)) + body
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)
    return path


def render_gain(source, out, *args):
    """Gain at its defaults (Control 1, Gain 1) plays Signal through bit for bit."""
    return run("render", gain, "--input", "Signal=" + source, "-o", out, *args)


# --input FILE.wav plays channel 1 and names the channels left out; FILE.wav:N plays channel N
# (from 1). The suffix is a channel only when no file has the whole name.
CHANNELS = [[0.125 * (k + 1) + c for k in range(8)] for c in (0.0, 0.01, 0.02)]
three = float_wav("three.wav", CHANNELS)
two = float_wav("two.wav", CHANNELS[:2])
mono = float_wav("mono.wav", CHANNELS[:1])
cases = [
    ("FILE.wav plays channel 1 and names the rest", three, 0, 0,
     f"--input Signal: {three} has 3 channels: Signal takes channel 1, channels 2 and 3 "
     f"are left out (choose one with Signal={three}:N, N from 1 to 3)"),
    ("FILE.wav of two channels names channel 2", two, 0, 0,
     f"{two} has 2 channels: Signal takes channel 1, channel 2 is left out (choose one with "
     f"Signal={two}:2)"),
    ("FILE.wav:2 plays channel 2, without a note", three + ":2", 0, 1, None),
    ("FILE.wav:3 plays channel 3", three + ":3", 0, 2, None),
    ("FILE.wav:1 plays channel 1, without a note", three + ":1", 0, 0, None),
    ("a mono file, without a note", mono, 0, 0, None),
    ("a channel past the file's", three + ":4", 2, None,
     f"--input Signal: {three} has 3 channels, so there is no channel 4 "
     f"(Signal={three}:N takes N from 1 to 3)"),
    ("a channel past a mono file's", mono + ":2", 2, None,
     f"{mono} has 1 channel, so there is no channel 2 (Signal={mono} plays its one channel)"),
    ("a channel of many digits", three + ":123456789012345678901", 2, None,
     "so there is no channel 123456789012345678901"),
    ("channel 0", three + ":0", 2, None, f"channels count from 1: {three}:1 is the first"),
    ("a colon with no digits is part of the name", three + ":", 3, None, "cannot read"),
]
if windows:
    # Under wine Z: is the root: a drive letter's colon is part of the path, a suffix is not.
    drive = "Z:" + three.replace("/", "\\")
    cases += [("a drive-letter path plays channel 1", drive, 0, 0, f"{drive} has 3 channels"),
              ("a drive-letter path with :3", drive + ":3", 0, 2, None)]
else:
    # Names that hold colons themselves (Windows allows none).
    colon_name = float_wav("take:2.wav", CHANNELS)
    whole = float_wav("whole.wav:2", CHANNELS[2:])
    shadowing = float_wav("shadow.wav:2", CHANNELS[2:])
    shutil.copy(three, os.path.join(work, "shadow.wav"))
    cases += [("a colon inside a name", colon_name, 0, 0, f"{colon_name} has 3 channels"),
              ("a colon inside a name, then :2", colon_name + ":2", 0, 1, None),
              ("a file whose whole name ends in :2 is that file", whole, 0, 0, None),
              ("both FILE.wav:2 and FILE.wav exist: the whole name wins, with a warning",
               shadowing, 0, 0, f"both {shadowing} and {shadowing[:-2]} exist: {shadowing} is "
               "read as a file of that name")]
out = os.path.join(work, "out.wav")
for name, source, code, channel, text in cases:
    rc, _, err = render_gain(source, out)
    seen = ""
    if rc == 0:
        samples, _ = soundfile.read(out, dtype="float32")
        expected = CHANNELS[channel] if "whole name" not in name else CHANNELS[2]
        seen = list(samples[:8]) == [np.float32(v) for v in expected]
    ok = rc == code and (seen if code == 0 else True) and \
        (("left out" not in err and "warning" not in err) if text is None else text in err)
    check(f"--input {name}", ok, f"exit {rc}, samples as expected: {seen}, stderr {err!r}")

# An output that is the file an input names with :N is refused as the file itself is.
rc, _, err = render_gain(three + ":2", three)
check("-o the file that --input FILE.wav:2 reads", rc == 2 and "is the same file as --input "
      "Signal" in err and os.path.getsize(three) > 100, f"exit {rc} {err}")

# A data chunk of 0 samples: a warning, and the input is 0.
empty = float_wav("empty.wav", [[]])
rc, _, err = render_gain(empty, out)
check("an input WAV without samples warns", rc == 0 and f"--input Signal: {empty} holds "
      "no samples (its data chunk declares none): Signal is 0 throughout the render" in err,
      f"exit {rc} {err}")

# Without --sample-rate the render runs at its --input files' rate, and --length counts in it;
# files at two rates are refused, naming both.
fast = os.path.join(work, "fast.wav")
slow = os.path.join(work, "slow.wav")
for path, rate in ((fast, 48000), (slow, 8000)):
    subprocess.run(["sox", "-n", "-r", str(rate), "-c", "1", "-e", "float", "-b", "32", path,
                    "synth", "0.5", "sine", "440"], check=True)
rc, _, err = render_gain(fast, out, "--length", "0.25s")
got, got_rate = (soundfile.read(out, dtype="float32") if rc == 0 else ([], 0))
check("an input at 48 kHz renders at 48 kHz, --length in its seconds",
      rc == 0 and got_rate == 48000 and len(got) == 12000, f"exit {rc} {got_rate} {len(got)} {err}")
rc, _, err = run("render", gain, "--input", "Signal=" + fast, "--input", "Control=" + slow,
                 "-o", out)
check("inputs at two rates are refused, naming both", rc == 3 and f"--input Control: {slow} is at "
      f"8000 Hz, the render at {fast}'s 48000 Hz (the first input file sets the rate)" in err,
      f"exit {rc} {err}")

# A file the reader refuses: its message names the path once, after the pin.
adpcm = os.path.join(work, "adpcm.wav")
subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", "-e", "ima-adpcm", adpcm, "trim", "0",
                "0.1"], check=True)
rc, _, err = render_gain(adpcm, out)
check("a refused input names its path once", rc == 3 and err.count(adpcm) == 1 and
      f"--input Signal: {adpcm}: IMA ADPCM (format 0x11) is not read" in err, f"exit {rc} {err}")

# --bits: every sample is the float render's, times 2^(bits - 1), rounded to nearest with ties to
# even, clipped to the integers; a NaN is 0. The ties of each width are exact floats.
TIES = [(k + 0.5) * 2.0 ** (1 - bits) for bits in (16, 24, 32) for k in range(-3, 3)]
EDGES = [1.0, -1.0, 1.5, -1.5, 1 - 2.0 ** -16, 1 - 2.0 ** -24, 1 - 3 * 2.0 ** -16, 0.3,
         float("inf"), -float("inf"), float("nan")]
signal = float_wav("ties.wav", [TIES + EDGES])
SUBTYPE = {16: "PCM_16", 24: "PCM_24", 32: "PCM_32"}


def expected_integers(reference, bits):
    top = 2.0 ** (bits - 1)
    scaled = np.nan_to_num(reference.astype(np.float64) * top, nan=0.0, posinf=top, neginf=-top)
    return np.clip(np.rint(scaled), -top, top - 1).astype(np.int64)


def tool_complaints(path):
    """sndfile-info's lines of complaint ("***"), but the one it makes of its own files when
    the data is odd in size (the pad byte after it is what RIFF asks for)."""
    text = subprocess.run(["sndfile-info", path], capture_output=True, text=True).stdout
    return [line for line in text.splitlines() if line.startswith("***") and
            "should be an even number of bytes" not in line]


def soxi(path):
    return [subprocess.run(["soxi", flag, path], capture_output=True, text=True).stdout.strip()
            for flag in ("-c", "-b", "-e", "-s")]


one_output = os.path.join(fakes, "many_outputs_1" + ext)  # a triangle from -1 to 1
for name, library, args, names, tag in (
        ("ties and edges through Gain", gain, ["--input", "Signal=" + signal, "--length", "65"],
         ["Out"], None),
        ("a triangle reaching 1", one_output, ["--length", "1001"], ["Out 1"], None),
        ("two outputs", os.path.join(fakes, "two_outputs" + ext), ["--length", "100"],
         ["Left", "Right"], None),
        ("64 outputs", os.path.join(fakes, "many_outputs_64" + ext), ["--length", "301"],
         [f"Out {k}" for k in range(1, 65)], 0xFFFE),
        ("RF64 past --wav-limit", one_output, ["--length", "1001", "--wav-limit", "64"],
         ["Out 1"], None)):
    reference = os.path.join(work, "reference.wav")
    rc, _, err = run("render", library, *args, "-o", reference)
    if rc != 0:
        check(f"--bits: {name}: the float render", False, err)
        continue
    ref, rate = soundfile.read(reference, dtype="float32", always_2d=True)
    check(f"the float render of {name}: sndfile-info reads it without a complaint",
          not tool_complaints(reference), tool_complaints(reference))
    for bits in (16, 24, 32):
        path = os.path.join(work, f"bits{bits}.wav")
        rc, _, err = run("render", library, *args, "-o", path, "--bits", str(bits))
        if rc != 0:
            check(f"--bits {bits}: {name}", False, f"exit {rc} {err}")
            continue
        info = soundfile.info(path)
        got, _ = soundfile.read(path, dtype="int32", always_2d=True)
        want = expected_integers(ref, bits)
        same = got.shape == want.shape and np.array_equal(got.astype(np.int64) >> (32 - bits), want)
        head = open(path, "rb").read(128)
        fmt_at = head.index(b"fmt ") + 8
        format_tag = struct.unpack_from("<H", head, fmt_at)[0]
        plain = bits == 16 and len(names) <= 2
        rf64 = "--wav-limit" in args
        # A fact chunk in extensible RIFF files (libsndfile asks for one), none in RF64.
        layout = format_tag == (1 if plain else 0xFFFE) and \
            (b"fact" in head) == (not plain and not rf64) and \
            head[:4] == (b"RF64" if rf64 else b"RIFF")
        clips = {}
        top = 2.0 ** (bits - 1)
        for c, output in enumerate(names):
            scaled = ref[:, c].astype(np.float64) * top
            clips[output] = int(np.sum(~np.isnan(scaled) & ((np.rint(scaled) >= top) |
                                                             (np.rint(scaled) < -top))))
        reported = all((f"warning: {o}: {n} sample{'s' if n != 1 else ''} clipped to [-1, 1) in "
                        f"the {bits}-bit integer WAV {path}" in err) == (n > 0)
                       for o, n in clips.items())
        nans = int(np.isnan(ref).sum())
        reported &= (f"warning: {names[0]}: 1 NaN sample written as 0" in err) == (nans == 1)
        tools = soxi(path) == [str(len(names)), str(bits), "Signed Integer PCM", str(len(ref))]
        complaints = tool_complaints(path)
        check(f"--bits {bits}: {name}: samples, header, tools, clip report",
              same and info.subtype == SUBTYPE[bits] and info.samplerate == rate and layout and
              reported and tools and not complaints,
              f"samples {same}, subtype {info.subtype}, format tag {format_tag:#x}, layout "
              f"{layout}, clips {clips} reported {reported} in {err!r}, soxi {soxi(path)}, "
              f"sndfile-info {complaints}")

# --bits float is the default's file, byte for byte; anything else is a usage error.
floats = os.path.join(work, "float.wav")
run("render", one_output, "--length", "100", "-o", out)
rc, _, err = run("render", one_output, "--length", "100", "-o", floats, "--bits", "float")
check("--bits float writes what the default writes", rc == 0 and
      open(out, "rb").read() == open(floats, "rb").read(), err)
for value in ("8", "16.0", "", "FLOAT"):
    rc, _, err = run("render", one_output, "--length", "100", "-o", out, "--bits", value)
    check(f"--bits {value!r} is refused", rc == 2 and
          f"--bits expects 16, 24, 32 or float, not '{value}'" in err, f"exit {rc} {err}")

finish()
