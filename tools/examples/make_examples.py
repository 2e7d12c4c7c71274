#!/usr/bin/python3
"""Writes the example MIDI files in examples/. Run from anywhere; the files are committed.

Each file is built from (tick, bytes) lists per track, so running status, tempo changes and
format 1 merging are all exercised on purpose.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "examples")


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def track(events, running_status=False):
    """events: (absolute tick, bytes). With running_status, repeated status bytes are dropped."""
    data = b""
    last_tick = 0
    last_status = None
    for tick, message in sorted(events, key=lambda e: e[0]):
        data += vlq(tick - last_tick)
        last_tick = tick
        status = message[0]
        if running_status and status == last_status and status < 0xF0:
            data += message[1:]
        else:
            data += message
        last_status = status if status < 0xF0 else None
    data += vlq(0) + b"\xFF\x2F\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def tempo(tick, bpm):
    return (tick, b"\xFF\x51\x03" + struct.pack(">I", round(60_000_000 / bpm))[1:])


def write(name, fmt, division, tracks):
    data = b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + b"".join(tracks)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def on(tick, note, velocity, channel=0):
    return (tick, bytes([0x90 | channel, note, velocity]))


def off(tick, note, channel=0):
    return (tick, bytes([0x80 | channel, note, 0]))


# A single note: C4 at velocity 100 for half a second at 120 bpm.
write("single-note.mid", 0, 480, [track([tempo(0, 120), on(0, 60, 100), off(480, 60)])])

# A chord struck at once, released note by note; the tempo halves while it is held.
write("chord-staggered.mid", 1, 480, [
    track([tempo(0, 120), tempo(480, 60), (0, b"\xFF\x03\x05tempo")]),
    track([on(0, 60, 100), on(0, 64, 80), on(0, 67, 60),
           off(600, 67), off(720, 64), off(960, 60),
           on(1200, 72, 127), off(1440, 72)]),
])

# Fast repeated notes at 150 bpm, sixteenth notes with rising velocities, in running status
# (note-offs as note-ons of velocity 0).
repeats = []
for i in range(24):
    repeats.append(on(i * 120, 62, 20 + i * 4))
    repeats.append((i * 120 + 60, bytes([0x90, 62, 0])))
write("fast-repeats.mid", 0, 480, [track([tempo(0, 150)] + repeats, running_status=True)])
