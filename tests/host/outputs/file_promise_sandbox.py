"""The sandbox of the file-promise test: the awkward tree each case runs in, built afresh, and
the snapshots of it that the checker compares.

U owns what the unprivileged user may write; R ("someone else") owns the rest. As root, U is
nobody; otherwise U is this user and R-owned entries are this user's too.
"""
import hashlib
import math
import os
import shutil
import stat
import struct
import wave

NOBODY = 65534
AS_ROOT = os.getuid() == 0
U = NOBODY if AS_ROOT else os.getuid()
UG = NOBODY if AS_ROOT else os.getgid()
R, RG = (0, 0) if AS_ROOT else (os.getuid(), os.getgid())


def tone(work, seconds, hz):
    """A 16-bit mono WAV of a sine, as bytes."""
    frames = int(44100 * seconds)
    data = b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * hz * i / 44100)))
                    for i in range(frames))
    path = os.path.join(work, f"tone-{seconds}-{hz}.wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(data)
    with open(path, "rb") as f:
        return f.read()


def example(examples, name):
    with open(os.path.join(examples, name), "rb") as f:
        return f.read()


def old(path):
    return f"old contents of {path}\n".encode() * 40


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

INPUT_PATHS = {"in/song.mid", "in/one.mid", "in/notes.txt", "in/song-link.mid",
               "in/song-hard.mid", "song.wav.part", "m.wav.part", "tone.wav", "o.wav.part",
               "in/tone-link.wav", "corrupt.wav"}


def entries(work, module_bytes, examples, windows):
    """Every entry but the folders: (path, kind, mode, owner, group, contents or link target).
    The inputs' contents are the module library's bytes, the examples' and tones written into
    `work`."""
    entries = [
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
        ("shared/take.wav", "file", 0o622, R, RG, None),
        ("sticky/r.wav", "file", 0o666, R, RG, None),
        ("sticky/notes.csv", "file", 0o666, R, RG, None),
        # Named like temporary files, beside the outputs they would belong to.
        ("x.wav", "file", 0o644, U, UG, None), ("x.wav.part", "file", 0o644, U, UG, None),
        (".x.wav.part", "file", 0o644, U, UG, None),
        (".x.wav.AAAAAA.part", "file", 0o644, U, UG, None),
        (".out.wav.Zz09Yy.part", "file", 0o600, U, UG, None),
        ("victim.dat", "file", 0o644, U, UG, None), ("y.wav.part", "link", 0, U, UG, "victim.dat"),
        ("hvictim.dat", "file", 0o644, U, UG, None), ("h.wav.part", "hard", 0, 0, 0, "hvictim.dat"),
        ("f.wav.part", "fifo", 0o644, U, UG, None),
        (".f.wav.AAAAAA.part", "fifo", 0o644, U, UG, None),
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
        ("in/song.mid", "file", 0o644, U, UG, example(examples, "chord-staggered.mid")),
        ("in/one.mid", "file", 0o644, U, UG, example(examples, "single-note.mid")),
        ("in/notes.txt", "file", 0o644, U, UG, example(examples, "two-channels.txt")),
        ("in/song-link.mid", "link", 0, U, UG, "song.mid"),
        ("in/song-hard.mid", "hard", 0, 0, 0, "in/song.mid"),
        ("song.wav.part", "file", 0o644, U, UG, example(examples, "single-note.mid")),
        ("m.wav.part", "file", 0o755, U, UG, module_bytes),
        ("tone.wav", "file", 0o644, U, UG, tone(work, 0.3, 440)),
        ("o.wav.part", "file", 0o644, U, UG, tone(work, 0.5, 660)),
        ("in/tone-link.wav", "link", 0, U, UG, "../tone.wav"),
        ("corrupt.wav", "file", 0o644, U, UG, CORRUPT),
    ]
    # Under wine a link that leads nowhere cannot be told from no file at all (every Windows call
    # sees nothing there), so no Windows host can keep it: such links stay out of that sandbox.
    if windows:
        entries = [e for e in entries if e[0] not in ("dangling.wav", "dangling-missing.wav")]
    return entries


def build_sandbox(root, entries, clean=False):
    """The awkward tree in `root`; with `clean`, only the folders (all writable) and inputs."""
    os.makedirs(root)
    os.chmod(root, 0o755)
    for path, mode, uid, gid in FOLDERS:
        if not clean or path in ("d", "other", "in", "ro", "rootdir", "shared", "sticky"):
            os.mkdir(os.path.join(root, path))
    for path, kind, mode, uid, gid, what in entries:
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

