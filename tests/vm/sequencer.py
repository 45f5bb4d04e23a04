"""What the guest's tests play to on the real ALSA sequencer of a real kernel: its modules (Midi
Through, virtual MIDI cables, a sound card looped back), instruments and monitors of several
kinds, and a desktop session of PipeWire with WirePlumber. Every process started is ended by
stop(), and every wait has a limit."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import TIMEOUT, end_process, wait_for_socket, wait_until  # noqa: E402

RECORDER = os.environ.get("ALSA_SEQ_RECORDER", "build/tests/alsa_seq_recorder")
SMALL_SOUNDFONT = "/usr/share/sounds/sf2/TimGM6mb.sf2"
TOOL_TIMEOUT = 10.0  # seconds a single call of modprobe, aconnect and the like may take


def run_tool(*command):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TOOL_TIMEOUT)


def load_module(name, *parameters):
    finished = run_tool("modprobe", name, *parameters)
    if finished.returncode != 0:
        raise AssertionError(f"modprobe {name}: {finished.stderr}")


def unload_module(name):
    """Removes the module if it is loaded; it must be in use by no one."""
    if os.path.exists(f"/sys/module/{name.replace('-', '_')}"):
        finished = run_tool("modprobe", "-r", name)
        if finished.returncode != 0:
            raise AssertionError(f"modprobe -r {name}: {finished.stderr}")


def clients_text():
    with open("/proc/asound/seq/clients") as f:
        return f.read()


def clients():
    """{number: (name, {port: [addresses it sends to]})} from the sequencer's own account."""
    found = {}
    client = None
    port = None
    for line in clients_text().splitlines():
        match = re.match(r'^Client\s+(\d+) : "(.*)" \[', line)
        if match:
            client = {}
            found[int(match.group(1))] = (match.group(2), client)
            continue
        match = re.match(r'^\s+Port\s+(\d+) : "', line)
        if match and client is not None:
            port = int(match.group(1))
            client[port] = []
            continue
        match = re.match(r"^\s+Connecting To: (.*)$", line)
        if match and client is not None and port is not None:
            client[port] = [address.split("[")[0].strip() for address in match.group(1).split(",")]
    return found


def client_number(name):
    """The number of the client of that name, or None."""
    for number, (client_name, _) in clients().items():
        if client_name == name:
            return number
    return None


def wait_for_client(name_pattern, present=True):
    def there():
        return any(re.fullmatch(name_pattern, name) for name, _ in clients().values())
    wait_until(lambda: there() == present, f"the sequencer client {name_pattern} to {'come' if present else 'go'}",
               interval=0.05)


def sends_to(client_name):
    """Where the ports of the named client are connected to, all together."""
    return [address for name, ports in clients().values() if name == client_name
            for addresses in ports.values() for address in addresses]


def card_number(card_id):
    """The number of the sound card with that id (Loopback, VirMIDI), or None."""
    with open("/proc/asound/cards") as f:
        for line in f:
            match = re.match(r"^\s*(\d+) \[(\w+)\s*\]", line)
            if match and match.group(2) == card_id:
                return int(match.group(1))
    return None


class Process:
    """A helper program, ended (and reaped) by stop()."""

    def __init__(self, command, env=None, **kwargs):
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, stdout=kwargs.pop("stdout", self.log), stderr=subprocess.STDOUT,
                                        env=env, start_new_session=True, **kwargs)

    def log_text(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")[-2000:]

    def check_running(self):
        if self.process.poll() is not None:
            raise AssertionError(f"{self.process.args[0]} ended early: {self.log_text()}")
        return True

    def signal(self, number):
        if self.process.poll() is None:
            os.kill(self.process.pid, number)

    def stop(self):
        # A stopped process is continued first, so that it can take the request to end.
        self.signal(signal.SIGCONT)
        end_process(self.process)
        for stream in (self.process.stdin, self.process.stdout):
            if stream is not None:
                stream.close()
        self.log.close()


class Recorder(Process):
    """tests/tools/alsa_seq_recorder: an instrument that records every message reaching it."""

    LINE = re.compile(r"^\d+:((?: [0-9a-f]{2})+)$")

    def __init__(self, name="recorder", kind="synthesizer"):
        self.dump = tempfile.NamedTemporaryFile(prefix="seq-dump-")
        super().__init__([RECORDER, name, kind], stdout=self.dump)
        try:
            wait_until(lambda: self.check_running() and self._lines()[:1] != [], f"the recorder {name}")
        except BaseException:
            self.stop()
            raise
        self.address = self._lines()[0].split()[-1]

    def _lines(self):
        with open(self.dump.name, "rb") as f:
            return f.read().decode(errors="replace").splitlines()

    def messages(self):
        found = []
        for line in self._lines():
            match = self.LINE.match(line)
            if match:
                found.append(bytes.fromhex(match.group(1)))
        return found

    def overrun(self):
        """Whether the sequencer has thrown away what it held for the recorder."""
        return "# overflow" in self._lines()

    def wait_for(self, count, timeout=TIMEOUT):
        """The messages once at least count have arrived, and whatever follows them shortly after."""
        try:
            wait_until(lambda: len(self.messages()) >= count, f"{count} MIDI messages", timeout=timeout)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; got {len(self.messages())}, overrun: {self.overrun()}") from None
        time.sleep(0.3)  # anything more that would arrive would be a fault
        return self.messages()

    def stop(self):
        super().stop()
        self.dump.close()


def parse_midi_bytes(data):
    """The messages in a stream of MIDI bytes as a MIDI line carries them, running status and all:
    each message whole, with its status byte; a System Exclusive message from F0 to F7."""
    messages = []
    status = None
    index = 0
    while index < len(data):
        byte = data[index]
        if byte == 0xF0:  # System Exclusive, whole up to its F7; it ends any running status
            end = data.find(b"\xf7", index)
            if end < 0:
                break
            messages.append(data[index:end + 1])
            status = None
            index = end + 1
            continue
        if byte & 0x80:
            status = byte
            index += 1
        if status is None:
            index += 1
            continue
        length = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
        body = data[index:index + length]
        if len(body) < length:
            break
        messages.append(bytes([status]) + body)
        index += length
    return messages


class RawMidiReader(Process):
    """amidi reading the raw bytes that a card's MIDI port (a virtual cable) passes on."""

    def __init__(self, card, device):
        self.file = tempfile.NamedTemporaryFile(prefix="amidi-")
        self.node = f"/dev/snd/midiC{card}D{device}"
        super().__init__(["amidi", "-p", f"hw:{card},{device}", "-r", self.file.name])
        try:
            wait_until(lambda: self.check_running() and self._holds_the_port(), f"amidi to open {self.node}")
        except BaseException:
            self.stop()
            raise

    def _holds_the_port(self):
        try:
            descriptors = os.listdir(f"/proc/{self.process.pid}/fd")
        except OSError:
            return False
        for descriptor in descriptors:
            try:
                if os.readlink(f"/proc/{self.process.pid}/fd/{descriptor}") == self.node:
                    return True
            except OSError:
                pass
        return False

    def messages(self):
        with open(self.file.name, "rb") as f:
            return parse_midi_bytes(f.read())

    def wait_for(self, count):
        try:
            wait_until(lambda: len(self.messages()) >= count, f"{count} MIDI messages at {self.node}")
        except AssertionError as failure:
            raise AssertionError(f"{failure}; got {[m.hex(' ') for m in self.messages()]}") from None
        time.sleep(0.3)
        return self.messages()

    def stop(self):
        super().stop()
        self.file.close()


class FluidSynth(Process):
    """FluidSynth as a software synthesizer on the sequencer, its sound going nowhere. Its shell
    waits on a pipe that is never written to."""

    def __init__(self):
        super().__init__(["fluidsynth", "-m", "alsa_seq", "-a", "file", "-o", "audio.file.name=/dev/null",
                          "-o", "synth.dynamic-sample-loading=1", SMALL_SOUNDFONT], stdin=subprocess.PIPE)
        self.client = f"FLUID Synth ({self.process.pid})"
        try:
            wait_until(lambda: self.check_running() and client_number(self.client) is not None, "FluidSynth's port")
        except BaseException:
            self.stop()
            raise
        self.address = f"{client_number(self.client)}:0"


class Monitor(Process):
    """aseqdump, a MIDI monitor that prints what it is sent."""

    def __init__(self):
        super().__init__(["aseqdump"])
        try:
            wait_until(lambda: self.check_running() and client_number("aseqdump") is not None, "aseqdump's port")
        except BaseException:
            self.stop()
            raise
        self.address = f"{client_number('aseqdump')}:0"


class PipeWireSession:
    """PipeWire with WirePlumber, on a session bus of their own, as on a desktop: WirePlumber
    bridges the sequencer into PipeWire."""

    def __init__(self):
        runtime = os.environ.get("XDG_RUNTIME_DIR", "/run/user/0")
        bus = os.path.join(runtime, "bus")
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=f"unix:path={bus}")
        self.processes = []
        try:
            self.processes.append(Process(["dbus-daemon", "--session", f"--address=unix:path={bus}", "--nofork",
                                           "--nopidfile"], env=self.env))
            wait_for_socket(bus, "the session bus", self.check_running)
            self.processes.append(Process(["pipewire"], env=self.env))
            wait_for_socket(os.path.join(runtime, "pipewire-0"), "PipeWire's socket", self.check_running)
            self.processes.append(Process(["wireplumber"], env=self.env))
            wait_until(lambda: all(p.check_running() for p in self.processes) and
                       client_number("PipeWire-RT-Event") is not None, "PipeWire's sequencer clients", timeout=60)
        except BaseException:
            self.stop()
            raise

    def check_running(self):
        for process in self.processes:
            process.check_running()

    def stop(self):
        for process in reversed(self.processes):
            process.stop()
        self.processes = []
