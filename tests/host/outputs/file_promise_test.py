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
The sandbox and its snapshots are in file_promise_sandbox.py, the checker in
file_promise_judge.py.

Usage: file_promise_test.py [--cases N] [--seed S] [--jobs J] [--modes one,two,signal]
                            [--users root,unprivileged] [--timeout SECONDS] [--no-fixed]
                            [--keep] HOST MODULE GAIN SOURCE_DIR WORK_DIR [EMULATOR...]
Case K of a run with --seed S uses the seed S+K; `--seed S+K --cases 1 --no-fixed` reruns it.
Prints one line per case and fixed case, a count of violations by kind, and 'N passed, N failed'.
"""
import argparse
import hashlib
import os
import random
import re
import shlex
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "support"))
from checks import check, finish  # noqa: E402
from file_promise_judge import judge  # noqa: E402
from file_promise_sandbox import (AS_ROOT, FOLDERS, INPUT_PATHS, NOBODY,  # noqa: E402
                                  build_sandbox, entries, final_path, remove_tree, snapshot)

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

# ---------------------------------------------------------------------------------------------
# The sandbox (file_promise_sandbox.py), its inputs written into the work folder.
os.makedirs(WORK, exist_ok=True)
os.chmod(WORK, 0o755)
with open(MODULE, "rb") as f:
    MODULE_BYTES = f.read()
ENTRIES = entries(WORK, MODULE_BYTES, EXAMPLES, WINDOWS)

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
    build_sandbox(root, ENTRIES, clean=True)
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
    build_sandbox(root, ENTRIES)
    os.mkdir(root + ".io")
    before = snapshot(root)
    fifos = sorted({final_path(before, p) for c in case.commands for p in c.outputs.values()
                    if before.get(final_path(before, p), ("",))[0] == "fifo"})
    results = run(root, case.commands, case.user, case.umask, fifos, case.signal_at, case.signum)
    after = snapshot(root)
    found = judge(case, before, after, results, reference, options.timeout, WINDOWS)
    if found and case.signum == signal.SIGKILL and results[0].rc == -signal.SIGKILL:
        # Nothing can hold SIGKILL off between the last rename and the exit: a run killed
        # then has done all an exit-0 run does.
        results[0].rc = 0
        if not judge(case, before, after, results, reference, options.timeout, WINDOWS):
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

