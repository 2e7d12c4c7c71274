#!/usr/bin/python3
"""Runs module-host as a user would and checks its answers: errors by class (exit code and
message), the golden request log of the one-note timeline, and that a rendered WAV opens in sox.

Usage: cli_test.py HOST MODULE FAKES_DIR SOURCE_DIR WORK_DIR [EMULATOR...]
  HOST       the module-host executable        MODULE     the built module library
  FAKES_DIR  folder of the fake libraries      SOURCE_DIR the project's source folder
  WORK_DIR   a scratch folder                  EMULATOR   a command to run HOST under (wine)
Prints one line per check and a last line 'N passed, N failed'.
"""
import os
import shutil
import subprocess
import sys

# The verdict lines every test script prints, from tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "support"))
from checks import check, finish  # noqa: E402

host, module, fakes, source, work = sys.argv[1:6]
emulator = sys.argv[6:]
windows = host.endswith(".exe")
ext = ".dll" if windows else ".so"
os.makedirs(work, exist_ok=True)
examples = os.path.join(source, "examples")


def run(*args):
    # A message may quote bytes of a file that are not UTF-8: replaced, not a crash here.
    result = subprocess.run(emulator + [host] + list(args), capture_output=True, text=True,
                            errors="replace")
    return result.returncode, result.stdout, result.stderr.replace("\r", "")


def write(name, data):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def expect_error(name, code, text, *args):
    rc, out, err = run(*args)
    check(name, rc == code and text in err, f"exit {rc}, stderr {err!r}")


wav = os.path.join(work, "out.wav")
one = os.path.join(examples, "single-note.mid")
gain = os.path.join(os.path.dirname(module), "Gain" + ext)  # built beside the module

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

# The validator passes the module and names the fault of each broken one.
# A check that does not apply is listed as skipped, with the reason. (The passes of the modules
# at the default level are ctest entries of their own, validate_*, which run in parallel.)
for library, skipped in (
        (module, "skipped stream-inputs: each Stream input through silence, constants, a sine, "
                 "noise, impulses and denormals, resting and moving, changing at block edges, "
                 "renders alike in any partition: the module has no Stream input"),
        (module, "skipped large-inputs: "),
        (gain, "skipped releases: notes and chords whose next note-on comes during or just after "
               "the release render alike with sleep: the module has no MIDI input")):
    rc, out, err = run("validate", library, "--level", "1")
    check(f"validate lists what does not apply to {os.path.basename(library)} as skipped",
          rc == 0 and " passed, 0 failed, " in out and skipped in out, out + err)
for fault, check_name in (("effect_reads_outside_stretch", "FAILED  stream-inputs: "),
                          ("effect_static_while_moving", "FAILED  honesty: ")):
    rc, out, err = run("validate", os.path.join(fakes, fault + ext), "--level", "1",
                       "--only-failed", "--in-process")
    check(f"validate names the fault of {fault}", rc == 1 and check_name in out, out + err)
for fault, check_name, seeds in (
        ("writes_past_stretch", "writes stay inside", ("1",)),
        ("depends_on_partition", "block size", ("1",)),
        ("moves_while_static", "reported Static, or asleep, does not change", ("1",)),
        ("broken_resume_clock", "FAILED  resume: Resume raises stale stamps", ("1", "2", "3")),
        ("shared_state", "FAILED  rates: sample rates 7919 to 768000 Hz, and changes between blocks",
         ("1", "2", "3"))):
    for seed in seeds:
        rc, out, err = run("validate", os.path.join(fakes, fault + ext), "--level", "1", "--seed",
                           seed, "--only-failed", "--in-process")
        check(f"validate names the fault of {fault} (seed {seed})", rc == 1 and "FAILED" in out and
              check_name in out and "--seed" in out, out + err)

# Faults only the newer checks see: each fake fails that one check alone, and says where.
for fault, expected in (
        ("decays_into_subnormals",
         ("FAILED  subnormals: ", "Out (pin 0) holds subnormal values from sample 8751 for 35000 "
          "samples (down to 1.4e-45) while no input carries any")),
        ("sticks_in_subnormals",
         ("FAILED  subnormals: ", "Out (pin 0) holds subnormal values from sample ")),
        ("ignores_rate_change",
         ("FAILED  sample-rate: ", "opened at 44100 Hz, then sent 96000 Hz before the first block, "
          "against 96000 Hz sent before Open: ")),
        ("moves_never_streaming",
         ("FAILED  honesty: ", "with no Streaming report since Open"))):
    rc, out, err = run("validate", os.path.join(fakes, fault + ext), "--level", "1",
                       "--only-failed")
    check(f"validate fails {fault} by the one check that sees it",
          rc == 1 and out.count("FAILED") == 1 and all(e in out for e in expected), out + err)
# Quenvar's release is fixed in samples: its output is alike at any rate, which is noted.
rc, out, err = run("validate", module, "--level", "1", "--only", "sample-rate,subnormals")
check("validate notes an output alike at two rates and passes it",
      rc == 0 and "passed  subnormals: " in out and "passed  sample-rate: " in out and
      "note: Velocity (pin 2) is the same at 8000 Hz and 192000 Hz" in out, out + err)

# Checks run in parallel give the verdicts, details and order of one at a time: also the first
# contract finding of each kind, which differs among this fake's checks (a guard write at the
# first block with an offset, and the offsets differ).
import json
for library in (os.path.join(fakes, "writes_from_index_0" + ext), module):
    reports = []
    for jobs in ("1", "4"):
        rc, out, err = run("validate", library, "--level", "1", "--json", "--jobs", jobs)
        try:
            report = json.loads(out)
            for c in report["checks"]:
                del c["seconds"]
        except (ValueError, KeyError) as error:
            report = f"exit {rc}, not a report: {error} {out} {err}"
        reports.append((rc, report))
    check(f"validate --jobs 4 reports as --jobs 1 ({os.path.basename(library)})",
          reports[0] == reports[1] and isinstance(reports[0][1], dict) and
          len(reports[0][1]["checks"]) > 20, f"{reports[0]}\n{reports[1]}")
expect_error("validate --jobs 0", 2, "--jobs", "validate", module, "--jobs", "0")

# A module that hangs or crashes fails the check it happened in, with how it ended and the
# command that reproduces it; the other checks still give their verdicts.
# (Under UndefinedBehaviorSanitizer the null write is reported by it, and the child exits 1.)
crash = "exception 0xC0000005" if windows else "signal 11"
for fault, ended in (("hangs_in_resume", "no answer within 5 s: killed"),
                     ("crashes_in_resume", crash)):
    if fault == "crashes_in_resume" and not windows and \
            "ubsan" in os.environ.get("QUENVAR_SANITIZERS", ""):
        ended = "runtime error: store to null pointer"
    rc, out, err = run("validate", os.path.join(fakes, fault + ext), "--level", "1", "--only",
                       "resume,repeatable", "--time-limit", "5")
    check(f"validate survives {fault} and names how it ended",
          rc == 1 and "FAILED  resume: Resume raises stale stamps: the module's process ended" in out
          and ended in out and "--only resume" in out and "passed  repeatable" in out, out + err)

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

# Gain: Stream inputs fed from WAV files and numbers, Float and Bool pins set by datatype.


def wav_file(name, rate=44100, code=3, bits=32, frames=8, data=None, extra=b""):
    """A one-channel WAV of silence, or with the given data bytes."""
    import struct
    body = data if data is not None else bytes(frames * bits // 8)
    fmt = struct.pack("<HHIIHH", code, 1, rate, (rate * bits // 8) & 0xFFFFFFFF, bits // 8, bits)
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + \
        struct.pack("<I", len(body)) + body + extra
    return write(name, b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)


quiet = wav_file("quiet.wav")
for name, code, text, args in (
        ("--input on an unknown pin", 2, "unknown pin 'Sig' (the module's Stream inputs: Signal "
         "(0), Control (1))", ["--input", "Sig=" + quiet]),
        ("--input on an index past the pins", 2, "unknown pin '5'", ["--input", "5=" + quiet]),
        ("--input on the index of a Float pin", 2,
         "pin 'Gain' is a Float input, not a Stream input", ["--input", "2=0.5"]),
        ("--set by an index past the pins", 2, "unknown pin '9' (the module's pins: Signal, "
         "Control, Gain, Invert, Out; or an index from 0 to 4)", ["--set", "9=1"]),
        ("--set by the index of a Bool pin", 2, "'2' is not a value for Bool pin 'Invert'",
         ["--set", "3=2"]),
        ("--input at a rate --sample-rate refuses", 3, "is at 4294967295 Hz, outside what "
         "module-host renders at (1 to 4000000 Hz)",
         ["--input", "Signal=" + wav_file("odd-rate.wav", rate=0xFFFFFFFF)]),
        ("--input with a chunk running past the end", 3,
         "the \"JUNK\" chunk at byte offset 12 declares 4294967280 bytes and runs past the end",
         ["--input", "Signal=" + write("junk.wav", b"RIFF\x04\x00\x00\x00WAVEJUNK" +
                                       (0xFFFFFFF0).to_bytes(4, "little") + b"fmt ")]),
        ("--input on a pin that is not a Stream input", 2,
         "pin 'Gain' is a Float input, not a Stream input", ["--input", "Gain=0.5"]),
        ("--input on the output", 2, "pin 'Out' is a Stream output, not a Stream input",
         ["--input", "Out=0.5"]),
        ("--input at another sample rate", 3, "is at 48000 Hz, the render at 44100 Hz; "
         "--sample-rate 48000 renders at the file's rate",
         ["--input", "Signal=" + wav_file("fast.wav", rate=48000), "--sample-rate", "44100"]),
        ("--input that is not a WAV", 3, "is a Standard MIDI File, not a WAV file",
         ["--input", "Signal=" + one]),
        ("--input in IMA ADPCM", 3, "IMA ADPCM (format 0x11) is not read: convert it, e.g. "
         "`sox in.wav -e signed -b 16 out.wav`",
         ["--input", "Signal=" + wav_file("adpcm.wav", code=0x11, bits=4)]),
        ("--input with 16-bit float samples", 3, "float samples of 16 bits are not read",
         ["--input", "Signal=" + wav_file("float16.wav", code=3, bits=16)]),
        ("--input missing", 3, "cannot read", ["--input", "Signal=" +
                                              os.path.join(work, "absent.wav")]),
        ("--input without a pin", 2, "--input expects PIN=FILE.wav or PIN=NUMBER",
         ["--input", quiet]),
        ("--input with nothing after =", 2, "--input Signal=: names no file or number after '='",
         ["--input", "Signal="]),
        ("--input twice on one pin", 2, "pin 'Signal' is already fed by another --input",
         ["--input", "Signal=" + quiet, "--input", "Signal=0"]),
        ("--set Bool to 2", 2, "'2' is not a value for Bool pin 'Invert' (0, 1, true or false)",
         ["--set", "Invert=2"]),
        ("--set Float to a word", 2, "'loud' is not a value for Float pin 'Gain'",
         ["--set", "Gain=loud"]),
        ("--set Float beyond a 32-bit float", 2, "1e39 is outside the range of a 32-bit float",
         ["--set", "Gain=1e39"])):
    expect_error(name, code, text, "render", gain, "-o", wav, *args)
expect_error("render without an input for a MIDI module", 2,
             "render needs an input file (MIDI or event script) for the module's MIDI input "
             "'MIDI In'", "render", module, "-o", wav)
expect_error("--input for a module without Stream inputs", 2, "the module has no Stream input",
             "render", module, one, "-o", wav, "--input", "Signal=0")
rc, out, err = run("render", gain, "-o", wav, "--sample-rate", "48000", "--input",
                   "Signal=" + wav_file("fast.wav", rate=48000), "--set", "Gain=-0.5",
                   "--set", "Invert=true", "--json")
check("Gain renders a file at its own rate, without INPUT", rc == 0 and
      '"sample_rate": 48000' in out, out + err)

# Pins by index, as info prints them: the same render as by name.
by_name, by_index = os.path.join(work, "by-name.wav"), os.path.join(work, "by-index.wav")
half = wav_file("half.wav", code=1, bits=16, data=b"\x00\x40" * 64)
rc, out, err = run("render", gain, "-o", by_name, "--input", "Signal=" + half, "--set", "Gain=0.5",
                   "--set", "Invert=1")
rc2, out2, err2 = run("render", gain, "-o", by_index, "--input", "0=" + half, "--set", "2=0.5",
                      "--set", "3=1")
check("--input and --set by pin index", rc == 0 and rc2 == 0 and
      open(by_name, "rb").read() == open(by_index, "rb").read(), err + err2)

# A WAV cut short inside a frame: the frames it holds play, with a note on each thing read in
# place of what the header says.
rc, out, err = run("render", gain, "-o", wav, "--json", "--input",
                   "Signal=" + write("cut.wav", open(half, "rb").read()[:-5]))
check("--input cut short plays the frames it holds",
      rc == 0 and "declares 128 bytes, the file holds 123 (the file is cut short)" in err and
      "its last frame holds 1 of 2 bytes and is dropped" in err, out + err)

# A WAV from a pipe: with its true data length, or with the placeholder that a writer which
# cannot seek puts there (sox writes 0x7FFFF000), it renders as the file does.
if not windows:
    import threading
    fifo = os.path.join(work, "pipe.wav")
    whole = open(half, "rb").read()
    placeholder = whole[:-(128 + 4)] + (0x7FFFF000).to_bytes(4, "little") + whole[-128:]
    for name, data in (("its true length", whole), ("a placeholder length", placeholder)):
        if os.path.exists(fifo):
            os.remove(fifo)
        os.mkfifo(fifo)

        def feed():
            with open(fifo, "wb") as pipe:
                pipe.write(data)

        writer = threading.Thread(target=feed)
        writer.start()
        piped = os.path.join(work, "piped.wav")
        rc, out, err = run("render", gain, "-o", piped, "--input", "Signal=" + fifo, "--set",
                           "Gain=0.5", "--set", "Invert=1")
        writer.join()
        check(f"--input from a pipe, data of {name}", rc == 0 and os.path.exists(piped) and
              open(piped, "rb").read() == open(by_name, "rb").read(), err)

# compare: two WAV files sample by sample, every channel. Bit-identical by default (-0.0 differs
# from 0.0, a NaN agrees only with the same bits); with --tolerance samples are numbers. The
# first difference names its channel, sample, both values and the difference; exit 1.


def float_wav(name, channels, rate=44100):
    """A 32-bit float WAV; its channels are lists of floats or of sample bits (ints)."""
    import struct
    body = b"".join(struct.pack("<I", v) if isinstance(v, int) else struct.pack("<f", v)
                    for frame in zip(*channels) for v in frame)
    count = len(channels)
    fmt = struct.pack("<HHIIHH", 3, count, rate, rate * 4 * count, 4 * count, 32)
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + \
        struct.pack("<I", len(body)) + body
    return write(name, b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)


NAN, OTHER_NAN, MINUS_ZERO = 0x7FC00000, 0x7FC00001, 0x80000000
base = float_wav("base.wav", [[0.0, 0.5, -0.25, 1.0], [0.125, NAN, 0.0, -1.0]])
for name, other, args, code, text in (
        ("the same samples", [[0.0, 0.5, -0.25, 1.0], [0.125, NAN, 0.0, -1.0]], [], 0,
         "agree, bit-identical: 2 channels of 4 samples at 44100 Hz"),
        ("one sample off", [[0.0, 0.5, -0.25, 1.0], [0.125, NAN, 0.0, -0.75]], [], 1,
         "first at channel 1, sample 3 (6.80272109e-05 s): -1 (0xBF800000) in " + base +
         ", -0.75 (0xBF400000) in {other}, difference 0.25"),
        ("one sample off, within the tolerance", [[0.0, 0.5, -0.25, 1.0],
                                                  [0.125, NAN, 0.0, -0.75]],
         ["--tolerance", "0.25"], 0, "agree, within 0.25: 2 channels of 4 samples at 44100 Hz, "
         "the largest difference 0.25"),
        ("one sample off, beyond the tolerance", [[0.0, 0.5, -0.25, 1.0],
                                                  [0.125, NAN, 0.0, -0.75]],
         ["--tolerance", "0.2"], 1, "1 sample differs (not within 0.2), the largest difference 0.25"),
        ("-0.0 for 0.0", [[0.0, 0.5, -0.25, 1.0], [0.125, NAN, MINUS_ZERO, -1.0]], [], 1,
         "first at channel 1, sample 2 (4.53514739e-05 s): 0 (0x00000000) in " + base +
         ", -0 (0x80000000)"),
        ("-0.0 for 0.0 with a tolerance", [[0.0, 0.5, -0.25, 1.0],
                                           [0.125, NAN, MINUS_ZERO, -1.0]],
         ["--tolerance", "0"], 1, "channel 1, sample 2"),
        ("-0.0 for 0.0 within 1e-9", [[0.0, 0.5, -0.25, 1.0], [0.125, NAN, MINUS_ZERO, -1.0]],
         ["--tolerance", "1e-9"], 0, "agree, within 1e-09"),
        ("another NaN", [[0.0, 0.5, -0.25, 1.0], [0.125, OTHER_NAN, 0.0, -1.0]], [], 1,
         "channel 1, sample 1 (2.2675737e-05 s): NaN (0x7FC00000) in " + base +
         ", NaN (0x7FC00001) in {other}, difference NaN"),
        ("another NaN within a tolerance", [[0.0, 0.5, -0.25, 1.0], [0.125, OTHER_NAN, 0.0, -1.0]],
         ["--tolerance", "1"], 0, "agree, within 1"),
        ("a number for a NaN, whatever the tolerance", [[0.0, 0.5, -0.25, 1.0],
                                                        [0.125, 0.0, 0.0, -1.0]],
         ["--tolerance", "100"], 1, "channel 1, sample 1"),
        ("another rate", [[0.0, 0.5, -0.25, 1.0], [0.125, NAN, 0.0, -1.0]], ["rate"], 1,
         "the sample rates differ: 44100 Hz and 48000 Hz"),
        ("another channel count", [[0.0, 0.5, -0.25, 1.0]], [], 1,
         "the channel counts differ: 2 and 1"),
        ("a shorter file that agrees as far as it goes", [[0.0, 0.5, -0.25], [0.125, NAN, 0.0]],
         [], 1, "the lengths differ: 4 and 3 samples per channel; the first 3 agree, "
         "bit-identical"),
        ("a shorter file that differs", [[0.0, 0.5, -0.5], [0.125, NAN, 0.0]], [], 1,
         "first at channel 0, sample 2")):
    rate = 48000 if args == ["rate"] else 44100
    args = [] if args == ["rate"] else args
    path = float_wav("other.wav", other, rate)
    rc, out, err = run("compare", base, path, *args)
    check(f"compare: {name}", rc == code and text.replace("{other}", path) in out,
          f"exit {rc} {out} {err}")
# A 16-bit file and a float file of the same values agree: samples as the host reads them.
sixteen = wav_file("sixteen.wav", code=1, bits=16, data=b"\x00\x40\x00\xC0")
floats = float_wav("floats.wav", [[0.5, -0.5]])
rc, out, err = run("compare", sixteen, floats)
check("compare: 16-bit integer and float samples of the same values", rc == 0, out + err)
# Two renders in different block sizes: the golden-render use.
rendered = [os.path.join(work, f"blocks-{n}.wav") for n in (1024, 7)]
for path, block in zip(rendered, ("1024", "7")):
    run("render", module, chord, "-o", path, "--block-size", block)
rc, out, err = run("compare", *rendered)
check("compare: renders in blocks of 1024 and 7 are bit-identical", rc == 0 and
      "agree, bit-identical: 1 channel of 132300 samples" in out, out + err)
for name, code, text, args in (
        ("a missing file", 3, "cannot read", [base, os.path.join(work, "absent.wav")]),
        ("a file that is not a WAV", 3, "is a Standard MIDI File, not a WAV file", [one, base]),
        ("one file", 2, "compare needs two WAV files, A.wav B.wav; got 1", [base]),
        ("a negative tolerance", 2, "--tolerance expects a decimal number of 0 or more", [base, base,
                                                                                  "--tolerance",
                                                                                  "-1"]),
        ("a tolerance that is no number", 2, "not 'nan'", [base, base, "--tolerance", "nan"]),
        ("an unknown option", 2, "unknown option for compare: --loose", [base, base, "--loose"])):
    expect_error(f"compare: {name}", code, text, "compare", *args)

# The checks by name: --list shows them, --only runs those, and the JSON gives their times.
rc, out, err = run("validate", "--list")
check("validate --list", rc == 0 and "rest " in out and "long-sleep " in out, out + err)
rc, out, err = run("validate", module, "--only", "rest,wrap", "--json", "--level", "1")
try:
    import json
    report = json.loads(out)
    parsed = [c["check"] for c in report["checks"]]
except ValueError as error:
    parsed = [f"not one JSON document: {error}"]
check("validate --only with --json", rc == 0 and len(parsed) == 6 and "rest" in parsed and
      all("seconds" in c for c in report["checks"]), out + err)
expect_error("validate --only with an unknown check", 2, "no check named 'nap'", "validate",
             module, "--only", "rest,nap")

# The validator's page is made before the checks run: a page that cannot be written is refused
# at once, with the checks' output not yet printed, and the file stays as it was.
page = write("validate-page.html", b"an earlier page\n")
os.chmod(page, 0o444)
rc, out, err = run("validate", module, "--html", page)
check("validate --html to a read-only file is refused before any check runs",
      rc == 3 and "it is read-only" in err and "passed" not in out and
      open(page, "rb").read() == b"an earlier page\n", f"exit {rc} {out!r} {err!r}")
os.chmod(page, 0o644)

# Quenvar without the zero-run mend comes to rest above 0 after an interrupted release: the
# validator fails it, whatever the seed.
for seed in ("1", "2", "3"):
    rc, out, err = run("validate", os.path.join(fakes, f"unmended_quenvar{ext}"), "--level", "1",
                       "--seed", seed, "--only-failed", "--in-process")
    check(f"validate fails the unmended module (seed {seed})",
          rc == 1 and "FAILED  rest: a resting output holds what a sample-by-sample render gives"
          in out,
          out + err)

# The host never destroys a file. An output is written to a temporary file and renamed into
# place only when it is a regular file; the rules below are what that must not break.
import stat
import threading

reference = os.path.join(work, "reference.wav")
rc, out, err = run("render", module, one, "-o", reference)
expected = open(reference, "rb").read() if rc == 0 else b"no reference: " + err.encode()


def run_binary(*args):
    """Runs the host with standard output as bytes: for outputs written to it."""
    result = subprocess.run(emulator + [host] + list(args), capture_output=True)
    return result.returncode, result.stdout, result.stderr.decode(errors="replace")


def leftovers():
    return sorted(n for n in os.listdir(work) if n.endswith(".part"))


# Two outputs that name one file are refused before anything is written, naming both options;
# the file that stood there stays as it was.
options = ("-o", "--csv", "--log", "--plot", "--html")
for i, first in enumerate(options):
    for second in options[i + 1:]:
        good = write("same.out", b"an earlier file\n")
        args = [first, good, second, good]
        if first != "-o":
            args += ["-o", os.path.join(work, "other.wav")]
        rc, out, err = run("render", module, one, *args)
        check(f"{first} and {second} at one path are refused",
              rc == 2 and f"{first} {good} and {second} {good} name the same file" in err and
              open(good, "rb").read() == b"an earlier file\n" and not leftovers(),
              f"exit {rc} {err} {leftovers()}")
# The same file by another name: a path through a folder, a hard link, and standard output.
good = write("same.out", b"an earlier file\n")
link = os.path.join(work, "same-hard.out")
if os.path.exists(link):
    os.remove(link)
os.link(good, link)
os.makedirs(os.path.join(work, "sub"), exist_ok=True)
for name, args, named in (
        ("through a folder", ["-o", good, "--log", os.path.join(work, "sub", "..", "same.out")],
         ("-o", "--log")),
        ("by a hard link", ["-o", good, "--csv", link], ("-o", "--csv")),
        ("both standard output", ["-o", "-", "--log", "-"], ("-o -", "--log -"))):
    rc, out, err = run("render", module, one, *args)
    check(f"two outputs naming one file {name} are refused",
          rc == 2 and all(n in err for n in named) and "name the same file" in err and
          open(good, "rb").read() == b"an earlier file\n", f"exit {rc} {err}")

# An output that is an input is refused, also by another name, and the input stays.
midi_in = write("in.mid", open(one, "rb").read())
script_in = write("in.txt", b"0 90 3C 64\n100 80 3C 00\n")
wav_in = write("in.wav", open(quiet, "rb").read())
for alias in ("in-hard.mid", "in-link.txt"):
    if os.path.lexists(os.path.join(work, alias)):
        os.remove(os.path.join(work, alias))
os.link(midi_in, os.path.join(work, "in-hard.mid"))
os.symlink("in.txt", os.path.join(work, "in-link.txt"))
for name, library, args, source in (
        ("the MIDI file as -o", module, [midi_in, "-o", midi_in], midi_in),
        ("the event script as --log", module, [script_in, "-o", wav, "--log", script_in],
         script_in),
        ("a --input WAV as -o", gain, ["-o", wav_in, "--input", "Signal=" + wav_in], wav_in),
        ("the MIDI file by a hard link", module,
         [midi_in, "-o", os.path.join(work, "in-hard.mid")], midi_in),
        ("the event script by a symbolic link", module,
         [script_in, "-o", wav, "--csv", os.path.join(work, "in-link.txt")], script_in)):
    before = open(source, "rb").read()
    rc, out, err = run("render", library, *args)
    check(f"an output that is {name} is refused",
          rc == 2 and "is the same file as" in err and open(source, "rb").read() == before and
          not leftovers(), f"exit {rc} {err}")

# A symbolic link stays a link; the file it leads to (here in another folder) gets the WAV.
target = write(os.path.join("sub", "target.wav"), b"the old target\n")
link = os.path.join(work, "link.wav")
if os.path.lexists(link):
    os.remove(link)
os.symlink(os.path.join("sub", "target.wav"), link)
rc, out, err = run("render", module, one, "-o", link)
check("-o through a symbolic link replaces its target and keeps the link",
      rc == 0 and os.path.islink(link) and os.readlink(link) == os.path.join("sub", "target.wav")
      and open(target, "rb").read() == expected and
      os.listdir(os.path.join(work, "sub")) == ["target.wav"] and not leftovers(),
      f"exit {rc} {err} {os.listdir(os.path.join(work, 'sub'))}")

# -o - writes the WAV to standard output, and nothing else goes there: the summary, even as
# JSON, goes to standard error. sox reads it from a pipe.
rc, out, err = run_binary("render", module, one, "-o", "-", "--json")
check("-o - writes the WAV alone to standard output, the summary to standard error",
      rc == 0 and out == expected and '"output": "-"' in err, f"exit {rc} {err} {out[:80]}")
if shutil.which("sox"):
    flac = os.path.join(work, "piped.flac")
    producer = subprocess.Popen(emulator + [host, "render", module, one, "-o", "-"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    sox = subprocess.run(["sox", "-t", "wav", "-", flac], stdin=producer.stdout,
                         capture_output=True, text=True)
    producer.stdout.close()
    producer.wait()
    info = subprocess.run(["soxi", "-s", flac], capture_output=True, text=True)
    check("module-host render ... -o - | sox -t wav - out.flac",
          producer.returncode == 0 and sox.returncode == 0 and info.stdout.strip() == "44100",
          f"host {producer.returncode}, sox {sox.returncode} {sox.stderr} {info.stdout}")

# What is not a regular file is written in place: a FIFO (its reader gets the whole WAV) and
# character devices stay what they are.
if windows:
    # NUL, the null device in any folder: no regular file appears for it.
    rc, out, err = run("render", module, one, "-o", os.path.join(work, "NUL"))
    check("-o NUL writes to the null device", rc == 0 and not leftovers() and
          not [n for n in os.listdir(work) if n.upper().startswith("NUL")], f"exit {rc} {err}")
else:
    fifo = os.path.join(work, "fifo.wav")
    if os.path.lexists(fifo):
        os.remove(fifo)
    os.mkfifo(fifo)
    got = []
    # A writer end of our own lets the reader open at once and reach the end only once the
    # host is done, whether or not the host wrote to the FIFO.
    keeper = os.open(fifo, os.O_RDWR)
    reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()))
    reader.start()
    rc, out, err = run("render", module, one, "-o", fifo)
    os.close(keeper)
    reader.join()
    check("-o FIFO: the reader gets the WAV, the FIFO stays",
          rc == 0 and stat.S_ISFIFO(os.lstat(fifo).st_mode) and got == [expected] and
          not leftovers(), f"exit {rc} {err} {[len(g) for g in got]}")
    devices = [("/dev/null", "/dev/null")]
    node = os.path.join(work, "null-device")
    try:
        if os.path.lexists(node):
            os.remove(node)
        os.mknod(node, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # a null device of our own
        devices.append(("a character device of its own", node))
    except OSError:
        pass  # no right to make device nodes here: /dev/null alone
    for name, device in devices:
        rc, out, err = run("render", module, one, "-o", device)
        check(f"-o {name} writes to the device, which stays one",
              rc == 0 and stat.S_ISCHR(os.lstat(device).st_mode) and
              not os.path.exists(device + ".part"), f"exit {rc} {err}")

# /dev/stdout into a pipe: its links end in "pipe:[N]", which is no path; the host writes to
# the pipe itself.
if not windows:
    rc, out, err = run_binary("render", module, one, "-o", "/dev/stdout")
    check("-o /dev/stdout into a pipe writes the WAV there", rc == 0 and out == expected,
          f"exit {rc} {err} {out[:80]}")

# A module that ends the process mid-render: exit 4 with a message, no .part file, and the
# file that stood at the path before stays as it was.
good = write("ended.wav", b"an earlier file\n")
rc, out, err = run("render", os.path.join(fakes, "exits_mid_render" + ext), "-o", good,
                   *[a for option, name in (("--csv", "ended.csv"), ("--log", "ended.log"),
                                            ("--plot", "ended.svg"), ("--html", "ended.html"))
                     for a in (option, os.path.join(work, name))])
made = [n for n in os.listdir(work) if n.startswith("ended.") and n != "ended.wav"]
check("a module that calls exit mid-render: exit 4, a message, no .part file",
      rc == 4 and "the module ended the process during the render" in err and
      not leftovers() and not made and open(good, "rb").read() == b"an earlier file\n",
      f"exit {rc} {err!r} {leftovers()} {made}")

finish()
