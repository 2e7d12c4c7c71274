#!/usr/bin/python3
"""module-host's numbers, pins and messages, as a user meets them: one decimal syntax for every
option, --set value and script word (durations with s or ms), Choice values that reach the module
unchanged or are refused, unknown pins and MIDI without a MIDI input refused as usage errors,
outputs named once (character devices shared), compare naming infinities and NaNs, rates named
only when chosen, and a --help that fits 100 columns.

Usage: numbers_cli_test.py HOST MODULE FAKES_DIR WORK_DIR [EMULATOR...]
  HOST       the module-host executable        MODULE   the built module library
  FAKES_DIR  folder of the fake libraries      WORK_DIR a scratch folder
  EMULATOR   a command to run HOST under (wine)
Prints one line per check and a last line 'N passed, N failed'.
"""
import json
import os
import random
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "support"))
from checks import check, finish  # noqa: E402

host, module, fakes, work = sys.argv[1:5]
emulator = sys.argv[5:]
windows = host.endswith(".exe")
ext = ".dll" if windows else ".so"
os.makedirs(work, exist_ok=True)
gain = os.path.join(os.path.dirname(module), "Gain" + ext)
decimal = os.path.join(fakes, "decimal_range" + ext)  # Float Rate, range:0.05,20; Out is Rate
wide = os.path.join(fakes, "wide_choice" + ext)  # Choice C of a range past 16 bits; Out is C
null_device = "NUL" if windows else "/dev/null"


def run(*args):
    result = subprocess.run(emulator + [host] + list(args), capture_output=True, text=True,
                            errors="replace", cwd=work)
    return result.returncode, result.stdout, result.stderr.replace("\r", "")


def path(name):
    return os.path.join(work, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    return path(name)


def float_wav(name, samples, rate=44100):
    body = b"".join(struct.pack("<I", v) if isinstance(v, int) else struct.pack("<f", v)
                    for v in samples)
    fmt = struct.pack("<HHIIHH", 3, 1, rate, (rate * 4) & 0xFFFFFFFF, 4, 32)
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + \
        struct.pack("<I", len(body)) + body
    return write(name, b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)


def first_sample(wav):
    """The first float sample of a WAV module-host wrote (its data chunk found by name)."""
    with open(wav, "rb") as f:
        data = f.read()
    at = data.index(b"data") + 8
    return struct.unpack("<f", data[at:at + 4])[0]


def samples_rendered(out):
    try:
        return json.loads(out)["samples"]
    except (ValueError, KeyError):
        return None


wav = path("out.wav")
note = write("note.txt", "0 90 3C 64\n100 80 3C 00\n")
single_note_mid = write("note.mid", bytes.fromhex(
    "4D546864000000060000000101E0"          # MThd, format 0, 1 track, 480 ticks a quarter
    "4D54726B0000000D" "00903C64" "8360803C00" "00FF2F00"))  # a note of 480 ticks, the end

# One number syntax: decimal, with s or ms where a duration is meant. Each case: the command
# line after "render LIB -o out.wav --json", the exit code, and the samples rendered (for exit
# 0) or a piece of the message (for exit 2). --tail without a unit counts seconds.
for args, code, want in (
        (["--tail", "1s"], 0, 44100),
        (["--tail", "250ms"], 0, 11025),
        (["--tail", "0.5"], 0, 22050),
        (["--tail", "2.5e-1s"], 0, 11025),
        (["--tail", "0"], 0, 1),
        (["--tail", "0x10"], 2, "--tail expects seconds from 0 to 86400"),
        (["--tail", "-1s"], 2, "--tail expects seconds"),
        (["--tail", " 1"], 2, "--tail expects seconds"),
        (["--tail", "inf"], 2, "--tail expects seconds"),
        (["--tail", "86401"], 2, "--tail expects seconds from 0 to 86400"),
        (["--length", "0x100"], 2, "--length expects samples"),
        (["--length", "1e3"], 2, "--length expects samples"),
        (["--length", "1e-2s"], 0, 441),
        (["--length", "100", "--sample-rate", "0xAC44"], 2,
         "--sample-rate expects a whole number from 1 to 4000000, not '0xAC44'"),
        (["--length", "100", "--block-size", "0x400"], 2, "--block-size expects a whole number"),
        (["--length", "100", "--start-clock", "0x10"], 2, "--start-clock expects a whole number"),
        (["--length", "100", "--set", "Rate=0x1p1"], 2, "'0x1p1' is not a value for Float pin"),
        (["--length", "100", "--set", "Rate= 2"], 2, "' 2' is not a value for Float pin"),
        (["--length", "100", "--set", "Rate=nan"], 2, "'nan' is not a value for Float pin"),
        (["--length", "100", "--set", "Rate=2e0"], 0, 100)):
    rc, out, err = run("render", decimal, "-o", wav, "--json", *args)
    if code == 0:
        ok = rc == 0 and samples_rendered(out) == want
    else:
        ok = rc == code and want in err
    check(f"render {' '.join(args)}: exit {code}, {want}", ok, f"exit {rc} {out} {err}")

# Script times and values read the same way: samples bare, seconds with s or ms.
for script, code, want in (
        ("0 Rate=2\n100ms Rate=3\n", 0, 4410 + 1),
        ("0 Rate=2\n0.1s Rate=3\n", 0, 4410 + 1),
        ("0x10 Rate=2\n", 3, "line 1: expected a time in samples, seconds or milliseconds"),
        ("1e3 Rate=2\n", 3, "line 1: expected a time"),
        ("0 Rate=0x1p1\n", 3, "line 1: '0x1p1' is not a value for Float pin 'Rate'")):
    rc, out, err = run("render", decimal, write("times.txt", script), "-o", wav, "--json",
                       "--tail", "0")
    ok = rc == 0 and samples_rendered(out) == want if code == 0 else rc == code and want in err
    check(f"script {script!r}: exit {code}, {want}", ok, f"exit {rc} {out} {err}")

# compare --tolerance and validate --time-limit: decimal, and a duration with its units.
same = float_wav("same.wav", [0.25, 0.5])
for args, code, want in (
        (["compare", same, same, "--tolerance", "1e-6"], 0, "agree, within 1e-06"),
        (["compare", same, same, "--tolerance", "0x1p-10"], 2,
         "--tolerance expects a decimal number of 0 or more"),
        (["compare", same, same, "--tolerance", "-0.5"], 2, "--tolerance expects"),
        (["validate", "--time-limit", "90s", "--list"], 0, "finite"),
        (["validate", "--time-limit", "1500ms", "--list"], 0, "finite"),
        (["validate", "--time-limit", "0x10", "--list"], 2, "--time-limit expects seconds"),
        (["validate", "--time-limit", "500ms", "--list"], 2, "--time-limit expects seconds from 1")):
    rc, out, err = run(*args)
    check(f"{' '.join(a for a in args if a not in (same,))}: exit {code}", rc == code and
          want in (out if code == 0 else err), f"exit {rc} {out} {err}")

# A Choice pin holds a 16-bit integer: what --set gives reaches the module as it was given, or
# is refused. Generated values across and past the 16 bits (the pin's declared range is wider),
# with the bounds and the value once reported as -25536.
rng = random.Random(26)
values = [-32769, -32768, 32767, 32768, 40000, 65535, 65536, -1, 0, 4294967295] + \
    [rng.randint(-70000, 70000) for _ in range(10)]
for value in values:
    rc, out, err = run("render", wide, "-o", wav, "--length", "1", "--set", f"C={value}")
    if -32768 <= value <= 32767:
        seen = first_sample(wav) if rc == 0 else None
        check(f"--set C={value} reaches the module as {value}", rc == 0 and seen == value,
              f"exit {rc}, the module saw {seen}; {err}")
    else:
        check(f"--set C={value} is refused: a Choice holds 16 bits", rc == 2 and
              f"--set C={value}: {value} is outside what Choice pin 'C' can hold (a 16-bit "
              "integer, -32768 to 32767)" in err, f"exit {rc} {err}")
for name, args, code, want in (
        ("a script's Choice past 16 bits", [write("c.txt", "0 C=40000\n")], 2,
         "c.txt: line 1: 40000 is outside what Choice pin 'C' can hold"),
        ("a Choice in hexadecimal", ["--set", "C=0x10"], 2, "'0x10' is not a value for Choice"),
        ("a Choice outside its declared range", ["--set", "D=4"], 2,
         "4 is outside the range 0 to 3 of pin 'D' (range:0,3)")):
    rc, out, err = run("render", wide, "-o", wav, "--length", "1", *args)
    check(f"{name} is refused", rc == code and want in err, f"exit {rc} {err}")
rc, out, err = run("info", wide)
check("info warns about a default outside the declared range", rc == 0 and
      "warning: pin 'D' (pin 1) declares the default 7, outside its range 0 to 3 (range:0,3)"
      in err and "pin 'C'" not in err, f"exit {rc} {err}")

# A pin the module does not have is a usage error wherever it is named; so is MIDI for a module
# with no MIDI input (Gain), unless the script's events are pin updates.
for name, args, code, want in (
        ("--set on an unknown pin", ["--set", "Gian=1"], 2, "unknown pin 'Gian'"),
        ("--input on an unknown pin", ["--input", "Sig=0.5"], 2, "--input Sig=0.5: unknown pin"),
        ("--input on a pin past the pins", ["--input", "9=0.5"], 2, "unknown pin '9'"),
        ("--input on a Float pin", ["--input", "Gain=0.5"], 2,
         "pin 'Gain' is a Float input, not a Stream input"),
        ("a script's unknown pin", [write("unknown.txt", "0 Gian=1\n")], 2,
         "unknown.txt: line 1: unknown pin 'Gian'"),
        ("a script's raw update of a pin past the pins", [write("raw.txt", "0 event 0 1 0 9\n")],
         2, "raw.txt: line 1: pin update for pin 9"),
        ("a MIDI file for a module without a MIDI input", [single_note_mid], 2,
         "note.mid is a MIDI file, but the module has no MIDI input"),
        ("a script's MIDI for a module without a MIDI input", [note], 2,
         "note.txt: line 1: a MIDI message, but the module has no MIDI input")):
    rc, out, err = run("render", gain, "-o", wav, "--tail", "0", *args)
    check(f"{name}: exit {code}", rc == code and want in err, f"exit {rc} {err}")
# A number --input holds is a 32-bit float: one past its range is a bad command line, as --set's.
for value in ("1e39", "-3.5e38"):
    rc, out, err = run("render", gain, "-o", wav, "--tail", "0", "--input", "Signal=" + value)
    check(f"--input Signal={value} is refused: exit 2", rc == 2 and
          f"--input Signal={value}: {value} is not a finite 32-bit float" in err, f"exit {rc} {err}")
rc, out, err = run("render", gain, write("updates.txt", "0 Gain=0.5\n10 Invert=1\n"), "-o", wav,
                   "--json", "--tail", "0")
check("a script of pin updates plays to a module without a MIDI input",
      rc == 0 and samples_rendered(out) == 11, f"exit {rc} {out} {err}")

# An output option given twice is refused naming both; a character device takes several.
for option, first, second in (("-o", "a.wav", "b.wav"), ("--output", "a.wav", "b.wav"),
                              ("--csv", "a.csv", "b.csv"), ("--log", "a.txt", "b.txt"),
                              ("--plot", "a.svg", "b.svg"), ("--html", "a.html", "b.html")):
    first, second = "twice-" + first, "twice-" + second
    for name in (first, second):
        if os.path.exists(path(name)):
            os.remove(path(name))
    extra = [] if option in ("-o", "--output") else ["-o", wav]
    rc, out, err = run("render", decimal, "--length", "10", *extra, option, path(first), option,
                       path(second))
    check(f"{option} given twice is refused naming both", rc == 2 and
          f"{option} {path(first)} and {option} {path(second)}: one output given twice" in err
          and not os.path.exists(path(first)) and not os.path.exists(path(second)),
          f"exit {rc} {err}")
rc, out, err = run("render", decimal, "--html", path("a.html"), "-o", wav, "--output",
                   path("b.wav"), "--length", "10")
check("-o and --output are one output", rc == 2 and f"-o {wav} and --output {path('b.wav')}" in
      err, f"exit {rc} {err}")
rc, out, err = run("validate", decimal, "--html", path("a.html"), "--html", path("b.html"),
                   "--only", "finite")
check("validate --html given twice is refused naming both", rc == 2 and
      f"--html {path('a.html')} and --html {path('b.html')}" in err, f"exit {rc} {err}")
rc, out, err = run("render", decimal, "--length", "10", "-o", null_device, "--log", null_device,
                   "--csv", null_device, "--plot", null_device)
check(f"{null_device} takes several outputs", rc == 0, f"exit {rc} {err}")
rc, out, err = run("render", decimal, "--length", "10", "-o", wav, "--csv", wav)
check("two outputs in one regular file are still refused", rc == 2 and
      "name the same file" in err, f"exit {rc} {err}")

# compare names infinities and NaNs as they are, where they are.
INF, MINUS_INF, NAN = 0x7F800000, 0xFF800000, 0x7FC00000
for name, a, b, args, want in (
        ("inf against -inf", [0.0, 0.0, INF], [0.0, 0.0, MINUS_INF], [],
         "1 sample differs (not bit-identical), the largest difference inf: inf against -inf "
         "at channel 0, sample 2"),
        ("inf against -inf, within a tolerance", [0.5, INF], [0.25, MINUS_INF],
         ["--tolerance", "0.1"], "2 samples differ (not within 0.1), the largest difference inf: "
         "inf against -inf at channel 0, sample 1"),
        ("inf against a number", [1.0, INF], [1.0, 1.0], ["--tolerance", "0.1"],
         "the largest difference inf: inf against 1 at channel 0, sample 1"),
        ("0 against NaN", [0.0, 0.0], [0.0, NAN], [],
         "1 sample differs (not bit-identical): 0 against NaN at channel 0, sample 1, which no "
         "difference measures"),
        ("NaN among numbers", [0.0, 0.5, 0.0], [NAN, 0.0, 0.0], ["--tolerance", "0.1"],
         "2 samples differ (not within 0.1), the largest difference 0.5; 1 of them against a "
         "NaN, the first 0 against NaN at channel 0, sample 0"),
        ("numbers alone", [0.0, 0.5], [0.0, 0.25], [],
         "1 sample differs (not bit-identical), the largest difference 0.25\n")):
    rc, out, err = run("compare", float_wav("a.wav", a), float_wav("b.wav", b), *args)
    check(f"compare: {name}", rc == 1 and want in out, f"exit {rc} {out} {err}")

# A rate is named only where someone chose it: the file's alone when none was.
fast = float_wav("fast.wav", [0.0] * 4, rate=5000000)
for args, want, unwanted in (
        ([], "fast.wav is at 5000000 Hz, outside what module-host renders at (1 to 4000000 Hz)",
         "44100"),
        (["--sample-rate", "48000"], "fast.wav is at 5000000 Hz, the render at 48000 Hz", "44100")):
    rc, out, err = run("render", gain, "-o", wav, "--input", "Signal=" + fast, *args)
    check(f"a 5 MHz WAV{' with ' + ' '.join(args) if args else ''}: its rate named",
          rc == 3 and want in err and unwanted not in err, f"exit {rc} {err}")

# The help and the usage message fit 100 columns.
for name, args, stream in (("--help", ["--help"], 1), ("the usage message", [], 2)):
    result = run(*args)
    lines = result[stream].splitlines()
    wide_lines = [line for line in lines if len(line) > 100]
    check(f"{name} fits 100 columns", len(lines) > 20 and not wide_lines, "\n".join(wide_lines))

finish()
