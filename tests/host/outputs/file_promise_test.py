#!/usr/bin/python3
"""The file promise of `module-host render` as a property, over random command lines.

A sandbox of awkward files (existing outputs of several modes and owners, symbolic links in the
same and another folder, dangling links, links to links and a loop, hard links, files, links,
FIFOs and folders named like outputs or like temporary files, inputs named like temporaries,
folders the user cannot write holding files it can) is built afresh for each case; a random
render runs over it, once, twice at once sharing outputs, or once cut short by a signal; as root
and as an unprivileged user. The tree before and after is compared:
- a run that exits 0 changed exactly the outputs it names (through links: the final target),
  each whole and equal to the same command run alone in a clean copy, with the mode (and, as
  root, the owner) the old file had, or 0666 & ~umask for a new one; it refused what it must
  refuse (a read-only or unwritable target, a target in a folder it cannot write, a folder, an
  input of the run, one file named twice);
- a run that does not exit 0 changed, created and removed nothing (after SIGKILL, which nothing
  can catch, a `.NAME.XXXXXX.part` beside a target is allowed, or all an exit-0 run does when
  it came after the last rename);
- the exit code is 0, 2, 3, 4 or death by the signal sent, and no run hangs.
Beside the generator, a table of fixed cases that once failed, each a named check.

Usage: file_promise_test.py [--cases N] [--seed S] [--jobs J] [--modes one,two,signal]
                            [--users root,unprivileged] [--timeout SECONDS] [--no-fixed]
                            [--keep] HOST MODULE GAIN SOURCE_DIR WORK_DIR [EMULATOR...]
Case K of a run with --seed S uses the seed S+K; `--seed S+K --cases 1 --no-fixed` reruns it.
Prints one line per case and fixed case, a count of violations by kind, and 'N passed, N failed'.
"""
import argparse
import hashlib
import math
import os
import random
import re
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import threading
import time
import wave
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "support"))
from checks import check, finish  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--cases", type=int, default=300)
parser.add_argument("--seed", type=int, default=1)
parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
parser.add_argument("--modes", default="one,two,signal")
parser.add_argument("--users", default="root,unprivileged")
parser.add_argument("--timeout", type=float, default=20.0, help="seconds a run may take")
parser.add_argument("--no-fixed", action="store_true", help="only the generated cases")
parser.add_argument("--keep", action="store_true", help="keep the sandboxes of failed cases")
parser.add_argument("host")
parser.add_argument("module")
parser.add_argument("gain")
parser.add_argument("source")
parser.add_argument("work")
parser.add_argument("emulator", nargs="*")
options = parser.parse_args()

HOST = os.path.abspath(options.host)
MODULE = os.path.abspath(options.module)
GAIN = os.path.abspath(options.gain)
WORK = os.path.abspath(options.work)
EMULATOR = options.emulator
WINDOWS = HOST.endswith(".exe")
MODES = options.modes.split(",")
EXAMPLES = os.path.join(options.source, "examples")
DOCUMENTED = {0, 2, 3, 4}
NOBODY = 65534
AS_ROOT = os.getuid() == 0

# ---------------------------------------------------------------------------------------------
# The sandbox. U owns what the unprivileged user may write; R ("someone else") owns the rest.
# As root, U is nobody; otherwise U is this user and R-owned entries are this user's too.
U = NOBODY if AS_ROOT else os.getuid()
UG = NOBODY if AS_ROOT else os.getgid()
R, RG = (0, 0) if AS_ROOT else (os.getuid(), os.getgid())


def tone(seconds, hz):
    """A 16-bit mono WAV of a sine, as bytes."""
    frames = int(44100 * seconds)
    data = b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * hz * i / 44100)))
                    for i in range(frames))
    path = os.path.join(WORK, f"tone-{seconds}-{hz}.wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(data)
    with open(path, "rb") as f:
        return f.read()


def example(name):
    with open(os.path.join(EXAMPLES, name), "rb") as f:
        return f.read()


def old(path):
    return f"old contents of {path}\n".encode() * 40


os.makedirs(WORK, exist_ok=True)
os.chmod(WORK, 0o755)
with open(MODULE, "rb") as f:
    MODULE_BYTES = f.read()
# A WAV whose fmt chunk is cut off: refused as a bad input (exit 3).
CORRUPT = b"RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00"

# Folders first; their modes are set last, so that a folder without write permission can be
# filled. (path, mode, owner, group).
FOLDERS = [
    ("d", 0o755, U, UG), ("other", 0o755, U, UG), ("in", 0o755, U, UG),
    ("ro", 0o555, U, UG),        # the user's own folder without write permission
    ("rootdir", 0o755, R, RG),   # someone else's folder, holding a file the user may write
    ("shared", 0o777, R, RG),    # a folder anyone may write, holding someone else's file
    ("sticky", 0o1777, R, RG),   # as /tmp: only a file's owner may replace it
    ("dir.wav", 0o755, U, UG), ("z.wav.part", 0o755, U, UG), (".z.wav.Q1w2E3.part", 0o755, U, UG),
]
# Every other entry: (path, kind, mode, owner, group, contents or link target).
ENTRIES = [
    # Existing outputs of several modes and owners.
    ("out.wav", "file", 0o644, U, UG, None), ("out.csv", "file", 0o640, U, UG, None),
    ("out.log", "file", 0o600, U, UG, None), ("out.svg", "file", 0o444, U, UG, None),
    ("out.html", "file", 0o644, R, RG, None), ("shared.wav", "file", 0o666, R, RG, None),
    ("m640.wav", "file", 0o640, U, UG, None), ("ro444.wav", "file", 0o444, U, UG, None),
    ("m600.csv", "file", 0o600, U, UG, None), ("d/keep.wav", "file", 0o644, U, UG, None),
    ("d/keep.csv", "file", 0o664, U, UG, None), ("other/plot.svg", "file", 0o644, U, UG, None),
    ("ro/w.wav", "file", 0o644, U, UG, None), ("ro/w.csv", "file", 0o666, U, UG, None),
    ("rootdir/n.wav", "file", 0o644, U, UG, None),
    # Someone else's files the user may write: one it may not read (no hard link to it may be
    # made), two in a sticky folder (which only their owner may replace).
    ("shared/take.wav", "file", 0o622, R, RG, None), ("sticky/r.wav", "file", 0o666, R, RG, None),
    ("sticky/notes.csv", "file", 0o666, R, RG, None),
    # Named like temporary files, beside the outputs they would belong to.
    ("x.wav", "file", 0o644, U, UG, None), ("x.wav.part", "file", 0o644, U, UG, None),
    (".x.wav.part", "file", 0o644, U, UG, None), (".x.wav.AAAAAA.part", "file", 0o644, U, UG, None),
    (".out.wav.Zz09Yy.part", "file", 0o600, U, UG, None),
    ("victim.dat", "file", 0o644, U, UG, None), ("y.wav.part", "link", 0, U, UG, "victim.dat"),
    ("hvictim.dat", "file", 0o644, U, UG, None), ("h.wav.part", "hard", 0, 0, 0, "hvictim.dat"),
    ("f.wav.part", "fifo", 0o644, U, UG, None), (".f.wav.AAAAAA.part", "fifo", 0o644, U, UG, None),
    ("fifo.wav", "fifo", 0o666, U, UG, None),
    # Links: in the same and another folder, dangling, to a link, a loop, from a subfolder.
    ("same-target.wav", "file", 0o644, U, UG, None),
    ("lnk-same.wav", "link", 0, U, UG, "same-target.wav"),
    ("other/target.wav", "file", 0o640, U, UG, None),
    ("lnk-other.wav", "link", 0, U, UG, "other/target.wav"),
    ("lnk2.wav", "link", 0, U, UG, "lnk-same.wav"),
    ("dangling.wav", "link", 0, U, UG, "other/nothing.wav"),
    ("dangling-missing.wav", "link", 0, U, UG, "missing/x.wav"),
    ("loop.wav", "link", 0, U, UG, "loop.wav"),
    ("d/up.csv", "link", 0, U, UG, "../out.csv"),
    ("hother.dat", "file", 0o644, U, UG, None), ("hl.wav", "hard", 0, 0, 0, "hother.dat"),
    # Inputs, some named like temporary files or reached through links.
    ("in/song.mid", "file", 0o644, U, UG, example("chord-staggered.mid")),
    ("in/one.mid", "file", 0o644, U, UG, example("single-note.mid")),
    ("in/notes.txt", "file", 0o644, U, UG, example("two-channels.txt")),
    ("in/song-link.mid", "link", 0, U, UG, "song.mid"),
    ("in/song-hard.mid", "hard", 0, 0, 0, "in/song.mid"),
    ("song.wav.part", "file", 0o644, U, UG, example("single-note.mid")),
    ("m.wav.part", "file", 0o755, U, UG, MODULE_BYTES),
    ("tone.wav", "file", 0o644, U, UG, tone(0.3, 440)),
    ("o.wav.part", "file", 0o644, U, UG, tone(0.5, 660)),
    ("in/tone-link.wav", "link", 0, U, UG, "../tone.wav"),
    ("corrupt.wav", "file", 0o644, U, UG, CORRUPT),
]
# Under wine a link that leads nowhere cannot be told from no file at all (every Windows call
# sees nothing there), so no Windows host can keep it: such links stay out of that sandbox.
if WINDOWS:
    ENTRIES = [e for e in ENTRIES if e[0] not in ("dangling.wav", "dangling-missing.wav")]
INPUT_PATHS = {"in/song.mid", "in/one.mid", "in/notes.txt", "in/song-link.mid",
               "in/song-hard.mid", "song.wav.part", "m.wav.part", "tone.wav", "o.wav.part",
               "in/tone-link.wav", "corrupt.wav"}


def build_sandbox(root, clean=False):
    """The awkward tree in `root`; with `clean`, only the folders (all writable) and inputs."""
    os.makedirs(root)
    os.chmod(root, 0o755)
    for path, mode, uid, gid in FOLDERS:
        if not clean or path in ("d", "other", "in", "ro", "rootdir", "shared", "sticky"):
            os.mkdir(os.path.join(root, path))
    for path, kind, mode, uid, gid, what in ENTRIES:
        if clean and path not in INPUT_PATHS:
            continue
        full = os.path.join(root, path)
        if kind == "file":
            with open(full, "wb") as f:
                f.write(old(path) if what is None else what)
            os.chmod(full, mode)
        elif kind == "link":
            os.symlink(what, full)
        elif kind == "hard":
            os.link(os.path.join(root, what), full)
        elif kind == "fifo":
            os.mkfifo(full)
            os.chmod(full, mode)
        if AS_ROOT and kind != "hard":
            os.lchown(full, uid, gid)
    if AS_ROOT:
        os.chown(root, U, UG)
    for path, mode, uid, gid in FOLDERS:
        full = os.path.join(root, path)
        if os.path.isdir(full):
            if AS_ROOT:
                os.chown(full, uid, gid)
            os.chmod(full, 0o755 if clean else mode)


def remove_tree(root):
    def writable_again(function, path, info):
        os.chmod(os.path.dirname(path), 0o755)
        function(path)
    shutil.rmtree(root, onerror=writable_again)


# ---------------------------------------------------------------------------------------------
# Snapshots: every entry under the root by its relative path, links not followed.
def snapshot(root):
    tree = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(folder, name)
            st = os.lstat(full)
            kind = ("link" if stat.S_ISLNK(st.st_mode) else "dir" if stat.S_ISDIR(st.st_mode)
                    else "fifo" if stat.S_ISFIFO(st.st_mode) else
                    "file" if stat.S_ISREG(st.st_mode) else "other")
            content = None
            if kind == "link":
                content = os.readlink(full)
            elif kind == "file":
                with open(full, "rb") as f:
                    content = hashlib.sha256(f.read()).hexdigest()
            tree[os.path.relpath(full, root)] = (kind, stat.S_IMODE(st.st_mode), st.st_uid,
                                                 st.st_gid, st.st_ino, content)
    return tree


def describe(entry):
    if entry is None:
        return "nothing"
    kind, mode, uid, gid, ino, content = entry
    what = f" -> {content}" if kind == "link" else f" sha {content[:10]}" if kind == "file" else ""
    return f"{kind} {mode:03o} {uid}:{gid} inode {ino}{what}"


def final_path(tree, path):
    """`path` through every symbolic link of the snapshot `tree`, as a relative path."""
    for _ in range(40):
        entry = tree.get(path)
        if entry is None or entry[0] != "link":
            return path
        path = os.path.normpath(os.path.join(os.path.dirname(path), entry[5]))
    return path  # a loop: the host must refuse it


# ---------------------------------------------------------------------------------------------
# Command lines.
OUTPUT_OPTIONS = ["-o", "--csv", "--log", "--plot", "--html"]
EXISTING = [p for p, *_ in FOLDERS] + [p for p, *_ in ENTRIES if p not in INPUT_PATHS]
NEW = ["new.wav", "new.csv", "d/new.log", "other/new.svg", "new.html", "ro/new.wav",
       "rootdir/new.csv", "missing/new.wav", "new.wav.part", "y.wav", "h.wav", "f.wav", "z.wav",
       "song.wav", "m.wav", "o.wav", "d/shared-new.wav"]
MIDI_INPUTS = ["in/song.mid", "in/one.mid", "in/notes.txt", "in/song-link.mid",
               "in/song-hard.mid", "song.wav.part"]
WAV_INPUTS = ["tone.wav", "o.wav.part", "in/tone-link.wav"]


class Command:
    """One render: its arguments (paths relative to the sandbox), the outputs by option, the
    inputs, and the file-size limit it runs under (bytes, 0 for none)."""

    def __init__(self, args, outputs, inputs, fsize=0, full_stdout=False):
        self.args, self.outputs, self.inputs, self.fsize = args, outputs, inputs, fsize
        self.full_stdout = full_stdout  # standard output a full disk: the summary fails

    def __repr__(self):
        limit = f"(file-size limit {self.fsize} bytes) " if self.fsize else ""
        return limit + "module-host " + shlex.join(self.args)


def render_command(rng, outputs, long=False, avoid=None):
    """A render of Module or Gain writing `outputs` ({option: path}); `avoid`, a command whose
    input this one must not share, so that the two results differ."""
    while True:
        inputs = []
        if rng.random() < 0.6:
            library = "m.wav.part" if rng.random() < 0.25 else MODULE
            song = rng.choice(MIDI_INPUTS)
            args = ["render", library, song]
            inputs = [song] + ([library] if library == "m.wav.part" else [])
            if long:
                args += ["--length", rng.choice(["10s", "30s"]), "--no-sleep"]
            elif rng.random() < 0.3:
                args += ["--length", rng.choice(["0.5s", "2s"])]
        else:
            wav = rng.choice(WAV_INPUTS + ["corrupt.wav"] * (0 if avoid else 1))
            length = rng.choice(["10s", "30s"] if long else ["0.2s", "0.5s", "1s"])
            args = ["render", GAIN, "--input", f"Signal={wav}", "--length", length]
            if long:
                args.append("--no-sleep")
            inputs = [wav]
        if avoid is None or (inputs[:1] != avoid.inputs[:1] and args[2:] != avoid.args[2:]):
            break
    if rng.random() < 0.05:
        args += ["--block-size", "0"]  # a bad option value: refused before anything is written
    for option, path in outputs.items():
        args += [option, path]
    fsize = rng.choice([0] * 8 + [40000, 300000, 1000000])
    return Command(args, outputs, inputs, fsize)


def random_outputs(rng, inputs=True):
    """Outputs by option; without `inputs`, none is an input (of two runs at once, one may not
    replace what the other reads)."""
    options = ["-o"] + [o for o in OUTPUT_OPTIONS[1:] if rng.random() < 0.4]
    outputs = {}
    for option in options:
        r = rng.random() if inputs else rng.random() * 0.9
        if r < 0.5:
            outputs[option] = rng.choice(EXISTING)
        elif r < 0.9:
            outputs[option] = rng.choice(NEW)
        elif r < 0.95:
            outputs[option] = rng.choice(sorted(INPUT_PATHS))
        else:
            outputs[option] = rng.choice(["/dev/null", "-"] if not WINDOWS else ["-"])
    return outputs


class Case:
    def __init__(self, seed, mode, user, commands, signal_at=None, signum=None):
        self.seed, self.mode, self.user, self.commands = seed, mode, user, commands
        self.signal_at, self.signum = signal_at, signum
        self.umask = random.Random(seed).choice([0o022, 0o002, 0o077])

    def title(self):
        sent = f", {signal.Signals(self.signum).name} at {self.signal_at:.3f} s" \
            if self.signum else ""
        return f"seed {self.seed}: {self.mode}, {self.user}, umask {self.umask:03o}{sent}"


def generate(seed, users):
    rng = random.Random(seed)
    mode = rng.choice(MODES)
    user = rng.choice(users)
    outputs = random_outputs(rng, inputs=mode != "two")
    if mode == "two":
        first = render_command(rng, outputs)
        # The second shares some outputs and may name others of its own.
        shared = {o: p for o, p in outputs.items() if o == "-o" or rng.random() < 0.7}
        for o in OUTPUT_OPTIONS[1:]:
            if o not in shared and rng.random() < 0.2:
                shared[o] = rng.choice(NEW)
        return Case(seed, mode, user, [first, render_command(rng, shared, avoid=first)])
    if mode == "signal":
        signum = rng.choice([signal.SIGINT, signal.SIGTERM, signal.SIGHUP] * 3 + [signal.SIGKILL])
        return Case(seed, mode, user, [render_command(rng, outputs, long=rng.random() < 0.7)],
                    rng.uniform(0.0, 0.6), signum)
    return Case(seed, mode, user, [render_command(rng, outputs)])


# ---------------------------------------------------------------------------------------------
# Running.
def wrapped(command, user, umask):
    limit = f"ulimit -f {max(1, command.fsize // 512)}; " if command.fsize else ""
    full = " >/dev/full" if command.full_stdout else ""
    argv = ["sh", "-c", f'umask {umask:03o}; {limit}trap "" XFSZ; exec "$@"{full}', "sh"]
    if user == "unprivileged" and AS_ROOT:
        argv += ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
    return argv + EMULATOR + [HOST] + command.args


class Result:
    def __init__(self):
        self.rc, self.hung, self.stdout, self.stderr, self.fifo = None, False, b"", "", {}


def run(root, commands, user, umask, fifos=(), signal_at=None, signum=None):
    """Runs the commands at once in `root`; `fifos`, FIFOs (relative paths) drained as they are
    written. Returns a Result per command; the FIFOs' bytes in the first."""
    readers = {p: os.open(os.path.join(root, p), os.O_RDONLY | os.O_NONBLOCK) for p in fifos}
    data = {p: bytearray() for p in fifos}
    procs, files = [], []
    for k, command in enumerate(commands):
        out = open(os.path.join(root + ".io", f"out{k}"), "w+b")
        err = open(os.path.join(root + ".io", f"err{k}"), "w+b")
        files.append((out, err))
        procs.append(subprocess.Popen(wrapped(command, user, umask), cwd=root, stdout=out,
                                      stderr=err, stdin=subprocess.DEVNULL,
                                      start_new_session=True))
    start = time.monotonic()
    results = [Result() for _ in commands]
    sent = False

    def drain():
        for p, fd in readers.items():
            while True:
                try:
                    chunk = os.read(fd, 1 << 16)
                except BlockingIOError:
                    break
                if not chunk:
                    break
                data[p] += chunk

    while any(r.rc is None for r in results):
        now = time.monotonic() - start
        if signum and not sent and now >= signal_at:
            if procs[0].poll() is None:
                os.kill(procs[0].pid, signum)
            sent = True
        for proc, result in zip(procs, results):
            if result.rc is None and proc.poll() is not None:
                result.rc = proc.returncode
        if now > options.timeout:
            for proc, result in zip(procs, results):
                if result.rc is None:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
                    result.rc, result.hung = proc.returncode, True
        drain()
        time.sleep(0.003)
    drain()
    for fd in readers.values():
        os.close(fd)
    for (out, err), result in zip(files, results):
        out.seek(0)
        err.seek(0)
        result.stdout = out.read()
        result.stderr = err.read().decode(errors="replace").replace("\r", "")
        out.close()
        err.close()
    results[0].fifo = {p: bytes(b) for p, b in data.items()}
    return results


_references = {}
_references_lock = threading.Lock()


def reference(command):
    """The same command run alone as root in a clean copy (the inputs and folders only):
    (exit code, {option: bytes}), cached by its arguments."""
    key = tuple(command.args)
    with _references_lock:
        if key in _references:
            return _references[key]
    root = os.path.join(WORK, f"ref-{threading.get_ident()}")
    for leftover in (root, root + ".io"):
        if os.path.exists(leftover):
            remove_tree(leftover)
    build_sandbox(root, clean=True)
    os.mkdir(root + ".io")
    plain = Command(command.args, command.outputs, command.inputs)
    result = run(root, [plain], "root", 0o022)[0]
    contents = {}
    for option, path in command.outputs.items():
        if path == "-":
            contents[option] = result.stdout
        elif path != "/dev/null" and os.path.isfile(os.path.join(root, path)):
            with open(os.path.join(root, path), "rb") as f:
                contents[option] = hashlib.sha256(f.read()).hexdigest()
    value = (result.rc, contents)
    remove_tree(root)
    remove_tree(root + ".io")
    with _references_lock:
        _references[key] = value
    return value


# ---------------------------------------------------------------------------------------------
# The checker: what may differ between the trees, by the runs' exit codes.
def may_write(entry, uid, gid, bits):
    """Whether the user uid:gid has all of `bits` (of 0o7 each) on a snapshot entry."""
    mode = entry[1]
    if uid == 0:
        return bits & 0o1 == 0 or mode & 0o111 != 0  # root: every bit but x needs no grant
    shift = 6 if entry[2] == uid else 3 if entry[3] == gid else 0
    return (mode >> shift) & bits == bits


def judge(case, before, after, results):
    """The violations of a case: a list of (kind, detail)."""
    found = []
    uid, gid = (NOBODY, NOBODY) if case.user == "unprivileged" and AS_ROOT else \
        (os.getuid(), os.getgid())
    new_mode = 0o666 & ~case.umask
    allowed = {}  # final path -> [(command, option)] of the runs that exited 0
    for command, result in zip(case.commands, results):
        died_by_signal = case.signum is not None and result.rc == -case.signum
        if result.hung:
            found.append(("hang", f"{command!r} still running after {options.timeout} s"))
        elif result.rc not in DOCUMENTED and not died_by_signal:
            found.append(("undocumented exit code",
                          f"exit {result.rc}: {command!r}: {result.stderr[-300:]!r}"))
        if result.rc != 0:
            continue
        finals = {}
        for option, path in command.outputs.items():
            if path in ("-", "/dev/null"):
                continue
            final = final_path(before, path)
            allowed.setdefault(final, []).append((command, option))
            entry, folder = before.get(final), before.get(os.path.dirname(final) or ".")
            refuse = None
            if entry is not None and entry[0] == "link":
                refuse = "a loop of links"
            elif entry is not None and entry[0] == "dir":
                refuse = "a folder"
            elif entry is not None and entry[0] == "file" and entry[1] & 0o222 == 0:
                refuse = f"read-only (mode {entry[1]:03o})"
            elif entry is not None and entry[0] == "file" and not may_write(entry, uid, gid, 2):
                refuse = f"not writable by uid {uid} ({describe(entry)})"
            elif (entry is None or entry[0] == "file") and folder is not None and \
                    not may_write(folder, uid, gid, 3):
                refuse = f"in a folder uid {uid} cannot write ({describe(folder)})"
            identity = entry[4] if entry is not None and entry[0] == "file" else None
            for source in command.inputs:
                source_entry = before.get(final_path(before, source))
                if final_path(before, source) == final or \
                        (identity and source_entry and source_entry[4] == identity):
                    refuse = f"the input {source}"
            twin = finals.get(identity or final)
            if twin:
                refuse = f"the same file as {twin}"
            finals[identity or final] = f"{option} {path}"
            if refuse:
                found.append(("exit 0 where it must refuse",
                              f"{option} {path} is {refuse}: {command!r}"))
    # Every path: unchanged unless an exit-0 run names it.
    killed = case.signum == signal.SIGKILL and results[0].rc == -signal.SIGKILL
    targets = {os.path.split(final_path(before, path))
               for path in case.commands[0].outputs.values()}
    for path in sorted(set(before) | set(after)):
        old_entry, new_entry = before.get(path), after.get(path)
        if path in allowed and old_entry is not None and old_entry[0] == "fifo":
            if new_entry != old_entry:
                found.append(("output's kind or mode changed", f"{path}: FIFO "
                              f"{describe(old_entry)}, now {describe(new_entry)}"))
            continue
        if path in allowed and (old_entry is None or old_entry[0] == "file"):
            expected = []
            for command, option in allowed[path]:
                rc, contents = reference(command)
                if rc != 0:
                    found.append(("exit 0 where the run alone fails",
                                  f"{command!r}: alone it exits {rc}"))
                expected.append(contents.get(option))
            if new_entry is None or new_entry[0] != "file":
                found.append(("output's kind or mode changed",
                              f"{path}: {describe(old_entry)}, now {describe(new_entry)}"))
                continue
            if new_entry[5] not in expected:
                found.append(("output not equal to the run alone",
                              f"{path}: {describe(new_entry)}, the run alone wrote "
                              f"{[e and e[:10] for e in expected]}"))
            mode = old_entry[1] if old_entry else new_mode
            # A Windows program sees only the read-only attribute of a mode.
            if (new_entry[1] != mode) if not WINDOWS else \
                    (new_entry[1] & 0o222 == 0) != (mode & 0o222 == 0):
                found.append(("mode not kept", f"{path}: mode {new_entry[1]:03o}, expected "
                              f"{mode:03o} ({'old file' if old_entry else 'new, umask'})"))
            if old_entry and (uid == 0 or old_entry[2] == uid) and \
                    new_entry[2:4] != old_entry[2:4] and not WINDOWS:
                found.append(("owner not kept", f"{path}: {new_entry[2]}:{new_entry[3]}, "
                              f"was {old_entry[2]}:{old_entry[3]}"))
            continue
        if old_entry == new_entry:
            continue
        if killed and old_entry is None and new_entry[0] == "file":
            folder, name = os.path.split(path)
            if any(f == folder and re.fullmatch(re.escape("." + t) + r"\.[A-Za-z0-9]{6}\.part",
                                                name) for f, t in targets):
                continue  # SIGKILL cannot be caught: its temporary may stay
        failed_names = {final_path(before, p) for c, r in zip(case.commands, results)
                        if r.rc != 0 for p in c.outputs.values()}
        kind = ("temporary left behind" if old_entry is None and path.endswith(".part")
                else "failed run changed the tree"
                if path in failed_names or all(r.rc != 0 for r in results)
                else "exit 0 changed a path it does not name")
        found.append((kind, f"{path}: was {describe(old_entry)}, now {describe(new_entry)}"))
    # A FIFO named as an output of one run that exits 0 carries what the run alone writes.
    if case.mode != "two" and results[0].rc == 0:
        for option, path in case.commands[0].outputs.items():
            final = final_path(before, path)
            if final in results[0].fifo:
                rc, contents = reference(case.commands[0])
                if hashlib.sha256(results[0].fifo[final]).hexdigest() != contents.get(option):
                    found.append(("output not equal to the run alone",
                                  f"FIFO {path}: {len(results[0].fifo[final])} bytes read"))
            if path == "-" and reference(case.commands[0])[1].get(option) != results[0].stdout:
                found.append(("output not equal to the run alone", "standard output"))
    return found


counts = {}
counts_lock = threading.Lock()


def play(case, name=None, expect=None):
    """Runs a case in a sandbox of its own and records its check. `expect`: for a fixed case,
    (exit codes, text its standard error must hold or None)."""
    root = os.path.join(WORK, f"case-{case.seed}" if name is None else
                        "fixed-" + re.sub(r"[^A-Za-z0-9]+", "-", name))
    for leftover in (root, root + ".io"):
        if os.path.exists(leftover):
            remove_tree(leftover)
    build_sandbox(root)
    os.mkdir(root + ".io")
    before = snapshot(root)
    fifos = sorted({final_path(before, p) for c in case.commands for p in c.outputs.values()
                    if before.get(final_path(before, p), ("",))[0] == "fifo"})
    results = run(root, case.commands, case.user, case.umask, fifos, case.signal_at, case.signum)
    after = snapshot(root)
    found = judge(case, before, after, results)
    if found and case.signum == signal.SIGKILL and results[0].rc == -signal.SIGKILL:
        # Nothing can hold SIGKILL off between the last rename and the exit: a run killed
        # then has done all an exit-0 run does.
        results[0].rc = 0
        if not judge(case, before, after, results):
            found = []
        results[0].rc = -signal.SIGKILL
    if expect is not None:
        codes, text = expect
        rcs = [r.rc for r in results]
        if rcs not in codes:
            found.append(("exit code not the one promised", f"exit {rcs}, promised {codes}"))
        if text and not re.search(text, results[0].stderr):
            found.append(("message does not name it", f"stderr {results[0].stderr!r} lacks "
                          f"/{text}/"))
    with counts_lock:
        for kind, _ in found:
            counts[kind] = counts.get(kind, 0) + 1
        lines = [f"{kind}: {detail}" for kind, detail in found]
        runs = "; ".join(f"exit {r.rc}: {c!r}" for c, r in zip(case.commands, results))
        rerun = "rerun: " + shlex.join(
            [sys.argv[0], "--seed", str(case.seed), "--cases", "1", "--no-fixed", "--modes",
             options.modes, "--users", options.users, "--timeout", str(options.timeout),
             options.host, options.module, options.gain, options.source, options.work] +
            EMULATOR) if name is None else ""
        check(name or case.title(), not found,
              case.title() + (f" in {root}" if options.keep else "") + f"\n    {runs}\n    " +
              "\n    ".join(lines) +
              (f"\n    {rerun}" if rerun else "") +
              "".join(f"\n    stderr {k}: {r.stderr.strip()[-400:]!r}"
                      for k, r in enumerate(results) if r.rc != 0))
    remove_tree(root + ".io")
    if not (found and options.keep):
        remove_tree(root)
    return found


# ---------------------------------------------------------------------------------------------
def unprivileged_reason():
    """None when the host runs as the unprivileged user here; otherwise why not."""
    if WINDOWS:
        return "the wine prefix belongs to root, and wine runs no prefix of another user"
    if not AS_ROOT:
        return None  # this user is the unprivileged one
    probe = os.path.join(WORK, "probe")
    if os.path.exists(probe):
        remove_tree(probe)
    os.mkdir(probe)
    os.chown(probe, NOBODY, NOBODY)
    try:
        done = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}",
                               "--clear-groups", HOST, "render", GAIN, "--input", "Signal=0",
                               "--length", "0.01s", "-o", "p.wav"],
                              cwd=probe, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"setpriv to uid {NOBODY} failed: {error}"
    finally:
        made = os.path.exists(os.path.join(probe, "p.wav"))
        remove_tree(probe)
    if done.returncode != 0 or not made:
        return f"the host does not run as uid {NOBODY} ({done.returncode}: " \
            f"{done.stderr.strip()[-200:]}); the build folder must be readable by it"
    return None


users = []
if AS_ROOT and "root" in options.users:
    users.append("root")
elif "root" in options.users:
    print("skipped: the cases as root (the test does not run as root)")
if "unprivileged" in options.users:
    reason = unprivileged_reason()
    if reason:
        print(f"skipped: the cases as an unprivileged user: {reason}")
    else:
        users.append("unprivileged")
if "signal" in MODES and WINDOWS:
    MODES.remove("signal")
    print("skipped: runs cut short by a signal (a POSIX signal to wine is not a Windows "
          "Ctrl-C or console close)")


def cmd(*args, fsize=0, full_stdout=False):
    """A fixed case's command, its outputs and inputs read from the arguments."""
    args = list(args)
    outputs = {args[k]: args[k + 1] for k in range(len(args) - 1) if args[k] in OUTPUT_OPTIONS}
    inputs = [a.split("=", 1)[1] if a.startswith("Signal=") else a for a in args[1:]
              if a in INPUT_PATHS or a.startswith("Signal=")]
    return Command(["render"] + args, outputs, inputs, fsize, full_stdout)


M, G = MODULE, GAIN
SONG = [M, "in/song.mid"]
SHORT = [G, "--input", "Signal=tone.wav", "--length", "0.2s"]
# The reproductions that once failed: (name, user, commands, exit codes promised (a list per
# command), a pattern the first run's standard error must hold, signal or None).
FIXED = [
    ("two renders to the same -o, a long and a short", "root",
     [cmd(*SONG, "--length", "30s", "--no-sleep", "-o", "d/shared-new.wav", "--csv", "new.csv"),
      cmd(*SHORT, "-o", "d/shared-new.wav")],
     [[0, 0]], None, None),
    ("an existing x.wav.part is left alone", "root", [cmd(*SONG, "-o", "x.wav")], [[0]], None,
     None),
    ("a symbolic link y.wav.part is left alone, y.wav a file", "root",
     [cmd(*SONG, "-o", "y.wav")], [[0]], None, None),
    ("a hard link h.wav.part is left alone", "root", [cmd(*SONG, "-o", "h.wav")], [[0]], None,
     None),
    ("an output that is a hard link leaves the other name", "root", [cmd(*SONG, "-o", "hl.wav")],
     [[0]], None, None),
    ("an input named song.wav.part", "root", [cmd(M, "song.wav.part", "-o", "song.wav")], [[0]],
     None, None),
    ("a library named m.wav.part", "root", [cmd("m.wav.part", "in/one.mid", "-o", "m.wav")],
     [[0]], None, None),
    ("an --input WAV named o.wav.part", "root",
     [cmd(G, "--input", "Signal=o.wav.part", "--length", "0.2s", "-o", "o.wav")], [[0]], None,
     None),
    ("a FIFO f.wav.part does not hang the render", "root", [cmd(*SONG, "-o", "f.wav")], [[0]],
     None, None),
    ("a folder z.wav.part", "root", [cmd(*SONG, "-o", "z.wav")], [[0]], None, None),
    ("a read-only (444) target is refused as root", "root", [cmd(*SONG, "-o", "ro444.wav")],
     [[3]], r"ro444\.wav", None),
    ("a 640 target keeps its mode", "root", [cmd(*SONG, "-o", "m640.wav")], [[0]], None, None),
    ("a link's target keeps its mode, the link stays", "root",
     [cmd(*SONG, "-o", "lnk-other.wav", "--csv", "lnk2.wav")], [[0]], None, None),
    ("a writable file in an unwritable folder: refused naming the folder", "unprivileged",
     [cmd(*SONG, "-o", "ro/w.wav")], [[3]], r"\bro\b(?!/w\.wav)", None),
    ("a writable file in another user's folder: refused naming the folder", "unprivileged",
     [cmd(*SONG, "-o", "rootdir/n.wav")], [[3]], r"\brootdir\b(?!/n\.wav)", None),
    ("another user's 644 file is refused", "unprivileged", [cmd(*SONG, "-o", "out.html")],
     [[3]], r"out\.html", None),
    ("-o keep.wav --csv out.csv on a full disk: keep.wav stays", "root",
     [cmd(*SONG, "-o", "d/keep.wav", "--csv", "d/keep.csv", fsize=1000000)], [[3]], None, None),
    ("-o keep.wav with the second output in a missing folder", "root",
     [cmd(*SONG, "-o", "d/keep.wav", "--plot", "missing/p.svg")], [[3]], r"missing", None),
    ("someone else's unreadable file stays when a later output is in a sticky folder",
     "unprivileged", [cmd(*SONG, "-o", "shared/take.wav", "--csv", "sticky/notes.csv")], [[3]],
     r"sticky", None),
    ("someone else's file in a sticky folder is refused before the render", "unprivileged",
     [cmd(*SONG, "-o", "d/keep.wav", "--csv", "sticky/notes.csv")], [[3]], r"sticky", None),
    ("a summary that cannot be written leaves the outputs as they were", "root",
     [cmd(*SONG, "-o", "d/keep.wav", "--csv", "d/keep.csv", full_stdout=True)], [[3]],
     r"standard output", None),
] + [
    (f"{signal.Signals(s).name} mid-render leaves nothing", "root",
     [cmd(*SONG, "--length", "30s", "--no-sleep", "-o", "d/keep.wav", "--csv", "new.csv")],
     [[-s]], None, s)
    for s in (signal.SIGQUIT, signal.SIGPIPE, signal.SIGUSR1, signal.SIGALRM)
] + [
    (f"{signal.Signals(s).name} mid-render leaves nothing", "root",
     [cmd(*SONG, "--length", "30s", "--no-sleep", "-o", "d/keep.wav", "--csv", "new.csv")],
     [[-s]], None, s)
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
]

started = time.monotonic()
if not options.no_fixed:
    for number, (name, user, commands, codes, text, signum) in enumerate(FIXED):
        if user not in users or (signum and "signal" not in MODES):
            print(f"skipped: {name} (needs {'a signal' if signum else user + ' runs'})")
            continue
        case = Case(number, "fixed", user, commands, 0.3 if signum else None, signum)
        case.umask = 0o022
        play(case, name, (codes, text))
if users:
    with ThreadPoolExecutor(max_workers=options.jobs) as pool:
        list(pool.map(lambda k: play(generate(options.seed + k, users)), range(options.cases)))
else:
    check("a user to run the cases as", False, "neither root nor an unprivileged user can run")
print(f"{options.cases} cases from seed {options.seed} ({', '.join(MODES)}; "
      f"{', '.join(users)}) in {time.monotonic() - started:.1f} s")
for kind, number in sorted(counts.items(), key=lambda item: -item[1]):
    print(f"violations: {number:5d}  {kind}")
finish()
