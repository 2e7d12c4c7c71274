#!/usr/bin/python3
"""The host never destroys a file: outputs that name one file or an input are refused, links
are followed and kept, standard output, FIFOs and devices are written in place, and a module that
ends the process mid-render leaves the earlier file as it was.

Usage: files_cli_test.py HOST MODULE FAKES_DIR SOURCE_DIR WORK_DIR [EMULATOR...]
  (the arguments as cli_support.py describes them)
Prints one line per check and a last line 'N passed, N failed'.
"""
import os
import shutil
import stat
import subprocess
import threading

# The host and the paths every script of the folder is given; it puts tests/support on the path.
from cli_support import (emulator, ext, fakes, gain, host, module, one, run, run_binary, wav,
                         wav_file, windows, work, write)
from checks import check, finish  # noqa: E402

# The host never destroys a file. An output is written to a temporary file and renamed into
# place only when it is a regular file; the rules below are what that must not break.
reference = os.path.join(work, "reference.wav")
rc, out, err = run("render", module, one, "-o", reference)
expected = open(reference, "rb").read() if rc == 0 else b"no reference: " + err.encode()
quiet = wav_file("quiet.wav")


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

finish()
