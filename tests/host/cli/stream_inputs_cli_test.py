#!/usr/bin/python3
"""Gain's Stream inputs fed from WAV files and numbers, and its Float and Bool pins set by
datatype, by name and by index: what is refused and why, a WAV cut short, a WAV from a pipe.

Usage: stream_inputs_cli_test.py HOST MODULE FAKES_DIR SOURCE_DIR WORK_DIR [EMULATOR...]
  (the arguments as cli_support.py describes them)
Prints one line per check and a last line 'N passed, N failed'.
"""
import os

# The host and the paths every script of the folder is given; it puts tests/support on the path.
from cli_support import expect_error, gain, module, one, run, wav, wav_file, windows, work, write
from checks import check, finish  # noqa: E402

# Gain: Stream inputs fed from WAV files and numbers, Float and Bool pins set by datatype.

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
# A MIDI module without an input file: refused with neither --length nor --tail, else rendered
# without events for that long, as a script without events renders it (its resting output).
expect_error("render without an input, --length or --tail for a MIDI module", 2,
             "render needs an input file (MIDI or event script) for the module's MIDI input "
             "'MIDI In', or --length or --tail to render it without events",
             "render", module, "-o", wav)
no_events = write("no-events.txt", b"# no events\n")
for name, args, samples in (("--length 100", ["--length", "100"], 100),
                            ("--length 2ms", ["--length", "2ms"], 88),
                            ("--tail 0.01", ["--tail", "0.01"], 441)):
    bare, scripted = os.path.join(work, "bare.wav"), os.path.join(work, "scripted.wav")
    rc, out, err = run("render", module, "-o", bare, "--json", *args)
    rc2, out2, err2 = run("render", module, no_events, "-o", scripted, *args)
    check(f"a MIDI module without an input file, {name}: {samples} samples of its resting output",
          rc == 0 and rc2 == 0 and f'"samples": {samples},' in out and '"events_sent": 0,' in out
          and open(bare, "rb").read() == open(scripted, "rb").read(), out + err + err2)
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

finish()
