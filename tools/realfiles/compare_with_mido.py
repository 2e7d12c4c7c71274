#!/usr/bin/python3
"""Renders MIDI files that nobody here wrote through module-host and Quenvar, and compares every
output sample with an independent computation: the files are parsed by Debian's python3-mido,
timed here with exact fractions, and the level is computed in 32-bit floats with numpy.

usage: compare_with_mido.py HOST MODULE WORK_DIR FILE_OR_FOLDER... [--emulator CMD...]

A folder stands for every .mid file below it. With no file at all, exits 77 (skipped).

For each file and each MIDI channel that carries notes, renders with --set Channel=N (default
block size, sleep honoured, as a user would) and checks the host view sample for sample. Prints
a line per file and a last line 'N files agree, M differ, K refused'.
"""
import fractions
import multiprocessing
import os
import subprocess
import sys

import mido
import numpy as np

SCALE = np.frombuffer(np.array([0x3C010204], dtype="<u4").tobytes(), dtype="<f4")[0]
RELEASE = np.float32(1102.5)


def exact_events(midi, rate):
    """[(sample, channel, kind, note, velocity)] in playing order, and the end sample."""
    ticks_per_beat = midi.ticks_per_beat
    rate = fractions.Fraction(rate)

    def seconds_map(tempo_changes):
        # [(tick, seconds at tick, microseconds per quarter)] from 120 bpm.
        segments = [(0, fractions.Fraction(0), 500000)]
        for tick, tempo in sorted(tempo_changes, key=lambda t: t[0]):
            t0, s0, q0 = segments[-1]
            segments.append((tick, s0 + fractions.Fraction((tick - t0) * q0, ticks_per_beat * 10**6),
                             tempo))

        def at(tick):
            seg = [s for s in segments if s[0] <= tick][-1]
            return seg[1] + fractions.Fraction((tick - seg[0]) * seg[2], ticks_per_beat * 10**6)
        return at

    def to_sample(seconds):
        # Half up: floor(x + 1/2).
        return int((seconds * rate + fractions.Fraction(1, 2)) // 1)

    tracks = []
    for index, track in enumerate(midi.tracks):
        tick = 0
        notes, tempos = [], []
        end = 0
        for position, message in enumerate(track):
            tick += message.time
            end = tick
            if message.type == "set_tempo":
                tempos.append((tick, message.tempo))
            elif message.type in ("note_on", "note_off"):
                kind = "on" if message.type == "note_on" and message.velocity > 0 else "off"
                notes.append((tick, index, position, message.channel, kind, message.note,
                              message.velocity))
            elif message.type == "end_of_track":
                break
        tracks.append((notes, tempos, end))

    events = []
    if midi.type == 2:
        start = fractions.Fraction(0)
        for notes, tempos, end in tracks:
            at = seconds_map(tempos)
            for n in notes:
                events.append((to_sample(start + at(n[0])),) + n[3:])
            start += at(end)
        return events, to_sample(start)
    at = seconds_map([t for _, tempos, _ in tracks for t in tempos])
    merged = sorted((n for notes, _, _ in tracks for n in notes), key=lambda n: (n[0], n[1], n[2]))
    events = [(to_sample(at(n[0])),) + n[3:] for n in merged]
    return events, to_sample(at(max(end for _, _, end in tracks)))


def expected_output(events, channel, length):
    """Quenvar's host view for MIDI channel `channel` (0 to 15) over `length` samples."""
    out = np.zeros(length, dtype=np.float32)
    velocities = [0] * 128
    level = np.float32(0)
    step = np.float32(0)
    position = 0

    def run_to(end):
        # Each sample carries the level, then the level falls by the step, clamped at 0. The
        # falling part is one sequential float32 subtraction (numpy's accumulate rounds each
        # step to 32 bits, in order).
        nonlocal level, step, position
        if position >= end:
            return
        if step == 0:
            out[position:end] = level
            position = end
            return
        count = end - position
        steps = np.full(count + 1, step, dtype=np.float32)
        steps[0] = level
        levels = np.subtract.accumulate(steps)
        rest = np.nonzero(levels <= 0)[0]
        if len(rest):
            levels[rest[0]:] = 0
        out[position:end] = levels[:count]
        level = np.float32(levels[count])
        if level == 0:
            step = np.float32(0)
        position = end

    for sample, ch, kind, note, velocity in events:
        if ch != channel:
            continue
        run_to(min(sample, length))
        if kind == "off":
            velocities[note] = 0
            if sum(velocities) == 0:
                step = np.float32(level / RELEASE)
        else:
            step = np.float32(0)
            velocities[note] = velocity
            held = sum(1 for v in velocities if v > 0)
            mean = np.float32(np.float32(sum(velocities) + velocity) / np.float32(held + 1))
            level = np.float32(mean * SCALE)
    run_to(length)
    return out


def read_wav_float(path):
    data = open(path, "rb").read()
    pos = 12
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        if chunk == b"data":
            return np.frombuffer(data[pos + 8:pos + 8 + size], dtype="<f4")
        pos += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def compare_file(job):
    """(verdict, line) for one file: 'agree', 'differ' or 'refused'."""
    host, module, work, emulator, path = job
    name = os.path.basename(path)
    try:
        midi = mido.MidiFile(path)
        events, end = exact_events(midi, 44100)
    except Exception as error:  # mido refuses it: nothing to compare against
        return "refused", f"refused by mido  {name}: {error}"
    channels = sorted({e[1] for e in events})
    problems = []
    for channel in channels:
        wav = os.path.join(work, f"{os.getpid()}.wav")
        run = subprocess.run(emulator + [host, "render", module, path, "-o", wav,
                                         "--set", f"Channel={channel + 1}"],
                             capture_output=True, text=True)
        if run.returncode != 0:
            problems.append(f"channel {channel + 1}: module-host exit {run.returncode}: "
                            f"{run.stderr.strip()}")
            break
        got = read_wav_float(wav)
        last = max([e[0] for e in events] + [end])
        if len(got) < last + 1103:
            problems.append(f"channel {channel + 1}: render of {len(got)} samples ends "
                            f"before the music and its release ({last} + 1103)")
            break
        want = expected_output(events, channel, len(got))
        diff = np.nonzero(got.view("<u4") != want.view("<u4"))[0]
        if len(diff):
            i = diff[0]
            problems.append(f"channel {channel + 1}: sample {i} is {got[i]:.9g}, "
                            f"expected {want[i]:.9g} ({len(diff)} samples differ)")
    if problems:
        return "differ", f"DIFFERS          {name}: " + "; ".join(problems)
    return "agree", (f"agrees           {name}: {len(events)} note events on "
                     f"{len(channels)} channels, {end} samples")


def main():
    args = sys.argv[1:]
    emulator = []
    if "--emulator" in args:
        emulator = args[args.index("--emulator") + 1:]
        args = args[:args.index("--emulator")]
    host, module, work = args[0], args[1], args[2]
    files = []
    for path in args[3:]:
        if os.path.isdir(path):
            files += sorted(os.path.join(folder, name) for folder, _, names in os.walk(path)
                            for name in names if name.lower().endswith(".mid"))
        elif os.path.exists(path):
            files.append(path)
    if not files:
        print("no MIDI files to compare (scripts/fetch-real-midi.sh fetches them): skipped")
        return 77
    os.makedirs(work, exist_ok=True)
    counts = {"agree": 0, "differ": 0, "refused": 0}
    jobs = [(host, module, work, emulator, path) for path in files]
    with multiprocessing.Pool(min(len(jobs), os.cpu_count() or 2)) as pool:
        for verdict, line in pool.imap(compare_file, jobs):
            counts[verdict] += 1
            print(line, flush=True)
    agree, differ, refused = counts["agree"], counts["differ"], counts["refused"]
    print(f"{agree} files agree, {differ} differ, {refused} refused")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
