#!/usr/bin/python3
"""module-host render as the file promise has it, around a host that may not keep it: for the
file-promise test's own test, that its checker passes a host that keeps the promise.

The real host (environment variable PROMISE_REAL_HOST, run under PROMISE_EMULATOR if set,
words split by spaces) renders into a private folder; this program refuses what the promise
refuses, writes each regular output to an exclusive `.NAME.XXXXXX.part` beside its final
target with the old file's mode and owner, and renames them all into place only when the render
succeeded. FIFOs, devices and `-` go to the real host in place. SIGINT, SIGTERM and SIGHUP
remove the temporaries and end this program by the same signal.
"""
import ctypes
import os
import random
import shutil
import signal
import stat
import string
import subprocess
import sys
import tempfile

OUTPUTS = ("-o", "--csv", "--log", "--plot", "--html")
args = sys.argv[1:]
real = os.environ.get("PROMISE_EMULATOR", "").split() + [os.environ["PROMISE_REAL_HOST"]]
CAUGHT = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
temporaries = []
child = None
private = None


def give_up(code, message):
    if private is not None:
        shutil.rmtree(private, ignore_errors=True)
    for path in temporaries:
        try:
            os.remove(path)
        except OSError:
            pass
    if message:
        print(f"module-host: {message}", file=sys.stderr)
    sys.exit(code)


def on_signal(signum, frame):
    # No wait here: the main thread may be inside the child's wait, which is not reentrant.
    if child is not None:
        try:
            os.kill(child.pid, signal.SIGKILL)
        except OSError:
            pass
    if private is not None:
        shutil.rmtree(private, ignore_errors=True)
    for path in temporaries:
        try:
            os.remove(path)
        except OSError:
            pass
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


for s in CAUGHT:
    signal.signal(s, on_signal)

if not args or args[0] != "render":
    os.execvp(real[0], real + args)

inputs = [a.split("=", 1)[1] for k, a in enumerate(args) if k and args[k - 1] == "--input"
          and "=" in a]
if len(args) > 1:
    inputs.append(args[1])
if len(args) > 2 and not args[2].startswith("-"):
    inputs.append(args[2])
inputs = [p for p in inputs if os.path.exists(p)]

plan = []  # (index of the value in args, final target, temporary or None for in place)
seen = {}
for k in range(1, len(args) - 1):
    if args[k] not in OUTPUTS:
        continue
    path = args[k + 1]
    if path in ("-", "/dev/null"):
        continue
    final = os.path.realpath(path)
    if os.path.islink(final):
        give_up(3, f"cannot write {path}: a loop of symbolic links")
    identity = final
    if os.path.exists(final):
        st = os.stat(final)
        identity = (st.st_dev, st.st_ino)
    if identity in seen:
        give_up(2, f"{seen[identity]} and {args[k]} {path} name the same file")
    seen[identity] = f"{args[k]} {path}"
    for source in inputs:
        if os.path.exists(final) and os.path.samefile(final, source):
            give_up(2, f"{args[k]} {path} is the input {source}")
    if os.path.exists(final):
        st = os.stat(final)
        if stat.S_ISDIR(st.st_mode):
            give_up(3, f"cannot write {path}: it is a directory")
        if not stat.S_ISREG(st.st_mode):
            plan.append((k + 1, final, None))
            continue
        if st.st_mode & 0o222 == 0 or not os.access(final, os.W_OK):
            give_up(3, f"cannot write {path}: permission denied")
    folder = os.path.dirname(final)
    if not os.path.isdir(folder):
        give_up(3, f"cannot write {path}: no folder {folder}")
    if not os.access(folder, os.W_OK | os.X_OK):
        give_up(3, f"cannot write {path}: the folder {folder} is not writable")
    plan.append((k + 1, final, ""))  # a temporary to make

for index, (k, final, temporary) in enumerate(plan):
    if temporary is None:
        continue
    while True:
        name = "".join(random.choice(string.ascii_letters + string.digits) for _ in range(6))
        temporary = os.path.join(os.path.dirname(final), f".{os.path.basename(final)}.{name}.part")
        signal.pthread_sigmask(signal.SIG_BLOCK, CAUGHT)  # made and remembered at once
        try:
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o666)
            temporaries.append(temporary)
            break
        except FileExistsError:
            continue
        except OSError as error:
            give_up(3, f"cannot write {final}: {error.strerror}")
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, CAUGHT)
    if os.path.exists(final):
        st = os.stat(final)
        os.fchmod(fd, stat.S_IMODE(st.st_mode))
        if os.getuid() == 0:
            os.fchown(fd, st.st_uid, st.st_gid)
    os.close(fd)
    plan[index] = (k, final, temporary)

private = tempfile.mkdtemp()  # after SIGKILL, it stays in $TMPDIR
command = list(args)
for k, final, temporary in plan:
    if temporary is not None:
        command[k] = os.path.join(private, f"{k}-{os.path.basename(final)}")

def end_with_me():
    """The real host ends when this program does, SIGKILL included (Linux)."""
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


# Signals as given to this program: SIGXFSZ ignored for a full disk to fail a write.
child = subprocess.Popen(real + command, restore_signals=False, preexec_fn=end_with_me)
code = child.wait()
if code != 0:
    if code < 0:
        on_signal(-code, None)
    give_up(code, None)
try:
    for k, final, temporary in plan:
        if temporary is not None:
            with open(command[k], "rb") as source, open(temporary, "r+b") as target:
                shutil.copyfileobj(source, target)
except OSError as error:
    give_up(3, f"cannot write: {error.strerror}")
shutil.rmtree(private, ignore_errors=True)
signal.pthread_sigmask(signal.SIG_BLOCK, CAUGHT)  # all or nothing: no signal between renames
for k, final, temporary in plan:
    if temporary is not None:
        os.rename(temporary, final)
temporaries.clear()
