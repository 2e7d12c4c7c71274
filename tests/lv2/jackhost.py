"""A JACK server on its dummy driver, jalv hosting a plug-in on it, and JACK clients of this
process that send MIDI to the plug-in and capture its audio output, each cycle with its frame.

Each server has a name of its own, so runs in parallel do not meet; it is always stopped, as is
jalv, also when the test is ended by SIGTERM (ctest's timeout)."""
import collections
import contextlib
import os
import signal
import subprocess
import threading
import time

import jack
import numpy as np


def _on_term(signum, frame):
    raise SystemExit(f"stopped by signal {signum}")


signal.signal(signal.SIGTERM, _on_term)


# A port of jalv's: its full name, MIDI or audio, input or output.
Port = collections.namedtuple("Port", "name is_midi is_input")


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise SystemExit(f"timed out after {seconds} s waiting for {what}")


def try_client(name, server):
    # Quiet while the server starts: each failed attempt would print JACK's complaints.
    jack.set_error_function(lambda message: None)
    try:
        return jack.Client(name, no_start_server=True, servername=server)
    except jack.JackError:
        return None
    finally:
        jack.set_error_function()


def stop(process, name, polite=None):
    """Ends PROCESS: first by POLITE (a call that asks it to end), then by SIGTERM, each given
    5 s; a signal that arrives while jalv closes its JACK client can leave it hanging."""
    if process is None or process.poll() is not None:
        return
    if polite is not None:
        polite()
        try:
            process.wait(timeout=5)
            return
        except subprocess.TimeoutExpired:
            print(f"{name} did not end within 5 s of being asked; stopping it")
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        print(f"{name} did not stop within 5 s; killing it")
        process.kill()
        process.wait()


@contextlib.contextmanager
def jalv_on_jack(uri, lv2_path, rate, period, controls, logs):
    """(server name, jalv's JACK ports) for jalv hosting URI (found on LV2_PATH) on a fresh
    JACK server at RATE with PERIOD frames, its control ports set by CONTROLS (symbol: value);
    the output of both goes to LOGS-jackd.log and LOGS-jalv.log."""
    server = f"lv2-test-{os.getpid()}-{os.path.basename(logs)}"
    env = dict(os.environ, JACK_NO_START_SERVER="1", JACK_DEFAULT_SERVER=server,
               LV2_PATH=lv2_path)
    files = {name: open(f"{logs}-{name}.log", "w") for name in ("jackd", "jalv")}
    jackd = jalv = probe = None
    try:
        jackd = subprocess.Popen(["jackd", "--no-realtime", "--sync", "-t", "10000", "-n", server,
                                  "-d", "dummy", "-r", str(rate), "-p", str(period)],
                                 env=env, stdout=files["jackd"], stderr=subprocess.STDOUT)
        probe = wait_for(f"the JACK server {server}", lambda: try_client("probe", server), 20)
        sets = [arg for symbol, value in controls.items() for arg in ("-c", f"{symbol}={value}")]
        # jalv's command prompt ends at the end of its standard input: keep it open.
        jalv = subprocess.Popen(["jalv", "-n", "plugin", "-x", *sets, uri], env=env,
                                stdin=subprocess.PIPE, stdout=files["jalv"],
                                stderr=subprocess.STDOUT)

        def ports():
            if jalv.poll() is not None:
                raise SystemExit(f"jalv exited with {jalv.returncode}; see {logs}-jalv.log")
            return probe.get_ports("plugin:")

        wait_for("jalv's ports", ports, 20)
        time.sleep(0.2)  # the rest of its ports
        # Read out now: a port object lives no longer than the client that found it.
        found = [Port(p.name, p.is_midi, p.is_input) for p in ports()]
        probe.close()
        probe = None
        yield server, found
    finally:
        if probe is not None:
            probe.close()
        stop(jalv, "jalv", polite=lambda: jalv.stdin.close())
        stop(jackd, "jackd")
        for file in files.values():
            file.close()


class Session:
    """Clients that send EVENTS ((sample, MIDI bytes)) at frame start + sample to MIDI_IN, and
    capture AUDIO_OUT from frame start - MARGIN for LENGTH + 2 MARGIN frames; start is chosen
    a quarter of a second after the connections are made."""

    def __init__(self, server, events, midi_in, audio_out, length, margin):
        self.events, self.midi_in, self.audio_out = events, midi_in, audio_out
        self.length, self.margin = length, margin
        self.start = None
        self.cycles = []
        self.sent = set()
        self.late = []
        self.done = threading.Event()
        self.capturer = jack.Client("capture", no_start_server=True, servername=server)
        self.audio_port = self.capturer.inports.register("in")
        self.capturer.set_process_callback(self.capture)
        self.sender = None
        if events:
            self.sender = jack.Client("notes", no_start_server=True, servername=server)
            self.midi_port = self.sender.midi_outports.register("out")
            self.sender.set_process_callback(self.send)

    def send(self, frames):
        self.midi_port.clear_buffer()
        if self.start is None:
            return
        first = self.sender.last_frame_time
        for t, data in self.events:
            frame = self.start + t
            if first <= frame < first + frames:
                self.midi_port.write_midi_event(frame - first, data)
                self.sent.add(t)
            elif frame < first and t not in self.sent and t not in self.late:
                self.late.append(t)

    def capture(self, frames):
        if self.start is None or self.done.is_set():
            return
        first = self.capturer.last_frame_time
        if first + frames <= self.start - self.margin:
            return
        self.cycles.append((first, self.audio_port.get_array().copy()))
        if first + frames >= self.start + self.length + self.margin:
            self.done.set()

    def connect(self):
        try:
            if self.sender and not self.midi_port.is_connected_to(self.midi_in):
                self.sender.connect(self.midi_port, self.midi_in)
            self.capturer.connect(self.audio_out, self.audio_port)
            return True
        except jack.JackError:
            return False

    def run(self):
        """The capture, its index margin + i at frame start + i."""
        clients = [c for c in (self.sender, self.capturer) if c]
        try:
            for client in clients:
                client.activate()
            # JACK refuses to connect a client that is not active yet: jalv activates after it
            # registers its ports.
            wait_for("jalv to accept connections", self.connect, 20)
            rate = self.capturer.samplerate
            self.start = self.capturer.frame_time + rate // 4
            if not self.done.wait(timeout=self.length / rate + 30):
                raise SystemExit("the capture did not end within 30 s of its length")
        finally:
            for client in clients:
                client.deactivate()
                client.close()
        if self.late:
            raise SystemExit(f"notes at samples {self.late} missed their JACK cycle")
        return self.samples()

    def samples(self):
        # A cycle missed (an xrun) is an error: the timeline would have a hole.
        firsts = [first for first, _ in self.cycles]
        sizes = [block.size for _, block in self.cycles]
        holes = [b for a, b, n in zip(firsts, firsts[1:], sizes) if b != a + n]
        if holes:
            raise SystemExit(f"the capture missed JACK cycles before frames {holes[:5]}")
        joined = np.concatenate([block for _, block in self.cycles])
        skip = self.start - self.margin - firsts[0]
        return joined[skip:skip + self.length + 2 * self.margin]
