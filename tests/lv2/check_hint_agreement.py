"""module-host's --set and the LV2 port's bounds agree on every range hint of a module.

The module (AwkwardHints) has one Float input ("pN") or Choice input ("cN") per awkward hint.
For each pin the LV2 port's lv2:minimum and lv2:maximum are read from the bundle's Turtle
through Debian's sordi; then module-host is asked to --set the pin to values at, just inside and
just outside those bounds (float neighbours, or the next whole numbers for a Choice) and to
random values of every magnitude: it must take exactly the values the port's range holds, and
every value where the port declares no range.

usage: check_hint_agreement.py MODULE_HOST MODULE_LIBRARY BUNDLE_FOLDER [--samples N]
"""
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish  # noqa: E402
import lv2bundle  # noqa: E402

# Hints that once read differently in the two places: module-host refused them (or took any
# value) while the port was bounded, or the bounds differed.
ONCE_DIFFERED = {"p1": "range: 1,16", "p8": "range:0,1e40", "p9": "range:-1e40,1e40",
                 "p15": "range:inf,1", "p24": "range:0,1 "}


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def neighbour(value, up):
    """The next float32 above (or below) `value`."""
    bits = struct.unpack("<i", struct.pack("<f", value))[0]
    if value == 0.0:
        bits = 1 if up else -2147483647  # the smallest subnormal either side
    elif (value > 0) == up:
        bits += 1
    else:
        bits -= 1
    return struct.unpack("<f", struct.pack("<i", bits))[0]


def random_floats(rng, count):
    values = []
    for _ in range(count):
        magnitude = 10.0 ** rng.uniform(-40, 38)
        values.append(f32(rng.choice((-1, 1)) * min(magnitude, 3.4e38)))
    return values


def random_wholes(rng, count):
    return [rng.choice((-1, 1)) * int(10 ** rng.uniform(0, 5)) for _ in range(count)]


def candidates(port, rng, samples):
    """The values to try on `port`: random ones, and at and around its bounds."""
    choice = port["name"].startswith("c")
    values = random_wholes(rng, samples) if choice else random_floats(rng, samples)
    if "minimum" not in port:
        return values, None
    if choice:
        low, high = int(port["minimum"]), int(port["maximum"])
        return values + [low, high, low - 1, high + 1, (low + high) // 2], (low, high)
    low, high = f32(port["minimum"]), f32(port["maximum"])
    return values + [low, high, neighbour(low, False), neighbour(high, True),
                     f32((low + high) / 2)], (low, high)


def accepted(host, library, pin, value, out):
    done = subprocess.run([host, "render", library, "--length", "1", "--set", f"{pin}={value!r}",
                           "-o", out], capture_output=True, text=True)
    if done.returncode not in (0, 2):
        raise SystemExit(f"--set {pin}={value!r}: exit {done.returncode}\n{done.stderr}")
    said = done.stderr.strip().splitlines()[-2:-1] if done.returncode else []
    return done.returncode == 0, said


def main():
    host, library, folder = sys.argv[1:4]
    samples = int(sys.argv[sys.argv.index("--samples") + 1]) if "--samples" in sys.argv else 6
    bundle = lv2bundle.Bundle(folder)
    rng = random.Random(27)
    pins = [p for p in bundle.ports.values() if p["name"][0] in "pc"]
    check(f"the bundle has a port for each awkward hint ({len(pins)})", len(pins) >= 40)
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "out.wav")
        for port in sorted(pins, key=lambda p: p["index"]):
            name = port["name"]
            values, bounds = candidates(port, rng, samples)
            wrong = []
            for value in values:
                if isinstance(value, float) and math.isinf(value):
                    continue
                inside = bounds is None or bounds[0] <= value <= bounds[1]
                took, said = accepted(host, library, name, value, out)
                if took != inside:
                    wrong.append(f"{value!r} {'taken' if took else 'refused'} {said}")
            where = (f"{port['minimum']!r} to {port['maximum']!r}" if bounds else "no range")
            tag = " (once differed)" if name in ONCE_DIFFERED else ""
            check(f"{name}: --set takes exactly what the port's {where} holds{tag}", not wrong,
                  "; ".join(wrong[:3]))
    return finish()


if __name__ == "__main__":
    sys.exit(main())
