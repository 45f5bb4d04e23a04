"""Private desktop audio servers for the tests and the benchmark: plain PulseAudio, or PipeWire
with WirePlumber and its PulseAudio service, each playing into a null sink named "null" that
nobody hears, in private directories of their own; and a recorder of that sink's monitor."""

import array
import os
import shutil
import subprocess
import tempfile
import threading
import time

from harness import TIMEOUT, end_process, wait_for_socket, wait_until

TOOL_TIMEOUT = 5.0  # seconds a single pactl or parec call may take
RATE = 48000
CHANNELS = 2
FRAME_BYTES = 4 * CHANNELS  # float32

PIPEWIRE_NULL_SINK = """context.objects = [
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = "null" media.class = "Audio/Sink"
               audio.position = [ FL FR ] object.linger = true } }
]
"""


class DesktopAudioServer:
    """What both servers share: private directories, an environment pointing into them, and the
    processes started, ended in the reverse order. No JACK server can be found from it."""

    def __init__(self, kind):
        self.kind = kind
        self.root = tempfile.mkdtemp(prefix=f"tonestep-{kind}-")
        self.processes = []
        self.log = tempfile.TemporaryFile()
        runtime = os.path.join(self.root, "runtime")
        os.mkdir(runtime, 0o700)
        directories = {name: os.path.join(self.root, name) for name in ("home", "config", "state", "data")}
        for path in directories.values():
            os.mkdir(path)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=directories["home"],
                        XDG_CONFIG_HOME=directories["config"], XDG_STATE_HOME=directories["state"],
                        XDG_DATA_HOME=directories["data"],
                        JACK_DEFAULT_SERVER=f"tonestep-absent-{os.getpid()}", JACK_NO_START_SERVER="1")
        for variable in ("PULSE_SERVER", "PULSE_SINK", "PIPEWIRE_REMOTE", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(variable, None)
        # A client must never start a server of its own behind the test's back.
        with open(os.path.join(directories["config"], "pulse-client.conf"), "w") as f:
            f.write("autospawn = no\n")
        self.env["PULSE_CLIENTCONFIG"] = os.path.join(directories["config"], "pulse-client.conf")

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                                   env=self.env, start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def check_running(self):
        """Raises when a process started has ended."""
        for process in self.processes:
            if process.poll() is not None:
                raise AssertionError(f"{process.args[0]} ended early: {self.log_text()}")

    def start_pulse_server(self, command):
        """Starts a server of PulseAudio's protocol, and waits until it takes connections on its
        own socket: only then may a client ask it anything. Every client (pactl, parec, tonestep)
        makes the socket's folder, $XDG_RUNTIME_DIR/pulse, when it finds none; pipewire-pulse
        makes it too, and gives up (File exists) when it comes between its look and its mkdir.
        Made here first, it is there for either server, as a desktop session makes it."""
        folder = os.path.join(self.env["XDG_RUNTIME_DIR"], "pulse")
        os.makedirs(folder, 0o700, exist_ok=True)
        self.start(command)
        wait_for_socket(os.path.join(folder, "native"), f"{command[0]}'s socket", self.check_running)

    def pactl(self, *arguments):
        """pactl's output, or None when it fails."""
        try:
            done = subprocess.run(["pactl", *arguments], env=self.env, capture_output=True, text=True,
                                  timeout=TOOL_TIMEOUT)
        except subprocess.TimeoutExpired:
            return None
        return done.stdout if done.returncode == 0 else None

    def wait_for_null_sink(self):
        def ready():
            self.check_running()
            if not getattr(self, "session_manager", True):  # no one makes it the default
                return self.sink_state() is not None
            return (self.pactl("get-default-sink") or "").strip() == "null"
        wait_until(ready, f"the {self.kind} null sink to be the default")

    def process_named(self, name):
        """The first process started of that program."""
        return next(p for p in self.processes if os.path.basename(p.args[0]) == name)

    def sink_state(self):
        """RUNNING, IDLE or SUSPENDED; None when it cannot be asked."""
        for line in (self.pactl("list", "sinks", "short") or "").splitlines():
            fields = line.split("\t")
            if len(fields) >= 5 and fields[1] == "null":
                return fields[4]
        return None

    def tonestep_streams(self):
        """Corked (True or False) for each stream that tonestep plays to the server."""
        streams, current = [], None
        for line in (self.pactl("list", "sink-inputs") or "").splitlines():
            line = line.strip()
            if line.startswith("Sink Input #"):
                current = {}
                streams.append(current)
            elif current is not None and line.startswith("Corked:"):
                current["corked"] = line.split(":", 1)[1].strip() == "yes"
            elif current is not None and line.startswith("application.process.binary ="):
                current["binary"] = line.split("=", 1)[1].strip().strip('"')
        return [stream.get("corked") for stream in streams if stream.get("binary") == "tonestep"]

    def server_pid(self):
        """The process that speaks the PulseAudio protocol."""
        return self.processes[-1].pid

    def log_text(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")[-2000:]

    def stop(self):
        for process in reversed(self.processes):
            end_process(process)
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)


class PulseAudioServer(DesktopAudioServer):
    """Plain PulseAudio, which suspends the null sink after a second without a running stream."""

    def __init__(self):
        super().__init__("pulseaudio")
        try:
            self.start_pulse_server(["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1",
                                     "--log-target=stderr", "--load=module-null-sink sink_name=null",
                                     "--load=module-native-protocol-unix", "--load=module-suspend-on-idle timeout=1"])
            self.wait_for_null_sink()
        except BaseException:
            self.stop()
            raise


class PipeWireServer(DesktopAudioServer):
    """PipeWire, with WirePlumber linking streams to the null sink (it needs a session bus, so
    one of its own is started first) and pipewire-pulse for PulseAudio's clients. PipeWire's
    JACK is reached through pw-jack. Without a session manager, as on a desktop whose WirePlumber
    has not started or has crashed, nothing links a new stream to the sink."""

    def __init__(self, session_manager=True):
        super().__init__("pipewire")
        self.session_manager = session_manager
        try:
            conf = os.path.join(self.env["XDG_CONFIG_HOME"], "pipewire", "pipewire.conf.d")
            os.makedirs(conf)
            with open(os.path.join(conf, "null-sink.conf"), "w") as f:
                f.write(PIPEWIRE_NULL_SINK)
            bus = os.path.join(self.env["XDG_RUNTIME_DIR"], "bus")
            self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={bus}"
            self.start(["dbus-daemon", "--session", f"--address=unix:path={bus}", "--nofork", "--nopidfile"])
            wait_for_socket(bus, "the session bus", self.check_running)
            self.start(["pipewire"])
            wait_for_socket(os.path.join(self.env["XDG_RUNTIME_DIR"], "pipewire-0"), "PipeWire's socket",
                            self.check_running)
            if session_manager:
                self.start(["wireplumber"])
            self.start_pulse_server(["pipewire-pulse"])
            self.wait_for_null_sink()
        except BaseException:
            self.stop()
            raise

    def jack_command(self, command):
        return ["pw-jack", *command]


class MonitorRecorder:
    """What the null sink plays, recorded from its monitor by parec into a file of stereo float
    frames, with each chunk's arrival time on CLOCK_MONOTONIC: the earliest "arrival minus frames
    so far" near a moment is when the recording's first frame was played, as far as that moment is
    concerned: the sink's clock may drift from CLOCK_MONOTONIC over a long recording."""

    def __init__(self, server):
        self.server = server
        self.rate = RATE
        self.file = tempfile.NamedTemporaryFile(prefix="tonestep-monitor-", suffix=".f32")
        self._reads = []  # (arrival, frames so far)
        self._frames = 0
        self._lock = threading.Lock()
        self.process = subprocess.Popen(
            ["parec", "-d", "null.monitor", "--raw", "--format=float32le", f"--channels={CHANNELS}",
             f"--rate={RATE}", "--latency=8192"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=server.env, start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_until(lambda: self.frames() > 0, "the monitor's first frames")

    def _read(self):
        pending = b""
        while True:
            chunk = self.process.stdout.read1(65536)
            if not chunk:
                return
            arrived = time.monotonic()
            pending += chunk
            whole = len(pending) - len(pending) % FRAME_BYTES
            self.file.write(pending[:whole])
            self.file.flush()
            pending = pending[whole:]
            with self._lock:
                self._frames += whole // FRAME_BYTES
                self._reads.append((arrived, self._frames))

    def frames(self):
        with self._lock:
            return self._frames

    def start_time(self, near, within=1.0):
        """When the first frame was played, judged by the reads within that many seconds of near."""
        with self._lock:
            nearby = [arrived - frames / self.rate for arrived, frames in self._reads
                      if abs(arrived - near) <= within]
            return min(nearby) if nearby else min(arrived - frames / self.rate for arrived, frames in self._reads)

    def frame_at(self, monotonic_time):
        """The frame of the recording played at that moment."""
        return int((monotonic_time - self.start_time(monotonic_time)) * self.rate)

    def time_of(self, frame, near):
        """When that frame was played, a moment near the given one."""
        return self.start_time(near) + frame / self.rate

    def seconds(self, seconds):
        return int(seconds * self.rate)

    def samples(self, first, end):
        """Frames first to end, as a list of (left, right); those not yet recorded are left out."""
        if end <= first:
            return []
        with open(self.file.name, "rb") as f:
            f.seek(first * FRAME_BYTES)
            data = array.array("f")
            data.frombytes(f.read((end - first) * FRAME_BYTES))
        return list(zip(data[0::2], data[1::2]))

    def wait_for_tonestep_at_the_speakers(self):
        wait_until(lambda: self.server.tonestep_streams(), "tonestep's stream on the null sink")

    def stop(self):
        end_process(self.process)
        self.reader.join(timeout=TIMEOUT)
        self.process.stdout.close()
        self.file.close()
