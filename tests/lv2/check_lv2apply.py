#!/usr/bin/python3
"""Gain's LV2 bundle through Debian's lv2apply, against module-host's render of the same input.

lv2apply reads a two-channel 32-bit float WAV and feeds its channels to the plug-in's audio
inputs in port order (Signal, then Control); module-host reads the same samples from one mono
float WAV per Stream input. Each case sets Gain (and Invert) with lv2apply's -c and with
module-host's --set, and the two outputs must agree bit for bit. Then the same is required to
fail against tampered copies of the bundle (a wrong index, a wrong default): a comparison that
passed there would not be looking at the ports.

Usage: check_lv2apply.py MODULE_HOST GAIN_LIB LV2_DIR WORK_DIR
Exit 77 (skipped) when a tool is missing, naming its Debian package.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import lv2bundle  # noqa: E402
from checks import check, finish  # noqa: E402

lv2bundle.skip_without([("lv2apply", "lilv-utils"), ("sordi", "sordi")])
try:
    import numpy as np
    import soundfile
except ImportError as error:
    print(f"skipped: {error.name} is missing; install the Debian package python3-{error.name}")
    sys.exit(77)

host, gain_lib, lv2_dir, work = sys.argv[1:5]
# lilv takes LV2_PATH as absolute folders (a relative one is an invalid URI to it).
lv2_dir = os.path.abspath(lv2_dir)
os.makedirs(work, exist_ok=True)
bundle = lv2bundle.Bundle(os.path.join(lv2_dir, "Gain.lv2"))
RATE = 44100
LENGTH = 12000


def run(command, env=None):
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed ({done.returncode}):\n"
                         f"{done.stdout}{done.stderr}")
    return done


def inputs():
    """Signal and Control: noise, exact silence, a constant stretch, values past +-1 and a
    ramp, so the adapter's moving and resting inputs both appear."""
    rng = np.random.default_rng(21)
    signal = rng.uniform(-1.0, 1.0, LENGTH).astype(np.float32)
    signal[3000:4500] = 0.0
    signal[6000:7000] = np.float32(0.8125)
    control = np.linspace(-1.5, 2.5, LENGTH, dtype=np.float32)
    control[2000:5000] = np.float32(0.5)
    control[9000:] = rng.uniform(-3.0, 3.0, LENGTH - 9000).astype(np.float32)
    return signal, control


signal, control = inputs()
stereo = os.path.join(work, "in-stereo.wav")
soundfile.write(stereo, np.stack([signal, control], axis=1), RATE, subtype="FLOAT")
for name, samples in (("signal", signal), ("control", control)):
    soundfile.write(os.path.join(work, f"in-{name}.wav"), samples, RATE, subtype="FLOAT")

audio_in = [p["name"] for p in bundle.ports_of("AudioPort", "InputPort")]
check("Gain's audio inputs are Signal then Control", audio_in == ["Signal", "Control"],
      f"audio inputs in port order: {audio_in}")
symbols = {name: bundle.port(name)["symbol"] for name in ("Gain", "Invert")}


def lv2apply(lv2_path, settings, out):
    controls = []
    for name, value in settings.items():
        controls += ["-c", symbols[name], str(value)]
    env = dict(os.environ, LV2_PATH=lv2_path)
    run(["lv2apply", "-i", stereo, "-o", out, *controls, bundle.uri], env)
    info = soundfile.info(out)
    if info.subtype != "FLOAT" or info.channels != 1 or info.samplerate != RATE:
        raise SystemExit(f"{out}: lv2apply wrote {info.channels} channel(s) of {info.subtype} "
                         f"at {info.samplerate} Hz, not one channel of FLOAT at {RATE} Hz")
    return soundfile.read(out, dtype="float32")[0]


def module_host(settings, out):
    sets = []
    for name, value in settings.items():
        sets += ["--set", f"{name}={value}"]
    run([host, "render", gain_lib, "--input", f"Signal={work}/in-signal.wav",
         "--input", f"Control={work}/in-control.wav", *sets, "--length", str(LENGTH),
         "--sample-rate", str(RATE), "-o", out])
    return soundfile.read(out, dtype="float32")[0]


def differences(got, want):
    """(count, first index) of the samples whose float bits differ; a length differs wholly."""
    if got.shape != want.shape:
        return max(got.size, want.size), min(got.size, want.size)
    bad = np.nonzero(got.view(np.uint32) != want.view(np.uint32))[0]
    return bad.size, (int(bad[0]) if bad.size else None)


# Each case as a user sets it: the default (nothing set), a cut, a boost with the sign flipped,
# a negative gain (Gain declares no range), and a gain that makes the products subnormal.
CASES = [
    ("defaults", {}),
    ("Gain 0.5", {"Gain": 0.5}),
    ("Gain 2.75, Invert", {"Gain": 2.75, "Invert": 1}),
    ("Gain -0.3", {"Gain": -0.3}),
    ("Gain 1e-39", {"Gain": 1e-39}),
]
for label, settings in CASES:
    slug = label.replace(" ", "_").replace(",", "")
    want = module_host(settings, os.path.join(work, f"host-{slug}.wav"))
    got = lv2apply(lv2_dir, settings, os.path.join(work, f"lv2-{slug}.wav"))
    count, first = differences(got, want)
    check(f"lv2apply equals module-host bit for bit: {label}", count == 0,
          f"{count} of {LENGTH} samples differ, first at {first}: "
          f"{got[first] if first is not None and first < got.size else '-'} from lv2apply, "
          f"{want[first] if first is not None and first < want.size else '-'} from module-host")

# Broken variants of the bundle: each must make the comparison fail.
gain_index = bundle.port("Gain")["index"]
invert_index = bundle.port("Invert")["index"]
TAMPERED = [
    ("Gain and Invert at each other's index", [("Gain", "index", invert_index),
                                               ("Invert", "index", gain_index)],
     {"Gain": 0.5}),
    ("Gain's default 0.5, not 1", [("Gain", "default", 0.5)], {}),
]
for number, (label, edits, settings) in enumerate(TAMPERED):
    slug = f"tampered-{number}"
    lv2_path = lv2bundle.tampered_copy(bundle, os.path.join(work, slug), edits)
    want = module_host(settings, os.path.join(work, f"host-{slug}.wav"))
    got = lv2apply(lv2_path, settings, os.path.join(work, f"lv2-{slug}.wav"))
    count, _ = differences(got, want)
    check(f"the comparison catches a bundle with {label}", count > 0,
          "lv2apply's output still equals module-host's")
finish()
