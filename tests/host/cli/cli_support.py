"""What the command line's test scripts share: the arguments each is given, the host run as a
user runs it, files written into the scratch folder, and a WAV of one channel made by hand.

Every script of the folder takes HOST MODULE FAKES_DIR SOURCE_DIR WORK_DIR [EMULATOR...]:
  HOST       the module-host executable        MODULE     the built module library
  FAKES_DIR  folder of the fake libraries      SOURCE_DIR the project's source folder
  WORK_DIR   a scratch folder of its own       EMULATOR   a command to run HOST under (wine)
"""
import os
import struct
import subprocess
import sys

# The verdict lines every test script prints, from tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "support"))
from checks import check  # noqa: E402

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


def run_binary(*args):
    """Runs the host with standard output as bytes: for outputs written to it."""
    result = subprocess.run(emulator + [host] + list(args), capture_output=True)
    return result.returncode, result.stdout, result.stderr.decode(errors="replace")


def wav_file(name, rate=44100, code=3, bits=32, frames=8, data=None, extra=b""):
    """A one-channel WAV of silence, or with the given data bytes."""
    body = data if data is not None else bytes(frames * bits // 8)
    fmt = struct.pack("<HHIIHH", code, 1, rate, (rate * bits // 8) & 0xFFFFFFFF, bits // 8, bits)
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + \
        struct.pack("<I", len(body)) + body + extra
    return write(name, b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)


wav = os.path.join(work, "out.wav")
one = os.path.join(examples, "single-note.mid")
gain = os.path.join(os.path.dirname(module), "Gain" + ext)  # built beside the module
