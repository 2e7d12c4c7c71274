#!/usr/bin/python3
"""`module-host compare`: two WAV files sample by sample, bit-identical or within a tolerance,
the first difference named, and its errors.

Usage: compare_cli_test.py HOST MODULE FAKES_DIR SOURCE_DIR WORK_DIR [EMULATOR...]
  (the arguments as cli_support.py describes them)
Prints one line per check and a last line 'N passed, N failed'.
"""
import os

# The host and the paths every script of the folder is given; it puts tests/support on the path.
from cli_support import examples, expect_error, module, one, run, wav_file, work, write
from checks import check, finish  # noqa: E402

chord = os.path.join(examples, "chord-staggered.mid")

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

finish()
