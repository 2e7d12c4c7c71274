"""Writes the dense inputs of the end-to-end render figures in docs/performance.md.

usage: dense_files.py FOLDER

FOLDER/dense-400k.mid and dense-40k.mid: format 0, one track, 400,001 or 40,001 note messages
all at tick 0 (running status, 3 bytes each: the larger file is about 1.2 MB), alternating
note-on and note-off over a few notes. FOLDER/dense-200k.txt: an event script of 200,000 lines,
all at sample 0.
"""
import os
import struct
import sys


def midi(count):
    body = bytearray()
    for i in range(count):
        note = 60 + (i // 2) % 8
        if i == 0:
            body += bytes([0x00, 0x90, note, 100])
        else:
            body += bytes([0x00, note, 100 if i % 2 == 0 else 0])  # velocity 0: a note-off
    body += bytes([0x00, 0xFF, 0x2F, 0x00])
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(body))
            + bytes(body))


def script(lines):
    out = []
    for i in range(lines):
        note = 60 + (i // 2) % 8
        out.append(f"0 {'90' if i % 2 == 0 else '80'} {note:02X} 64\n")
    return "".join(out)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for count, name in ((400_001, "dense-400k.mid"), (40_001, "dense-40k.mid")):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(midi(count))
    with open(os.path.join(folder, "dense-200k.txt"), "w") as f:
        f.write(script(200_000))
    return 0


if __name__ == "__main__":
    sys.exit(main())
