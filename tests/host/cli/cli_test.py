#!/usr/bin/python3
"""Runs module-host as a user would and checks its answers: errors by class (exit code and
message), the default tail and --length, the golden request log of the one-note timeline, and
that a rendered WAV opens in sox. The validator, the Stream inputs, compare and the outputs'
safety have scripts of their own beside this one.

Usage: cli_test.py HOST MODULE FAKES_DIR SOURCE_DIR WORK_DIR [EMULATOR...]
  (the arguments as cli_support.py describes them)
Prints one line per check and a last line 'N passed, N failed'.
"""
import os
import shutil
import subprocess

# The host and the paths every script of the folder is given; it puts tests/support on the path.
from cli_support import (emulator, examples, expect_error, ext, fakes, gain, host, module, one,
                         run, source, wav, windows, work, write)
from checks import check, finish  # noqa: E402

# Usage errors: exit 2.
expect_error("no arguments", 2, "usage", )
expect_error("unknown command", 2, "unknown command 'play'", "play")
expect_error("render without -o", 2, "render needs -o", "render", module, one)
expect_error("bad block size", 2, "--block-size expects a whole number", "render", module, one,
             "-o", wav, "--block-size", "0")
expect_error("unknown option", 2, "unknown option for render: --loud", "render", module, one,
             "-o", wav, "--loud")
expect_error("unknown pin in --set", 2, "unknown pin 'Chanel'", "render", module, one, "-o", wav,
             "--set", "Chanel=2")
expect_error("bad value in --set", 2, "'two' is not a value for Choice pin 'Channel'", "render",
             module, one, "-o", wav, "--set", "Channel=two")
expect_error("--set outside the declared range", 2,
             "--set Channel=17: 17 is outside the range 1 to 16 of pin 'Channel' (range:1,16)",
             "render", module, one, "-o", wav, "--set", "Channel=17")
expect_error("--track on an event script", 2, "--track applies to MIDI files", "render", module,
             os.path.join(examples, "two-channels.txt"), "-o", wav, "--track", "1")
expect_error("--track beyond the file's tracks", 2, "there is no track 2: the file holds 1 track",
             "render", module, one, "-o", wav, "--track", "2")

# A decimal range hint is honoured: --set refuses a Float outside it (the floats nearest the
# bounds are inside), and the validator's values stay inside it (the fake writes NaN outside,
# which its finite check fails; its random sessions are checked in HostPinTest).
# A malformed range hint is ignored with a warning naming the pin and what is wrong.
decimal = os.path.join(fakes, "decimal_range" + ext)
malformed = "warning: pin 'Depth' (pin 1) has the hint 'range:1,0', which is not a range " \
    "(its minimum 1 is above its maximum 0)"
for value, code in (("0.04", 2), ("20.001", 2), ("-1", 2), ("0.05", 0), ("20", 0), ("3.5", 0)):
    rc, out, err = run("render", decimal, "-o", wav, "--set", "Rate=" + value, "--tail", "0.01")
    outside = f"--set Rate={value}: {value} is outside the range 0.05 to 20 of pin 'Rate' " \
        "(range:0.05,20)"
    check(f"--set Rate={value} against range:0.05,20", rc == code and malformed in err and
          (outside in err) == (code == 2), f"exit {rc} {err}")
rc, out, err = run("validate", decimal, "--level", "1", "--only", "parameters")
check("validate steps a Float pin through its decimal range and no further",
      rc == 0 and "passed  parameters: " in out and "passed  finite: " in out and
      malformed in err, out + err)
rc, out, err = run("info", decimal)
check("info warns about a malformed range hint", rc == 0 and malformed in err, err)

# --set takes a value only for an input that stores one.
lfo = os.path.join(os.path.dirname(module), "Lfo" + ext)
for name, library, pin, text in (
        ("an output", lfo, "Out=7", "--set Out=7: pin 'Out' is an output"),
        ("a Stream input", gain, "Signal=1",
         "--set Signal=1: pin 'Signal' is a Stream input: feed it with --input Signal=NUMBER"),
        ("a MIDI input", module, "MIDI In=1", "pin 'MIDI In' is a MIDI input")):
    for command in ("render", "validate"):
        args = [one, "-o", wav] if command == "render" and library == module else \
            (["-o", wav] if command == "render" else [])
        expect_error(f"{command} --set for {name}", 2, text, command, library, *args, "--set",
                     pin)

# A script may send any value, with a warning.
rc, out, err = run("render", module, write("range.txt", b"0 Channel=0\n"), "-o", wav)
check("script value outside the range warns", rc == 0 and "warning: " in err and
      "line 1: 0 is outside the range 1 to 16" in err, f"exit {rc} {err}")

# The default tail: on past the music until the module rests (every output reported Static and
# a sleep request), counted to where its output settled, at least 0.5 s and at most 10 s; a
# module not at rest by then gets 10 s if it was at rest before, 0.5 s if it never was (it may
# never rest). Each case: the library, its input, more options, the rate, the block size, and
# the samples the render lasts: an exact count, or a range for a rest past 0.5 s, where the
# render must end on the first sample of the output's final value.
off_at_100 = write("off-at-100.txt", b"0 90 3C 64\n100 80 3C 00\n")
later_note = write("later-note.txt", b"2048 90 3C 64\n2148 80 3C 00\n")
release_3s = os.path.join(fakes, "release_3s" + ext)
release_12s = os.path.join(fakes, "release_12s" + ext)


def wav_samples(path):
    """The first channel of a 32-bit float WAV that the host wrote."""
    import struct
    data = open(path, "rb").read()
    pos, channels = 12, 1
    while pos + 8 <= len(data):
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if data[pos:pos + 4] == b"fmt ":
            channels = struct.unpack("<H", data[pos + 10:pos + 12])[0]
        if data[pos:pos + 4] == b"data":
            body = data[pos + 8:pos + 8 + size]
            return list(struct.unpack(f"<{len(body) // 4}f", body))[::channels]
        pos += 8 + size + (size & 1)
    return []


for name, library, args, rate, block, samples in (
        ("Quenvar, a short release", module, [off_at_100], 44100, 1024, 100 + 22050),
        ("Quenvar at 7919 Hz", module, [off_at_100], 7919, 1024, 100 + 3960),
        # Its rest is reported three blocks after its output settled: that does not count.
        ("Quenvar in blocks longer than 0.5 s", module, [off_at_100], 44100, 32768, 100 + 22050),
        # The fake's ramp in float reaches 0 a few samples before its 3 s are counted out.
        ("a release of 3 s", release_3s, [off_at_100], 44100, 1024,
         (100 + 132300 - 441, 100 + 132300)),
        ("a release of 3 s, sleep ignored", release_3s, [off_at_100, "--no-sleep"], 44100, 1024,
         (100 + 132300 - 441, 100 + 132300)),
        ("a release of 12 s after a rest", release_12s, [later_note], 44100, 1024,
         2148 + 441000),
        ("a release of 12 s, never at rest", release_12s, [off_at_100], 44100, 1024,
         100 + 22050),
        ("--tail 2 on a release of 3 s", release_3s, [off_at_100, "--tail", "2"], 44100, 1024,
         100 + 88200),
        ("a module that never rests", os.path.join(fakes, "many_outputs_1" + ext), [], 48000,
         512, 24000)):
    log_path = os.path.join(work, "tail.log")
    rc, out, err = run("render", library, *args, "-o", wav, "--sample-rate", str(rate),
                       "--block-size", str(block), "--log", log_path, "--json")
    rendered = int(out.split('"samples": ')[1].split(",")[0]) if rc == 0 else -1
    if isinstance(samples, tuple):
        signal = wav_samples(wav) if rc == 0 else []
        fits = samples[0] < rendered <= samples[1] and len(signal) == rendered
        fits = fits and signal[-1] == 0.0 and signal[-2] != 0.0
    else:
        fits = rendered == samples
    check(f"default tail: {name}", fits, f"exit {rc}, {rendered} samples, wanted {samples}; {err}")

# Input errors: exit 3.
expect_error("missing input", 3, "cannot read", "render", module,
             os.path.join(work, "nothing.mid"), "-o", wav)
expect_error("neither a MIDI file nor a script", 3,
             "text.mid is neither a MIDI file (it does not start with \"MThd\", or \"RIFF\" of "
             "form \"RMID\") nor an event script (line 1: expected a time",
             "render", module, write("text.mid", b"hello there\n"), "-o", wav)
truncated = open(one, "rb").read()[:-6]
expect_error("truncated MIDI file", 3, "runs past the end of the file", "render", module,
             write("cut.mid", truncated), "-o", wav)
expect_error("script line that does not parse", 3, "bad.txt: line 2: expected a time", "render",
             module, write("bad.txt", b"0 90 3C 64\nlater 80 3C 00\n"), "-o", wav)
# A pin the module lacks is a usage error (exit 2) wherever it is named, in a script too.
expect_error("unknown pin in a script", 2, "line 1: unknown pin 'Volume'", "render", module,
             write("pin.txt", b"0 Volume=3\n"), "-o", wav)
expect_error("unwritable output", 3, "cannot write", "render", module, one, "-o",
             os.path.join(work, "no", "such", "dir", "out.wav"))

# Input the host must not trust: each ends in a clear message and exit 3, with no crash.
expect_error("a time whose WAV size wraps 64 bits", 3, "the render would be too long", "render",
             module, write("huge.txt", b"0 90 3C 64\n4611686018427387904 80 3C 00\n"), "-o", wav)
# (A pin the module lacks: exit 2, as above.)
expect_error("a raw pin update for a pin the module lacks", 2,
             "line 1: pin update for pin 7, but the module's pins are 0 to 2", "render", module,
             write("pin7.txt", b"0 event 0 1 5 7\n"), "-o", wav)
expect_error("a raw deferred call", 3, "line 2: event type 3 (a deferred call) cannot come from",
             "render", module, write("call.txt", b"0 90 3C 64\n0 event 3 0 0 4660\n"), "-o", wav)

# A directory for any input is called a directory.
for name, args in (("as the MIDI input", [work]),
                   ("as the event script", [os.path.join(work, "folder.txt")]),
                   ("as a --input WAV", ["--input", "Signal=" + work])):
    os.makedirs(os.path.join(work, "folder.txt"), exist_ok=True)
    wav_input = "--input" in args
    expect_error(f"a directory {name}", 3, "is a directory, not a " +
                 ("WAV file" if wav_input else "MIDI file or an event script"), "render",
                 gain if wav_input else module, *args, "-o", wav)

# Scripts saved by Windows editors: a UTF-8 byte-order mark is skipped, UTF-16 is named.
rc, out, err = run("render", module, write("bom.txt", b"\xEF\xBB\xBF0 90 3C 64\n"), "-o", wav,
                   "--json")
check("a script with a UTF-8 byte-order mark", rc == 0 and "\"events_sent\": 1" in out, out + err)
expect_error("a UTF-16 script", 3, "utf16.txt: the script is UTF-16 text (it starts with the "
             "byte-order mark FF FE); save it as UTF-8", "render", module,
             write("utf16.txt", "0 90 3C 64\n".encode("utf-16")), "-o", wav)

# An RMID file whose RIFF size passes 32 bits with its header's 8 bytes: read on every build.
midi = open(one, "rb").read()
for size in (0xFFFFFFF8, 0xFFFFFFFF):
    rmid = write(f"large-{size:x}.rmi", b"RIFF" + size.to_bytes(4, "little") + b"RMIDdata" +
                 len(midi).to_bytes(4, "little") + midi)
    rc, out, err = run("render", module, rmid, "-o", wav, "--json")
    check(f"an RMID file of RIFF size 0x{size:X}", rc == 0 and "\"events_sent\": 2" in out,
          out + err)

# Every event is delivered whatever the tail, also one at the last sample.
rc, out, err = run("render", module, write("last.txt", b"0 90 3C 64\n100 80 3C 00\n"), "-o", wav,
                   "--tail", "0", "--json")
check("--tail 0 delivers the event at the last sample",
      rc == 0 and "\"events_sent\": 2" in out and "\"samples\": 101" in out, out + err)

# --length renders exactly that long from the start, with no tail: samples, seconds or
# milliseconds, rounded once to the sample. The input's events at or after the end are not sent,
# with a warning naming how many and the first; those before it all are.
chord = os.path.join(examples, "chord-staggered.mid")  # 8 events, the last two at 2 s and later
for name, library, args, samples, sent, warning in (
        ("2s at 44.1 kHz", module, [chord, "--length", "2s"], 88200, 6,
         "2 events of " + chord + " at or after it are not sent, the first at sample 88200 (2 s)"),
        ("samples, past the music", module, [chord, "--length", "300000"], 300000, 8, None),
        ("0.5s at 7919 Hz, halves up", module, [chord, "--length", "0.5s", "--sample-rate",
                                                "7919"], 3960, 3, "5 events of"),
        ("250ms, a module without input", gain, ["--length", "250ms", "--sample-rate", "48000"],
         12000, 0, None),
        ("one sample", module, [chord, "--length", "1"], 1, 3, "5 events of")):
    rc, out, err = run("render", library, *args, "-o", wav, "--json")
    try:
        import struct
        data = open(wav, "rb").read()
        frames = struct.unpack_from("<I", data, data.index(b"data") + 4)[0] // 4
    except (OSError, ValueError) as error:
        frames = str(error)
    check(f"--length {name}", rc == 0 and frames == samples and
          f'"samples": {samples},' in out and f'"events_sent": {sent},' in out and
          (("--length ends the render at sample" in err) == (warning is not None)) and
          (warning is None or warning in err), f"exit {rc}, {frames} frames, {out} {err}")
for value in ("0", "2.5", "-1", "1e3", "1 s", "2S", "inf", "0.00001s", "1099511627777", ""):
    expect_error(f"--length {value!r} is refused", 2, "--length expects samples (88200), seconds "
                 f"(2s, 0.5s) or milliseconds (250ms), from 1 sample to 2^40 samples, not '{value}'",
                 "render", gain, "-o", wav, "--length", value)
expect_error("--length with --tail is refused", 2, "--length and --tail both say how long the "
             "render lasts: give one", "render", module, one, "-o", wav, "--length", "2s",
             "--tail", "1")

# Module errors: exit 4.
expect_error("library that cannot be loaded", 4, "cannot load", "info",
             os.path.join(work, "missing" + ext))
expect_error("file that is not a library", 4, "cannot load", "info", one)
expect_error("directory as the library", 4, "is a directory, not a module library", "info", work)
# A bare name is a file in the current folder, not a name for the loader's search path.
bare = subprocess.run(emulator + [host, "info", os.path.basename(module)], capture_output=True,
                      text=True, cwd=os.path.dirname(module))
check("a library named without a folder is loaded from the current folder",
      bare.returncode == 0 and "Quenvar" in bare.stdout, bare.stdout + bare.stderr)
expect_error("library without main", 4, "exports no function named main", "info",
             os.path.join(fakes, "no_main_library" + ext))
expect_error("main answers null", 4, "answered null", "info",
             os.path.join(fakes, "null_module" + ext))
expect_error("descriptor without the magic", 4, "magic is 0x12345678, expected 0x5345507B",
             "info", os.path.join(fakes, "bad_magic_module" + ext))

expect_error("Stream output without a variable", 4,
             "Out (pin 0) is a Stream output without a variable", "render",
             os.path.join(fakes, "unbound_output" + ext), write("empty.txt", b"0 event 1 0 0 0\n"),
             "-o", wav)
rc, out, err = run("validate", os.path.join(fakes, "unbound_output" + ext))
check("validate fails a Stream output without a variable",
      rc == 1 and "FAILED  pins-bound: every Stream pin has a variable for its buffer" in out,
      out + err)

# Pin names that are hard on a CSV and an SVG: the CSV keeps its columns, the SVG parses.
csv_path, svg_path = os.path.join(work, "odd.csv"), os.path.join(work, "odd.svg")
rc, out, err = run("render", os.path.join(fakes, "odd_pin_names" + ext),
                   write("tick.txt", b"0 event 1 0 0 0\n"), "-o", wav, "--csv", csv_path,
                   "--plot", svg_path)
try:
    import csv
    import xml.etree.ElementTree as ElementTree
    with open(csv_path, newline="", encoding="utf-8", errors="replace") as f:
        header = next(csv.reader(f))
    ElementTree.parse(svg_path)
    well_formed = len(header) == 3 and header[2].startswith('Out, "left"')
except Exception as error:  # a parse error is the failure this checks for
    well_formed, header = False, str(error)
check("odd pin names: CSV columns and a well-formed SVG", rc == 0 and well_formed,
      f"exit {rc} {err} {header}")

if not windows:
    # A failed write (a file-size limit here) leaves the earlier file as it was, no partial
    # file, and exit 3.
    import resource
    import signal
    good = os.path.join(work, "keep.wav")
    run("render", module, one, "-o", good)
    before = open(good, "rb").read()

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
    result = subprocess.run([host, "render", module, one, "-o", good], capture_output=True,
                            text=True, preexec_fn=limit)
    leftovers = [n for n in os.listdir(work) if "keep.wav." in n]
    check("a failed write keeps the earlier file and leaves nothing behind",
          result.returncode == 3 and "cannot write" in result.stderr and
          open(good, "rb").read() == before and not leftovers,
          f"exit {result.returncode} {result.stderr} {leftovers}")
    with open("/dev/full", "w") as full:
        result = subprocess.run([host, "info", module, "--json"], stdout=full,
                                stderr=subprocess.PIPE, text=True)
    check("a failed write to standard output exits non-zero",
          result.returncode == 3 and "standard output" in result.stderr, result.stderr)

# info names the module and its pins.
rc, out, err = run("info", module)
check("info", rc == 0 and "Quenvar" in out and "Velocity" in out and "range:1,16" in out, out + err)
rc, out, err = run("info", module, "--json")
check("info --json", rc == 0 and out.startswith("{\"name\": \"Quenvar\"") and
      "\"datatype\": \"Stream\"" in out, out + err)

# The one-note timeline's request log, against the golden file.
log = os.path.join(work, "timeline.log")
rc, out, err = run("render", module, os.path.join(examples, "one-note-timeline.txt"), "-o", wav,
                   "--tail", "0.137052", "--log", log, "--json")
golden = open(os.path.join(source, "tests", "host", "cli", "golden", "one-note-timeline.log")).read()
got = open(log).read().replace("\r", "") if os.path.exists(log) else ""
check("one-note timeline log", rc == 0 and got == golden, f"exit {rc} {err}\n{got}")
check("render --json summary", "\"samples\": 10240" in out and "\"blocks_slept\": 2" in out, out)

# The WAV opens in sox and says what it holds.
if shutil.which("soxi"):
    info = subprocess.run(["soxi", wav], capture_output=True, text=True)
    check("WAV opens in soxi", info.returncode == 0 and "44100" in info.stdout and
          "32-bit Floating Point" in info.stdout and "10240 samples" in info.stdout,
          info.stdout + info.stderr)
else:
    check("soxi is installed", False, "install Debian's sox")

# Past the WAV size limit the file is RF64, which sox reads, with the same samples.
if shutil.which("sox"):
    rf64 = os.path.join(work, "rf64.wav")
    plain = os.path.join(work, "plain.wav")
    rc1, _, err1 = run("render", module, one, "-o", plain)
    rc2, _, err2 = run("render", module, one, "-o", rf64, "--wav-limit", "1000")
    raw = []
    for path in (plain, rf64):
        result = subprocess.run(["sox", path, "-t", "f32", "-"], capture_output=True)
        raw.append(result.stdout if result.returncode == 0 else b"sox: " + result.stderr)
    head = open(rf64, "rb").read(4) if os.path.exists(rf64) else b""
    check("an RF64 WAV past the size limit, read by sox", rc1 == 0 and rc2 == 0 and
          head == b"RF64" and raw[0] == raw[1] and len(raw[0]) > 1000,
          f"{err1} {err2} {head} {raw[1][:200]}")

# Several Stream outputs: the WAV's channels, the CSV's columns and the plot's lines, in pin order.
rc, out, err = run("render", os.path.join(fakes, "two_outputs" + ext), "-o", wav, "--csv",
                   csv_path, "--plot", svg_path)
try:
    import struct
    data = open(wav, "rb").read()
    channels = struct.unpack_from("<H", data, 22)[0]
    first = struct.unpack_from("<2f", data, data.index(b"data") + 8)
    with open(csv_path) as f:
        header, row = f.readline().strip(), f.readline().strip()
    svg = open(svg_path).read()
    two = (channels == 2 and first == (0.25, -0.5) and header == "sample,seconds,Left,Right" and
           row == "0,0,0.25,-0.5" and svg.count("<polyline") == 2 and ">Left<" in svg and
           ">Right<" in svg)
except Exception as error:
    two, channels = False, str(error)
check("two outputs: WAV channels, CSV columns and plot lines in pin order", rc == 0 and two,
      f"{channels} {err}")

finish()
