#!/usr/bin/python3
"""WAV files that the host's reader did not make, each rendered through Gain with Control 1
(`--input Signal=FILE --input Control=1`), against libsndfile (python3-soundfile) reading the
same file: a file in an encoding the reader reads (8-bit unsigned, 8 to 32-bit integer, 32 and
64-bit float, A-law, mu-law; RIFF, RIFX, extensible, RF64) must give libsndfile's first channel
bit for bit, then silence; any other must be refused with exit 3 and a message that names its
encoding (or container) and the file once; nothing may crash, hang or raise a sanitizer report.

usage: check_outside_wavs.py made HOST GAIN WORK_DIR [--jobs N] [EMULATOR...]
       check_outside_wavs.py debian HOST GAIN WORK_DIR FETCH_SCRIPT FILES_DIR [--jobs N]
                             [EMULATOR...]

`made` makes its files here (sox, sndfile-convert, soundfile's writer, bytes built by hand, the
host's own RF64) and needs no network. `debian` first runs FETCH_SCRIPT, which downloads Debian
packages that ship WAV files into FILES_DIR; without them it exits 77 (skipped). Prints a line
per file, then the failures by encoding, then 'N passed, M failed'.
"""
import collections
import multiprocessing
import os
import re
import struct
import subprocess
import sys
import threading

import numpy as np
import soundfile as sf

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checks  # noqa: E402
import riff_bytes  # noqa: E402
import tool_cases  # noqa: E402

# libsndfile's subtypes that the host's reader reads, in the WAV containers.
READ_SUBTYPES = {"PCM_U8", "PCM_S8", "PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE", "ULAW",
                 "ALAW"}
READ_CONTAINERS = {"WAV", "WAVEX", "RF64"}
# What a refusal must call an encoding: by libsndfile's subtype, by the fmt chunk's tag (also
# for files libsndfile cannot open), and containers by their first bytes.
SUBTYPE_NAMES = {"IMA_ADPCM": r"IMA ADPCM", "MS_ADPCM": r"MS ADPCM|Microsoft ADPCM",
                 "GSM610": r"GSM ?6\.?10", "G721_32": r"G\.?721", "G723_24": r"G\.?723",
                 "G723_40": r"G\.?723", "NMS_ADPCM_16": r"NMS", "NMS_ADPCM_24": r"NMS",
                 "NMS_ADPCM_32": r"NMS", "MPEG_LAYER_III": r"MPEG|MP3"}
TAG_NAMES = {0x0002: SUBTYPE_NAMES["MS_ADPCM"], 0x0011: SUBTYPE_NAMES["IMA_ADPCM"],
             0x0031: SUBTYPE_NAMES["GSM610"], 0x0040: r"G\.?721", 0x0014: r"G\.?723",
             0x0050: r"MPEG", 0x0055: r"MPEG|MP3", 0x0092: r"AC-?3|Dolby",
             0x0161: r"WMA|Windows Media"}
CONTAINER_NAMES = {b"riff": r"W64|Wave ?64", b"FORM": r"AIFF", b"fLaC": r"FLAC", b"OggS": r"Ogg"}
SANITIZER = re.compile(r"Sanitizer|runtime error:")
TIMEOUT = 120  # seconds for one render
PIPED = " (through a pipe)"
# Made files also read through a pipe: placeholders, odd ends, one of each encoding.
THROUGH_PIPE = re.compile(r"piped|data-size|partial|early-eof|every-code|extremes|rifx-s16|"
                          r"rf64-s16|double-rounding|float-specials|host-rf64|plain-")


def probe_header(path):
    """(container bytes, format tag, bits, rate) from the file's own header, None where absent."""
    head = open(path, "rb").read(4096)
    container, tag, bits, rate = head[:4], None, None, None
    if container in (b"RIFF", b"RIFX", b"RF64") and head[8:12] == b"WAVE":
        e = ">" if container == b"RIFX" else "<"
        pos = 12
        while pos + 8 <= len(head):
            size = struct.unpack_from(e + "I", head, pos + 4)[0]
            if head[pos:pos + 4] == b"fmt " and size >= 16 and pos + 24 <= len(head):
                tag, _, rate, _, _, bits = struct.unpack_from(e + "HHIIHH", head, pos + 8)
                if tag == 0xFFFE and size >= 40 and pos + 34 <= len(head):
                    tag = struct.unpack_from(e + "H", head, pos + 32)[0]
                break
            pos += 8 + size + (size & 1)
    return container, tag, bits, rate


def expectation(path):
    """What the host must do with the file: ('match', label, frames, rate) or
    ('refuse', label, pattern or None, rate)."""
    container, tag, bits, rate = probe_header(path)
    try:
        info = sf.info(path)
    except (RuntimeError, sf.LibsndfileError):
        info = None
    if info is not None:
        label = f"{info.format} {info.subtype}" + (" big-endian" if info.endian == "BIG" else "")
        if info.format in READ_CONTAINERS and info.subtype in READ_SUBTYPES:
            return "match", label, info.frames, info.samplerate
        pattern = SUBTYPE_NAMES.get(info.subtype)
        if info.format not in READ_CONTAINERS:
            pattern = CONTAINER_NAMES.get(container, re.escape(info.format))
        return "refuse", label, pattern, info.samplerate
    pattern = TAG_NAMES.get(tag)
    if pattern is None and tag is not None and tag not in (1, 3, 6, 7, 0xFFFE):
        pattern = rf"0x0*{tag:x}\b"
    if pattern is None and tag in (1, 3) and bits and bits > 32:
        pattern = rf"\b{bits}\b"
    return "refuse", "not read by libsndfile", pattern, rate


def render(host, gain, emulator, path, out, rate, piped):
    """(exit code or None when it hung, stderr, the input's name on the command line). Piped,
    the file comes through a pipe that cannot seek, as from `<(sox ... -t wav -)`."""
    read_end, write_end = os.pipe() if piped else (None, None)
    shown = f"/dev/fd/{read_end}" if piped else path
    command = [*emulator, host, "render", gain, "--input", f"Signal={shown}", "--input",
               "Control=1", "-o", out]
    if rate and 1 <= rate <= 4000000:
        command += ["--sample-rate", str(rate)]
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             pass_fds=(read_end,) if piped else ())
    if piped:
        os.close(read_end)
        threading.Thread(target=feed, args=(path, write_end), daemon=True).start()
    try:
        _, stderr = child.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        return None, "", shown
    return child.returncode, stderr.decode("utf-8", "replace"), shown


def feed(path, fd):
    """Writes the file into the pipe; a reader that stops early closes it, which is no fault."""
    with open(fd, "wb") as pipe, open(path, "rb") as f:
        try:
            pipe.write(f.read())
        except BrokenPipeError:
            pass


def compare(path, out, frames):
    """None when the render holds libsndfile's first channel bit for bit, then zeros."""
    want = sf.read(path, dtype="float32", always_2d=True)[0][:, 0]
    got, _ = sf.read(out, dtype="float32", always_2d=True)
    got = got[:, 0]
    if want.size != frames:
        return f"libsndfile read {want.size} frames, its header said {frames}"
    if got.size < want.size:
        return f"{got.size} samples rendered, libsndfile reads {want.size}"
    bad = np.nonzero(got[:want.size].view(np.uint32) != want.view(np.uint32))[0]
    if bad.size:
        i = bad[0]
        return (f"{bad.size} of {want.size} samples differ, first at {i}: host {got[i]!r} "
                f"(0x{got[i:i + 1].view(np.uint32)[0]:08X}), libsndfile {want[i]!r} "
                f"(0x{want[i:i + 1].view(np.uint32)[0]:08X})")
    tail = np.nonzero(got[want.size:] != 0)[0]
    if tail.size:
        return (f"sample {want.size + tail[0]} after the file's {want.size} is "
                f"{got[want.size + tail[0]]!r}, not 0")
    return None


def compare_or_say(path, out, frames):
    """compare(), with a file that libsndfile or the output cannot be read through named."""
    try:
        return compare(path, out, frames)
    except (RuntimeError, sf.LibsndfileError) as error:
        return f"the comparison could not read a file: {error}"


def first_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[0] if lines else "(nothing on stderr)"


def judge(job):
    """(verdict, label, detail) for one file: verdict 'ok' or 'FAILED'."""
    name, path, piped, host, gain, emulator, work = job
    kind, label, want, rate = expectation(path)
    out = os.path.join(work, re.sub(r"[^A-Za-z0-9._-]", "_", name) + ".out.wav")
    code, stderr, shown = render(host, gain, emulator, path, out, rate, piped)
    failed = None
    if code is None:
        failed = f"hung for more than {TIMEOUT} s"
    elif code < 0 or code not in (0, 2, 3):
        failed = f"crashed (exit {code}): {first_line(stderr)}"
    elif SANITIZER.search(stderr):
        failed = "sanitizer report: " + next(line for line in stderr.splitlines()
                                             if SANITIZER.search(line))
    elif kind == "match":
        failed = (compare_or_say(path, out, want) if code == 0
                  else f"refused (exit {code}) though libsndfile reads it: {first_line(stderr)}")
        detail = f"{want} frames bit for bit"
    elif code == 0:
        failed = "read (exit 0), should be refused with exit 3"
    elif code != 3:
        failed = f"refused with exit {code}, not 3: {first_line(stderr)}"
    elif want and not re.search(want, stderr, re.IGNORECASE):
        failed = f"refused without naming its encoding (/{want}/): {first_line(stderr)}"
    elif stderr.count(shown) != 1:
        failed = f"refused, naming the file {stderr.count(shown)} times: {first_line(stderr)}"
    else:
        detail = "refused: " + first_line(stderr)
    if os.path.exists(out) and failed is None:
        os.remove(out)
    return ("FAILED", label, failed) if failed else ("ok", label, detail)


def check_the_comparison(work):
    """The comparison itself, on outputs spoilt on purpose: it must see one ulp, a last frame
    lost and a sample after the end, and pass the exact copy."""
    reference = os.path.join(work, "comparison-reference.wav")
    sf.write(reference, (riff_bytes.ints(16, 1000, 30).reshape(-1, 2) / 32768).astype(np.float32),
             8000, subtype="PCM_16")
    want = sf.read(reference, dtype="float32", always_2d=True)[0]

    def one_ulp_off(x):
        x[300, 0] = np.nextafter(x[300, 0], np.float32(2))
        return x

    def last_frame_lost(x):
        x[-1, :] = 0
        return x

    def sample_after_the_end(x):
        return np.concatenate([x, [[0.0, 0.0], [0.5, 0.0]]])

    for spoil in (lambda x: x, one_ulp_off, last_frame_lost, sample_after_the_end):
        name = spoil.__name__.replace("_", " ") if spoil.__name__ != "<lambda>" else "exact copy"
        out = os.path.join(work, "comparison-output.wav")
        sf.write(out, np.concatenate([spoil(want.copy()), np.zeros((100, 2))]).astype(np.float32),
                 8000, subtype="FLOAT")
        verdict = compare(reference, out, 500)
        checks.check(f"the comparison on {name}", (verdict is None) == (name == "exact copy"),
                     verdict or "no difference seen")


def made_files(host, gain, emulator, work):
    """Every file made here, and the host's own outputs: float WAV and (past a low limit) RF64."""
    notes = []
    files = tool_cases.all_cases(os.path.join(work, "tools"), notes.append)
    built = os.path.join(work, "bytes")
    os.makedirs(built, exist_ok=True)
    for name, data in riff_bytes.all_cases():
        path = os.path.join(built, name + ".wav")
        with open(path, "wb") as f:
            f.write(data)
        files.append((name, path))
    source = os.path.join(work, "tools", "sox-s16.wav")
    for name, extra in [("host-float", []), ("host-rf64", ["--wav-limit", "1000"])]:
        path = os.path.join(work, name + ".wav")
        subprocess.run([*emulator, host, "render", gain, "--input", f"Signal={source}",
                        "--sample-rate", "22050", "-o", path, *extra], check=True,
                       capture_output=True)
        files.append((name, path))
    for note in notes:
        print(f"note    {note}")
    return files + [(name + PIPED, path) for name, path in files if THROUGH_PIPE.search(name)]


def fetched_files(script, folder):
    subprocess.run(["sh", script], check=True)
    if not os.path.isdir(folder):
        print(f"skipped: no WAV files in {folder} (no network to fetch them?)")
        sys.exit(77)
    paths = sorted(os.path.join(root, n) for root, _, names in os.walk(folder) for n in names
                   if n.lower().endswith(".wav"))
    # Named by package and file name, or by the whole path below the package where two agree.
    short = [os.path.relpath(p, folder).split(os.sep)[0] + "/" + os.path.basename(p) for p in paths]
    count = collections.Counter(short)
    return [(s if count[s] == 1 else os.path.relpath(p, folder), p) for s, p in zip(short, paths)]


def main(argv):
    jobs = 4
    if "--jobs" in argv:
        at = argv.index("--jobs")
        jobs = int(argv[at + 1])
        del argv[at:at + 2]
    mode, host, gain, work = argv[:4]
    os.makedirs(work, exist_ok=True)
    if mode == "made":
        emulator = argv[4:]
        check_the_comparison(work)
        files = made_files(host, gain, emulator, work)
    else:
        emulator = argv[6:]
        files = fetched_files(argv[4], argv[5])
    renders = os.path.join(work, "renders")
    os.makedirs(renders, exist_ok=True)
    with multiprocessing.Pool(jobs) as pool:
        verdicts = pool.map(judge, [(n, p, n.endswith(PIPED), host, gain, emulator, renders)
                                    for n, p in files], chunksize=1)
    by_label = collections.defaultdict(lambda: [0, []])
    for (name, _), (verdict, label, detail) in zip(files, verdicts):
        checks.check(f"{name} [{label}]", verdict == "ok", detail)
        if verdict == "ok":
            print(f"          {detail}")
        by_label[label][0] += 1
        if verdict != "ok":
            by_label[label][1].append((name, detail))
    print("\nBy encoding (libsndfile's name for it): files, failed")
    for label, (count, failed) in sorted(by_label.items()):
        print(f"  {label:32} {count:4} {len(failed):4}")
    failures = {k: v for k, v in by_label.items() if v[1]}
    if failures:
        print("\nFailures by encoding:")
        for label, (count, failed) in sorted(failures.items()):
            print(f"  {label}: {len(failed)} of {count} files")
            for name, detail in failed:
                print(f"      {name}: {detail}")
    checks.finish()


if __name__ == "__main__":
    main(sys.argv[1:])
