#!/usr/bin/python3
"""Quenvar's LV2 bundle in a real host: jalv on a JACK server of its own (the dummy driver, no
sound hardware), fed MIDI by a JACK client and captured by another, against module-host's render
of the same notes from an event script.

Time alignment. JACK numbers every frame of its timeline, and every client of one cycle sees the
same frame time for the cycle's first frame (last_frame_time). The test picks a start frame S on
that timeline, sends each note at frame S + t (t its sample in the script) by writing it at offset
S + t - F in the cycle that starts at frame F, and records each captured cycle with its F, so the
capture's sample at frame S + i is the module's output at script sample i. Sender, jalv and
capturer run in that order within one cycle (the connections order them), and jalv passes each
MIDI event's frame offset to the plug-in, so the capture is expected at lag 0; the test accepts
any one lag within the JACK period, and requires at that lag every sample to equal module-host's
bit for bit. Apart from that lag, it requires the levels exact once settled (a period after each
change) and every release to fall to exactly 0 in as many samples as module-host's.

The broken variant: a copy of the bundle whose Channel port declares its default as 2 (a wrong
default, which jalv applies); the same notes must then fail the comparison.

Usage: check_jalv.py MODULE_HOST QUENVAR_LIB LV2_DIR WORK_DIR
Exit 77 (skipped) when a tool is missing, naming its Debian package.
"""
import os
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import lv2bundle  # noqa: E402
from checks import check, finish  # noqa: E402

missing = lv2bundle.tool_missing([("jackd", "jackd2"), ("jalv", "jalv"), ("sordi", "sordi")])
if missing:
    print(f"skipped: {missing[0]} is missing; install the Debian package {missing[1]}")
    sys.exit(77)
try:
    import jack
    import numpy as np
    import soundfile
except ImportError as error:
    package = {"jack": "python3-jack-client"}.get(error.name, f"python3-{error.name}")
    print(f"skipped: the Python module {error.name} is missing; install the Debian package "
          f"{package}")
    sys.exit(77)

host, quenvar_lib, lv2_dir, work = sys.argv[1:5]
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


class Stop(Exception):
    pass


def on_term(signum, frame):
    raise Stop(f"signal {signum}")


signal.signal(signal.SIGTERM, on_term)


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise SystemExit(f"timed out after {seconds} s waiting for {what}")


def try_client(name, server):
    try:
        return jack.Client(name, no_start_server=True, servername=server)
    except jack.JackError:
        return None


def stop(process, name):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        print(f"{name} did not stop within 5 s; killing it")
        process.kill()
        process.wait()


class Session:
    """A JACK client that sends NOTES from frame `start` on, and one that captures an input
    port's cycles around them, each cycle with its first frame."""

    def __init__(self, server):
        self.start = None
        self.cycles = []
        self.late = []
        self.done = threading.Event()
        self.sender = jack.Client("notes", no_start_server=True, servername=server)
        self.capturer = jack.Client("capture", no_start_server=True, servername=server)
        self.midi_out = self.sender.midi_outports.register("out")
        self.audio_in = self.capturer.inports.register("in")
        self.events = [(t, bytes.fromhex(text)) for t, text in NOTES]
        self.sender.set_process_callback(self.send)
        self.capturer.set_process_callback(self.capture)

    def send(self, frames):
        self.midi_out.clear_buffer()
        if self.start is None:
            return
        first = self.sender.last_frame_time
        for t, data in self.events:
            frame = self.start + t
            if first <= frame < first + frames:
                self.midi_out.write_midi_event(frame - first, data)
            elif frame < first and t not in self.sent:
                self.late.append(t)
        self.sent.update(t for t, _ in self.events if self.start + t < first + frames)

    def capture(self, frames):
        if self.start is None or self.done.is_set():
            return
        first = self.capturer.last_frame_time
        if first + frames <= self.start - PERIOD:
            return
        self.cycles.append((first, self.audio_in.get_array().copy()))
        if first + frames >= self.start + LENGTH + PERIOD:
            self.done.set()

    def run(self, plugin_in, plugin_out):
        self.sent = set()
        self.sender.activate()
        self.capturer.activate()
        # JACK refuses to connect a client that is not active yet: jalv activates after it
        # registers its ports.
        wait_for("jalv to accept connections", lambda: self.connect(plugin_in, plugin_out), 20)
        time.sleep(0.2)  # a few cycles with the connections in place
        self.start = self.sender.frame_time + RATE // 4
        if not self.done.wait(timeout=LENGTH / RATE + 30):
            raise SystemExit("the capture did not end within 30 s of the notes")
        self.sender.deactivate()
        self.capturer.deactivate()
        self.sender.close()
        self.capturer.close()

    def connect(self, plugin_in, plugin_out):
        try:
            if not self.midi_out.is_connected_to(plugin_in):
                self.sender.connect(self.midi_out, plugin_in)
            self.capturer.connect(plugin_out, self.audio_in)
            return True
        except jack.JackError:
            return False

    def samples(self):
        """The capture from frame start - PERIOD on, LENGTH + 2 PERIOD samples; a cycle missed
        (an xrun) is an error, as the timeline would have a hole."""
        firsts = [first for first, _ in self.cycles]
        holes = [b for a, b in zip(firsts, firsts[1:]) if b != a + PERIOD]
        if holes:
            raise SystemExit(f"the capture missed JACK cycles before frames {holes[:5]}")
        joined = np.concatenate([block for _, block in self.cycles])
        skip = self.start - PERIOD - firsts[0]
        return joined[skip:skip + LENGTH + 2 * PERIOD]


def play(uri, lv2_path, label):
    """The capture of NOTES through jalv with the bundle at LV2_PATH, aligned so that index
    PERIOD + i is script sample i."""
    server = f"quenvar-jalv-{os.getpid()}-{label}"
    env = dict(os.environ, JACK_NO_START_SERVER="1", JACK_DEFAULT_SERVER=server,
               LV2_PATH=lv2_path)
    logs = {name: open(os.path.join(work, f"{label}-{name}.log"), "w")
            for name in ("jackd", "jalv")}
    jackd = jalv = None
    try:
        jackd = subprocess.Popen(["jackd", "--no-realtime", "--sync", "-t", "10000", "-n", server,
                                  "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD)],
                                 env=env, stdout=logs["jackd"], stderr=subprocess.STDOUT)
        probe = wait_for(f"the JACK server {server}", lambda: try_client("probe", server), 20)
        # jalv's command prompt ends at the end of its standard input: keep it open.
        jalv = subprocess.Popen(["jalv", "-n", "quenvar", "-x", uri], env=env,
                                stdin=subprocess.PIPE, stdout=logs["jalv"],
                                stderr=subprocess.STDOUT)

        def jalv_ports():
            if jalv.poll() is not None:
                raise SystemExit(f"jalv exited with {jalv.returncode}; see {label}-jalv.log")
            ports = probe.get_ports("quenvar:")
            return ports if len(ports) >= 2 else None

        ports = wait_for("jalv's ports", jalv_ports, 20)
        midi_in = [p for p in ports if p.is_midi and p.is_input]
        audio_out = [p for p in ports if p.is_audio and p.is_output]
        if len(midi_in) != 1 or len(audio_out) != 1:
            raise SystemExit(f"jalv's ports are {[p.name for p in ports]}: expected one MIDI "
                             "input and one audio output")
        probe.close()
        session = Session(server)
        session.run(midi_in[0].name, audio_out[0].name)
        if session.late:
            raise SystemExit(f"notes at samples {session.late} missed their JACK cycle")
        return session.samples()
    finally:
        if jalv is not None and jalv.poll() is None:
            jalv.stdin.close()
        stop(jalv, "jalv")
        stop(jackd, "jackd")
        for log in logs.values():
            log.close()


def reference():
    script = os.path.join(work, "notes.txt")
    with open(script, "w") as out:
        out.write("".join(f"{t} {text}\n" for t, text in NOTES))
    wav = os.path.join(work, "module-host.wav")
    done = subprocess.run([host, "render", quenvar_lib, script, "--sample-rate", str(RATE),
                           "--length", str(LENGTH), "-o", wav], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"module-host render failed ({done.returncode}):\n{done.stderr}")
    return soundfile.read(wav, dtype="float32")[0]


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
        while settle > begin and bits(want[settle - 1:settle])[0] == bits(value)[0]:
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
        check(f"{label}: settled level {value!r} over samples {first} to {end}", wrong.size == 0,
              f"{wrong.size} samples differ, first {got[wrong[0]]!r} at sample "
              f"{first + wrong[0] if wrong.size else '-'}")
    want_releases = releases(np.concatenate([np.zeros(PERIOD, np.float32), want]), PERIOD)
    got_releases = releases(capture, PERIOD)
    check(f"{label}: every release falls to exactly 0 in as many samples as module-host's",
          got_releases == want_releases and len(want_releases) >= 2,
          f"jalv: {got_releases}, module-host: {want_releases} (note sample, samples to 0)")
    tail = capture[PERIOD + LENGTH - PERIOD:]
    check(f"{label}: the output rests at exactly 0 after the last release",
          np.all(bits(tail) == 0), f"the last samples are {tail[-4:]}")
    return count


bundle = lv2bundle.Bundle(os.path.join(lv2_dir, "Quenvar.lv2"))
want = reference()
try:
    compare(play(bundle.uri, lv2_dir, "bundle"), want, "jalv")
    channel = bundle.port("Channel")
    broken = lv2bundle.tampered_copy(bundle, os.path.join(work, "tampered"),
                                     [("Channel", "default", channel["default"] + 1)])
    lag, count = best_lag(play(bundle.uri, broken, "tampered"), want)
    check("the comparison catches a bundle whose Channel default is off by one", count > 0,
          "jalv's capture of the tampered bundle still equals module-host's render")
except Stop as stopped:
    raise SystemExit(f"stopped by {stopped}")
finish()
