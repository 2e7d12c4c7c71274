#!/usr/bin/python3
"""Quenvar's and Lfo's LV2 bundles in a real host: jalv on a JACK server of its own (the dummy
driver, no sound hardware), fed MIDI by a JACK client and captured by another (jackhost.py),
against module-host's render of the same notes from an event script.

Time alignment. JACK numbers every frame of its timeline, and every client of one cycle sees the
same frame time for the cycle's first frame (last_frame_time). The test picks a start frame S on
that timeline, sends each note at frame S + t (t its sample in the script) by writing it at offset
S + t - F in the cycle that starts at frame F, and records each captured cycle with its F, so the
capture's sample at frame S + i is the module's output at script sample i. Sender, jalv and
capturer run in that order within one cycle (the connections order them; one client both
feeding jalv and reading it would close a loop, which JACK breaks by delaying a connection a
period), and jalv passes each MIDI event's frame offset to the plug-in, so the capture is
expected at lag 0; the test accepts any one lag within the JACK period, and requires at that lag
every sample to equal module-host's bit for bit. Apart from that lag, it requires the levels
exact once settled (a period after each change) and every release to fall to exactly 0 in as
many samples as module-host's.

Quenvar's release lasts a fixed number of samples, so the sample rate is checked through Lfo,
on a server at 48 kHz with its controls set by jalv's -c: Lfo runs from jalv's start, before the
capture, so its capture must equal some stretch of module-host's render at 48 kHz bit for bit.

The broken variant: a copy of Quenvar's bundle whose Channel port declares its default as 2 (a
wrong default, which jalv applies); the same notes must then fail the comparison.

Usage: check_jalv.py MODULE_HOST QUENVAR_LIB LFO_LIB LV2_DIR WORK_DIR
Exit 77 (skipped) when a tool is missing, naming its Debian package.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import lv2bundle  # noqa: E402
from checks import check, finish  # noqa: E402

lv2bundle.skip_without([("jackd", "jackd2"), ("jalv", "jalv"), ("sordi", "sordi")])
try:
    import jack  # noqa: F401
    import numpy as np
    import soundfile
except ImportError as error:
    package = {"jack": "python3-jack-client"}.get(error.name, f"python3-{error.name}")
    print(f"skipped: the Python module {error.name} is missing; install the Debian package "
          f"{package}")
    sys.exit(77)
import jackhost  # noqa: E402

host, quenvar_lib, lfo_lib, lv2_dir, work = sys.argv[1:6]
# lilv takes LV2_PATH as absolute folders (a relative one is an invalid URI to it).
lv2_dir = os.path.abspath(lv2_dir)
os.makedirs(work, exist_ok=True)
RATE = 44100
PERIOD = 256
LENGTH = 34000
# (sample, MIDI bytes in hex): a chord, a second channel the module ignores, a release of one
# note, a velocity change, a note-off as a note-on of velocity 0, a release to 0, a quiet note
# that wakes the sleeping module, and its release.
NOTES = [
    (700, "90 3C 64"),
    (4100, "90 40 28"),
    (7300, "91 43 7F"),
    (10050, "80 3C 40"),
    (13333, "90 43 7F"),
    (16000, "81 43 00"),
    (19001, "80 40 00"),
    (19001, "90 43 00"),
    (24500, "90 48 01"),
    (27000, "91 48 50"),
    (29600, "80 48 00"),
]
LFO_RATE = 48000
LFO_SETTINGS = {"Frequency": 37.3, "Amplitude": 0.75, "Shape": 0}
LFO_CAPTURE = 12000


def render(lib, args, name):
    wav = os.path.join(work, name)
    done = subprocess.run([host, "render", lib, *args, "-o", wav], capture_output=True,
                          text=True)
    if done.returncode != 0:
        raise SystemExit(f"module-host render failed ({done.returncode}):\n{done.stderr}")
    return soundfile.read(wav, dtype="float32")[0]


def play_notes(uri, lv2_path, label):
    """The capture of NOTES through jalv, its index PERIOD + i at script sample i."""
    with jackhost.jalv_on_jack(uri, lv2_path, RATE, PERIOD, {},
                               os.path.join(work, label)) as (server, ports):
        midi_in = [p.name for p in ports if p.is_midi and p.is_input]
        audio_out = [p.name for p in ports if not p.is_midi and not p.is_input]
        if len(midi_in) != 1 or len(audio_out) != 1:
            raise SystemExit(f"jalv's ports are {[p.name for p in ports]}: expected one MIDI "
                             "input and one audio output")
        events = [(t, bytes.fromhex(text)) for t, text in NOTES]
        return jackhost.Session(server, events, midi_in[0], audio_out[0], LENGTH,
                                PERIOD).run()


def bits(samples):
    return samples.view(np.uint32)


def best_lag(capture, want):
    """(lag, differing samples) of the lag within the period at which the capture agrees with
    the render at the most samples; the capture's index PERIOD + i + lag is sample i."""
    scores = []
    for lag in range(-PERIOD, PERIOD + 1):
        got = capture[PERIOD + lag:PERIOD + lag + LENGTH]
        scores.append((int(np.count_nonzero(bits(got) != bits(want))), lag))
    count, lag = min(scores, key=lambda s: (s[0], abs(s[1])))
    return lag, count


def settled_stretches(want):
    """(first, end, value) of each stretch between note times where the render holds one value,
    starting a period after it settles and ending a period before the next note."""
    times = sorted({t for t, _ in NOTES}) + [LENGTH]
    stretches = []
    for begin, end in zip([0] + times, times):
        value = want[end - 1]
        settle = end
        while settle > begin and want[settle - 1].view(np.uint32) == value.view(np.uint32):
            settle -= 1
        if settle + PERIOD < end - PERIOD:
            stretches.append((settle + PERIOD, end - PERIOD, value))
    return stretches


def releases(samples, origin):
    """(note sample, samples from the fall's start to exact 0) of each stretch after a note that
    ends at 0 and stays there, in SAMPLES whose index ORIGIN + i is script sample i; a stretch
    is read from a period before its note to a period before the next."""
    found = []
    times = sorted({t for t, _ in NOTES})
    for t, end in zip(times, times[1:] + [LENGTH]):
        window = bits(samples[origin + t - PERIOD:origin + end - PERIOD])
        zeros = np.nonzero(window == 0)[0]
        if zeros.size == 0 or np.any(window[zeros[0]:] != 0):
            continue
        falling = np.nonzero(window != window[0])[0]
        found.append((t, int(zeros[0] - falling[0]) if falling.size else 0))
    return found


def compare(capture, want, label):
    lag, count = best_lag(capture, want)
    check(f"{label}: the capture equals module-host's render bit for bit at one lag within the "
          f"JACK period", count == 0,
          f"at the best lag, {lag} samples, {count} of {LENGTH} samples differ")
    print(f"        lag {lag} samples (the capture's frame S + i holds sample i - lag)")
    for first, end, value in settled_stretches(want):
        got = capture[PERIOD + first:PERIOD + end]
        wrong = np.nonzero(bits(got) != bits(np.float32(value)))[0]
        detail = wrong.size and (f"{wrong.size} samples differ, the first at sample "
                                 f"{first + wrong[0]}: {got[wrong[0]]!r}")
        check(f"{label}: settled level {value!r} over samples {first} to {end}", wrong.size == 0,
              detail)
    want_releases = releases(np.concatenate([np.zeros(PERIOD, np.float32), want]), PERIOD)
    got_releases = releases(capture, PERIOD)
    check(f"{label}: every release falls to exactly 0 in as many samples as module-host's",
          got_releases == want_releases and len(want_releases) >= 2,
          f"jalv: {got_releases}, module-host: {want_releases} (note sample, samples to 0)")
    tail = capture[PERIOD + LENGTH - PERIOD:]
    check(f"{label}: the output rests at exactly 0 after the last release",
          np.all(bits(tail) == 0), f"the last samples are {tail[-4:]}")
    return count


def check_lfo():
    bundle = lv2bundle.Bundle(os.path.join(lv2_dir, "Lfo.lv2"))
    controls = {bundle.port(name)["symbol"]: value for name, value in LFO_SETTINGS.items()}
    with jackhost.jalv_on_jack(bundle.uri, lv2_dir, LFO_RATE, PERIOD, controls,
                               os.path.join(work, "lfo")) as (server, ports):
        audio_out = [p.name for p in ports if not p.is_midi and not p.is_input]
        got = jackhost.Session(server, [], None, audio_out[0], LFO_CAPTURE, 0).run()
    # Long enough to hold the capture: jalv starts it within a few seconds of its start.
    sets = [arg for name, value in LFO_SETTINGS.items() for arg in ("--set", f"{name}={value}")]
    want = render(lfo_lib, [*sets, "--sample-rate", str(LFO_RATE), "--length", "30s"],
                  "lfo-module-host.wav")
    starts = np.nonzero(bits(want[:want.size - got.size]) == bits(got[:1])[0])[0]
    found = [int(k) for k in starts if np.array_equal(bits(want[k:k + got.size]), bits(got))]
    check(f"jalv: Lfo at {LFO_RATE} Hz, {LFO_SETTINGS} set by -c, equals a stretch of "
          f"module-host's render bit for bit", bool(found),
          f"no stretch of the {want.size}-sample render equals the {got.size} samples captured "
          f"({starts.size} start at the capture's first value)")
    if found:
        print(f"        the capture is the render's samples {found[0]} on")


quenvar = lv2bundle.Bundle(os.path.join(lv2_dir, "Quenvar.lv2"))
script = os.path.join(work, "notes.txt")
with open(script, "w") as out:
    out.write("".join(f"{t} {text}\n" for t, text in NOTES))
want = render(quenvar_lib, [script, "--sample-rate", str(RATE), "--length", str(LENGTH)],
              "module-host.wav")
compare(play_notes(quenvar.uri, lv2_dir, "quenvar"), want, "jalv")
check_lfo()
channel = quenvar.port("Channel")
broken = lv2bundle.tampered_copy(quenvar, os.path.join(work, "tampered"),
                                 [("Channel", "default", channel["default"] + 1)])
lag, count = best_lag(play_notes(quenvar.uri, broken, "tampered"), want)
check("the comparison catches a bundle whose Channel default is off by one", count > 0,
      "jalv's capture of the tampered bundle still equals module-host's render")
finish()
