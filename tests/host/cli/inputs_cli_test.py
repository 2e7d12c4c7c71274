#!/usr/bin/python3
"""How module-host reads its inputs and how long its default render lasts: a pipe read only as
far as --length needs (an endless writer is left, not waited for), "-" for standard input, a
script told from a MIDI file by its content, the warning when the default tail ends before the
module rests, and the same default length at every block size.

Usage: inputs_cli_test.py HOST MODULE FAKES_DIR SOURCE_DIR WORK_DIR [EMULATOR...]
  HOST       the module-host executable        MODULE     the built module library (Gain beside)
  FAKES_DIR  folder of the fake libraries      SOURCE_DIR the project's source folder
  WORK_DIR   a scratch folder                  EMULATOR   a command to run HOST under (wine)
Prints one line per check and a last line 'N passed, N failed'.
"""
import os
import random
import shlex
import shutil
import struct
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "support"))
from checks import check, finish  # noqa: E402

host, module, fakes, source, work = sys.argv[1:6]
emulator = sys.argv[6:]
windows = host.endswith(".exe")
ext = ".dll" if windows else ".so"
gain = os.path.join(os.path.dirname(module), "Gain" + ext)
examples = os.path.join(source, "examples")
if os.path.isdir(work):
    shutil.rmtree(work)
os.makedirs(work)
# A render that waits for an endless writer would never end: every run has a limit.
LIMIT = 120


def run(*args, stdin=None, data=None):
    """Runs the host; `stdin` a file object, or `data` bytes for its standard input."""
    try:
        result = subprocess.run(emulator + [host] + list(args), capture_output=True,
                                stdin=stdin, input=data, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        return -1, "", f"no end after {LIMIT} s"
    return (result.returncode, result.stdout.decode(errors="replace"),
            result.stderr.decode(errors="replace").replace("\r", ""))


def path(name):
    return os.path.join(work, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    return path(name)


def read_wav(name):
    """(rate, channels as lists of floats) of a 32-bit float WAV the host wrote."""
    data = open(name, "rb").read()
    pos, count, rate = 12, 1, 0
    while pos + 8 <= len(data):
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if data[pos:pos + 4] == b"fmt ":
            count, rate = struct.unpack("<HI", data[pos + 10:pos + 16])
        if data[pos:pos + 4] == b"data":
            body = data[pos + 8:pos + 8 + size]
            samples = struct.unpack(f"<{len(body) // 4}f", body)
            return rate, [list(samples[c::count]) for c in range(count)]
        pos += 8 + size + (size & 1)
    return 0, []


def samples_of(out):
    return int(out.split('"samples": ')[1].split(",")[0]) if '"samples": ' in out else -1


# --- A pipe is read only as far as --length needs ------------------------------------------

def header(rate, channels, bits, code):
    """A WAV header whose sizes are a streaming writer's placeholders (0xFFFFFFFF)."""
    width = bits // 8
    fmt = struct.pack("<HHIIHH", code, channels, rate, rate * width * channels, width * channels,
                      bits)
    return b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + b"fmt " + \
        struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", 0xFFFFFFFF)


def frame_bytes(n, channels, bits, code):
    """Frame n of an endless, deterministic signal: channel c holds a value from n and c."""
    out = b""
    for c in range(channels):
        v = ((n * 7919 + c * 104729) % 65521) - 32760
        if code == 3:
            out += struct.pack("<f", v / 32768.0)
        elif bits == 16:
            out += struct.pack("<h", v)
        else:
            out += struct.pack("<i", v * 256)[:3]
    return out


def value(n, c, code):
    return (((n * 7919 + c * 104729) % 65521) - 32760) / 32768.0


class EndlessWriter(threading.Thread):
    """Writes a header, then frames for ever, until the reader leaves (a broken pipe)."""

    def __init__(self, target, head, frame):
        super().__init__(daemon=True)
        self.target, self.head, self.frame = target, head, frame
        self.written = 0
        self.left = False  # the reader closed its end

    def run(self):
        try:
            with open(self.target, "wb", buffering=0) if isinstance(self.target, str) \
                    else self.target as pipe:
                pipe.write(self.head)
                n = 0
                while True:
                    block = b"".join(self.frame(n + k) for k in range(512))
                    pipe.write(block)
                    n += 512
                    self.written = n
        except (BrokenPipeError, OSError, ValueError):
            self.left = True


if not windows:
    # The reproduction: sox's endless sine through process substitution, as a shell gives it.
    reference = path("sine-1s.wav")
    subprocess.run(["sox", "-n", "-t", "wav", reference, "synth", "1", "sine", "440"],
                   check=True)
    finite = path("finite.wav")
    rc0, _, err0 = run("render", gain, "--input", "Signal=" + reference, "--length", "1s", "-o",
                       finite)
    endless = path("endless.wav")
    # bash's process substitution, as a user types it: <(...) is a pipe the host is named.
    line = " ".join(shlex.quote(w) for w in emulator + [host, "render", gain]) + \
        " --input Signal=<(sox -n -t wav - synth sine 440) --length 1s -o " + shlex.quote(endless)
    try:
        shell = subprocess.run(["bash", "-c", line], capture_output=True, text=True,
                               timeout=LIMIT)
        rc, err = shell.returncode, shell.stderr
    except subprocess.TimeoutExpired:
        rc, err = -1, "no end: the host waits for the endless writer"
    rate, channels = read_wav(endless) if rc == 0 else (0, [[]])
    same = rc0 == 0 and rc == 0 and open(finite, "rb").read() == open(endless, "rb").read()
    check("an endless sox pipe with --length 1s: 1 s of it, as from a finite file",
          rc == 0 and rate == 48000 and len(channels[0]) == 48000 and same,
          f"exit {rc} {err} {err0}, {len(channels[0])} frames at {rate} Hz")

    # The same through standard input: sox's standard output into the host's standard input.
    producer = subprocess.Popen(["sox", "-n", "-t", "wav", "-", "synth", "sine", "440"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    piped = path("piped-stdin.wav")
    rc, out, err = run("render", gain, "--input", "Signal=-", "--length", "1s", "-o", piped,
                       stdin=producer.stdout)
    producer.stdout.close()
    try:
        producer.wait(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        producer.kill()
    check("an endless sox pipe on standard input with --length 1s: 1 s of it",
          rc == 0 and open(piped, "rb").read() == open(finite, "rb").read(), f"exit {rc} {err}")

    # A generator of endless pipes: random formats, channels and lengths. The render holds the
    # --length frames asked for, each the writer's sample, and the writer is left, not waited
    # for. Cases that once failed lead the table.
    rng = random.Random(26)
    cases = [(44100, 1, 16, 1, 44100), (48000, 2, 16, 1, 1), (8000, 3, 24, 1, 70001),
             (96000, 2, 32, 3, 65536)]
    for _ in range(12):
        bits, code = rng.choice([(16, 1), (24, 1), (32, 3)])
        cases.append((rng.choice([8000, 44100, 96000]), rng.randint(1, 3), bits, code,
                      rng.randint(1, 150000)))
    for number, (rate, count, bits, code, length) in enumerate(cases):
        fifo = path(f"endless-{number}.wav")
        os.mkfifo(fifo)
        writer = EndlessWriter(fifo, header(rate, count, bits, code),
                               lambda n, c=count, b=bits, k=code: frame_bytes(n, c, b, k))
        writer.start()
        channel = rng.randint(1, count)
        rendered = path(f"endless-{number}-out.wav")
        rc, out, err = run("render", gain, "--input", f"Signal={fifo}:{channel}", "--length",
                           str(length), "-o", rendered, "--json")
        writer.join(timeout=LIMIT)
        got = read_wav(rendered)[1][0] if rc == 0 else []
        wanted = [value(n, channel - 1, code) for n in range(length)]
        if code == 3:
            wanted = [struct.unpack("<f", struct.pack("<f", v))[0] for v in wanted]
        check(f"endless pipe {number}: {count} channel(s) of {bits}-bit at {rate} Hz, channel "
              f"{channel}, --length {length}",
              rc == 0 and got == wanted and writer.left and not writer.is_alive(),
              f"exit {rc} {err}; {len(got)} frames, writer left {writer.left}")

    # --length in seconds counts at the pipe's own rate when no --sample-rate is given.
    fifo = path("endless-seconds.wav")
    os.mkfifo(fifo)
    writer = EndlessWriter(fifo, header(22050, 1, 16, 1),
                           lambda n: frame_bytes(n, 1, 16, 1))
    writer.start()
    rc, out, err = run("render", gain, "--input", "Signal=" + fifo, "--length", "0.5s", "-o",
                       path("seconds.wav"), "--json")
    writer.join(timeout=LIMIT)
    check("an endless pipe with --length 0.5s at its 22050 Hz: 11025 frames",
          rc == 0 and samples_of(out) == 11025 and '"sample_rate": 22050' in out,
          f"exit {rc} {out} {err}")

    # Without --length a pipe is read to its end, and what is kept is bounded, so an endless
    # pipe never fills the disk: here a folder of 8 MiB, made in a mount namespace of its own.
    small = path("small-tmp")
    os.makedirs(small)
    fifo = path("endless-unbounded.wav")
    os.mkfifo(fifo)
    line = "mount -t tmpfs -o size=8m tmpfs " + shlex.quote(small) + " && TMPDIR=" + \
        shlex.quote(small) + " " + " ".join(shlex.quote(w) for w in [host, "render", gain]) + \
        " --input Signal=" + shlex.quote(fifo) + " -o " + shlex.quote(path("unbounded.wav")) + \
        "; echo \"rc=$?\"; df -k --output=used " + shlex.quote(small) + " | tail -1"
    if subprocess.run(["unshare", "-rm", "true"], capture_output=True).returncode == 0:
        writer = EndlessWriter(fifo, header(44100, 1, 16, 1), lambda n: frame_bytes(n, 1, 16, 1))
        writer.start()
        try:
            shell = subprocess.run(["unshare", "-rm", "bash", "-c", line], capture_output=True,
                                   text=True, timeout=LIMIT)
            said, err = shell.stdout.split(), shell.stderr
        except subprocess.TimeoutExpired:
            said, err = [], "no end"
        writer.join(timeout=LIMIT)
        bound = "is a pipe of more than 7.0 MiB, the most module-host keeps of a pipe (7/8 of " \
            "the free space in " + small + "): a render with --length reads only what it needs"
        check("an endless pipe without --length: refused at the bound, named, nothing left",
              said[:1] == ["rc=3"] and bound in err and said[1:] == ["0"] and writer.left and
              not os.path.exists(path("unbounded.wav")), f"{said} {err}")
    else:
        print("skipped an endless pipe without --length: no mount namespace for a small folder")

# --- "-" is standard input ---------------------------------------------------------------

# A render from standard input is the render from the file, for a MIDI file and a script.
for name in ("single-note.mid", "two-channels.txt"):
    by_path, by_stdin = path("by-path.wav"), path("by-stdin.wav")
    rc1, _, err1 = run("render", module, os.path.join(examples, name), "-o", by_path)
    with open(os.path.join(examples, name), "rb") as f:
        rc2, _, err2 = run("render", module, "-", "-o", by_stdin, stdin=f)
    check(f"{name} from standard input (-) renders as from its path",
          rc1 == 0 and rc2 == 0 and open(by_path, "rb").read() == open(by_stdin, "rb").read(),
          err1 + err2)

# --input PIN=- and PIN=-:N: a WAV from standard input, through a pipe.
stereo = struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16)
body = b"".join(struct.pack("<hh", 1000 * k, -500 * k) for k in range(32))
stereo_wav = b"RIFF" + struct.pack("<I", 4 + 8 + 16 + 8 + len(body)) + b"WAVE" + b"fmt " + \
    struct.pack("<I", 16) + stereo + b"data" + struct.pack("<I", len(body)) + body
for spec, channel in (("Signal=-", 0), ("Signal=-:2", 1)):
    out_wav = path("stdin-input.wav")
    rc, out, err = run("render", gain, "--input", spec, "--length", "32", "-o", out_wav,
                       data=stereo_wav)
    got = read_wav(out_wav)[1][0] if rc == 0 else []
    wanted = [(1000 * k if channel == 0 else -500 * k) / 32768.0 for k in range(32)]
    check(f"--input {spec} reads the WAV on standard input", rc == 0 and got == wanted,
          f"exit {rc} {err}")

# Standard input feeds one input at most: two uses are refused, naming both.
script = open(os.path.join(examples, "two-channels.txt"), "rb").read()
for args, first, second in (
        (["render", gain, "--input", "Signal=-", "--input", "Control=-:1"], "--input Signal=-",
         "--input Control=-:1"),
        (["render", module, "-", "--input", "Signal=-"], "the input file -", "--input Signal=-")):
    rc, out, err = run(*args, "-o", path("twice.wav"), data=script)
    check(f"standard input named twice ({first}, {second}) is refused",
          rc == 2 and first in err and second in err and "standard input" in err and
          not os.path.exists(path("twice.wav")), f"exit {rc} {err}")

# --- A script is known by its content, not by its name -----------------------------------

by_txt = path("by-txt.wav")
run("render", module, os.path.join(examples, "two-channels.txt"), "-o", by_txt)
midi_ref = path("midi-ref.wav")
run("render", module, os.path.join(examples, "single-note.mid"), "-o", midi_ref)
for name, data, reference in (
        ("a script named .dat", script, by_txt),
        ("a script named .mid", script, by_txt),
        ("a script without a name ending", script, by_txt),
        ("a MIDI file named .txt", open(os.path.join(examples, "single-note.mid"), "rb").read(),
         midi_ref)):
    target = write({"a script named .dat": "script.dat", "a script named .mid": "script.mid",
                    "a script without a name ending": "script",
                    "a MIDI file named .txt": "song.txt"}[name], data)
    rendered = path("named.wav")
    rc, out, err = run("render", module, target, "-o", rendered)
    check(f"{name} is read by its content", rc == 0 and
          open(rendered, "rb").read() == open(reference, "rb").read(), f"exit {rc} {err}")
if not windows:
    # A script from a named pipe: read as it comes, once.
    fifo = path("script.fifo")
    os.mkfifo(fifo)

    def feed():
        with open(fifo, "wb") as pipe:
            pipe.write(script)

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    rendered = path("fifo-script.wav")
    rc, out, err = run("render", module, fifo, "-o", rendered)
    feeder.join(timeout=LIMIT)
    check("a script from a named pipe", rc == 0 and
          open(rendered, "rb").read() == open(by_txt, "rb").read(), f"exit {rc} {err}")

# What is neither says what both readings found; a script with a fault past its first event
# is a script; a RIFF RMID is a MIDI file whatever its name.
neither = "is neither a MIDI file (it does not start with \"MThd\", or \"RIFF\" of form " \
    "\"RMID\") nor an event script"
for name, data, code, text in (
        ("text", b"hello there\n", 3, neither + " (line 1: expected a time"),
        ("binary bytes", b"\x7fELF\x02\x01\x01\x00\x00\x00", 3,
         neither + " (it holds the control byte 0x7F at byte offset 0)"),
        ("a WAV file", stereo_wav, 3, neither + " (it holds the control byte 0x00 at byte offset 5)"),
        ("a script with a fault on line 2", b"0 90 3C 64\nlater 80 3C 00\n", 3,
         "standard input: line 2: expected a time"),
        ("a cut MIDI file", open(os.path.join(examples, "single-note.mid"), "rb").read()[:20], 3,
         "standard input: ")):
    rc, out, err = run("render", module, "-", "-o", path("neither.wav"), data=data)
    check(f"input of {name}: {text}", rc == code and text in err and
          (name != "a cut MIDI file" or neither not in err), f"exit {rc} {err}")
rc, out, err = run("render", module, "-", "-o", path("empty.wav"), data=b"")
check("an empty input is a script without events, with a warning",
      rc == 0 and "standard input is empty: read as an event script, it holds no events" in err,
      f"exit {rc} {err}")

# --- The default tail says when it ends before the module rests --------------------------

later_note = write("later-note.txt", b"2048 90 3C 64\n2148 80 3C 00\n")
off_at_100 = write("off-at-100.txt", b"0 90 3C 64\n100 80 3C 00\n")
release_12s = os.path.join(fakes, "release_12s" + ext)
rc, out, err = run("render", release_12s, later_note, "-o", path("cut.wav"), "--json")
warning = "the render ends 10 s after the music, where the default tail ends, but the module " \
    "was still moving there; it comes to rest "
covering = err.split("--tail ")[1].split()[0] if "--tail " in err else "none"
check("a 12 s release cut at 10 s says so, with the --tail that covers it",
      rc == 0 and samples_of(out) == 2148 + 441000 and warning in err and
      f"s after the music: --tail {covering} covers it" in err, f"exit {rc} {err}")
# That tail reaches the output's rest (0 from a sample on), and a millisecond less does not.
if covering != "none":
    ends = []
    for tail in (covering, f"{float(covering) - 0.001:.3f}"):
        rc, out, err = run("render", release_12s, later_note, "-o", path("covered.wav"),
                           "--tail", tail)
        signal = read_wav(path("covered.wav"))[1][0] if rc == 0 else [1.0]
        ends.append(signal[-1] == 0.0)
    check(f"--tail {covering} covers the rest, a millisecond less does not",
          ends == [True, False], str(ends))
for name, library, args, text in (
        ("a module that never rests", os.path.join(fakes, "many_outputs_1" + ext), [],
         "the module was never at rest, neither during the render nor in the 10 s after the "
         "music: the render ends 0.5 s after the music"),
        ("a 12 s release never at rest before it", release_12s, [off_at_100],
         "the module was never at rest, neither during the render nor in the 10 s after"),
        ("a module at rest within the tail", module, [os.path.join(examples, "single-note.mid")],
         None)):
    rc, out, err = run("render", library, *args, "-o", path("warned.wav"))
    said = text is not None and text in err
    check(f"the default tail of {name}: " + ("says so" if text else "no warning"),
          rc == 0 and (said if text else "warning" not in err), f"exit {rc} {err}")

# --- The default length is the same at every block size ----------------------------------

# Real examples through Quenvar, and a decaying tone through Gain, at each block size: the
# same length and the same samples, whatever the blocks. Quenvar reports its rest up to three
# blocks after its output settles; that must not count.
tone = path("tone.wav")
subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", tone, "synth", "0.7", "sine", "300",
                "fade", "0", "0.7", "0.3"], check=True)
renders = [(name, module, [os.path.join(examples, name)]) for name in sorted(os.listdir(examples))
           if name.endswith((".mid", ".txt"))]
renders += [("release of 3 s", os.path.join(fakes, "release_3s" + ext), [off_at_100]),
            ("Quenvar at 7919 Hz", module, [off_at_100, "--sample-rate", "7919"]),
            ("Gain, a decaying tone", gain, ["--input", "Signal=" + tone])]
for name, library, args in renders:
    lengths, contents = {}, set()
    for block in (1, 7, 64, 1024, 4096, 65536, 1048576):
        rendered = path(f"blocks-{block}.wav")
        rc, out, err = run("render", library, *args, "-o", rendered, "--block-size", str(block),
                           "--json")
        lengths[block] = samples_of(out) if rc == 0 else f"exit {rc} {err}"
        contents.add(open(rendered, "rb").read() if rc == 0 else b"")
    check(f"{name}: one length and the same samples at block sizes 1 to 1048576",
          len(set(lengths.values())) == 1 and len(contents) == 1, str(lengths))

finish()
