"""Runs the real tonestep binary on a real pseudo-terminal or a pipe, and a real JACK server
with a MIDI monitor as the device, for the end-to-end tests."""

import fcntl
import os
import pty
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time

BINARY = os.environ.get("TONESTEP", "build/tonestep")
RECORDER = os.environ.get("JACK_MIDI_RECORDER", "build/tests/jack_midi_recorder")
AUDIO_RECORDER = os.environ.get("JACK_AUDIO_RECORDER", "build/tests/jack_audio_recorder")
ANALYSER = os.environ.get("ANALYSE_AUDIO", "build/tests/analyse_audio")
TIMEOUT = 15.0  # seconds any single wait may take before the test fails
# How long one call of a JACK tool may take. libjack can deadlock a short-lived client as it
# closes, when another client comes or goes at that moment: a tool that outlives this is
# killed, and its answer counts as "not yet".
JACK_TOOL_TIMEOUT = 5.0
JACK_POLL_INTERVAL = 0.05  # each look opens and closes a client of its own: not too often

POLL_SYSCALL = "7"
NO_TIMEOUT = 0xFFFFFFFF  # -1, as an int argument

UP, DOWN, RIGHT = b"\x1b[A", b"\x1b[B", b"\x1b[C"
CTRL_C = b"\x03"


def wait_until(condition, what, timeout=TIMEOUT, interval=0.005):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def takes_connections(path):
    """True once a server listens on the Unix socket at path. Its file is there from bind() on,
    and stays after the server has died, but a connection is taken only while it listens."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        probe.settimeout(1.0)  # a full backlog: not yet
        try:
            probe.connect(path)
        except (FileNotFoundError, ConnectionRefusedError, socket.timeout):
            return False
    return True


def wait_for_socket(path, what, still_running, timeout=TIMEOUT):
    """Waits until the server takes connections on its own socket, at path. Only the socket is
    asked: a client started while the server starts can get in its way (one that makes a folder
    the server was about to make, say), and one started before the server listens is refused.
    still_running raises when the server has ended."""
    def listening():
        still_running()
        return takes_connections(path)
    wait_until(listening, what, timeout=timeout)


def jack_server_socket(name):
    """Where a JACK server of that name takes its clients: JACK2 names the socket by the server,
    the user and the slot, in /dev/shm."""
    return f"/dev/shm/jack_{name}_{os.geteuid()}_0"


def record_for(recorder, seconds):
    """Waits until the recorder has taken in that many more seconds of sound. Time is counted in
    the server's own cycles, not the wall clock's: a server on a busy machine misses cycles (a
    client's thread not scheduled in time), and then records less than the time that has passed,
    so a stretch reckoned by the wall clock would reach past a later key's sound."""
    target = recorder.frames() + recorder.seconds(seconds)
    wait_until(lambda: recorder.frames() >= target, f"{seconds} s more to be recorded")


def run_jack_tool(command, env):
    """The finished JACK tool, or None when it hung and was killed."""
    try:
        return subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=JACK_TOOL_TIMEOUT)
    except subprocess.TimeoutExpired:
        return None


def read_line(stream, timeout=TIMEOUT):
    """The next line from a process's output pipe, waiting no longer than timeout for it to be
    whole; what there is when the output ends. Bytes are taken one at a time straight from the
    pipe, so that nothing waits unseen in a buffer: always read the stream this way."""
    descriptor = stream.fileno()
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([descriptor], [], [], remaining)[0]:
            raise AssertionError(f"timed out waiting for a whole line; got {line!r}")
        byte = os.read(descriptor, 1)
        if not byte:
            break
        line += byte
    return line


def read_to_end(stream, timeout=TIMEOUT):
    """All that is left in a process's output pipe, once whoever writes to it has closed it."""
    descriptor = stream.fileno()
    deadline = time.monotonic() + timeout
    chunks = []
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([descriptor], [], [], remaining)[0]:
            raise AssertionError(f"timed out waiting for the end of the output; got {b''.join(chunks)!r}")
        chunk = os.read(descriptor, 4096)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def end_process(process):
    """Asks a helper process to end, and kills it if it has not within TIMEOUT."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def unwritable_output(output):
    """A file descriptor to give a program as its standard output, which fails as output says:
    "closed pipe" is a pipe whose reader has gone, anything else a path opened for writing
    (/dev/full). The caller closes it."""
    if output == "closed pipe":
        reader, writer = os.pipe()
        os.close(reader)
        return writer
    return os.open(output, os.O_WRONLY)


def no_server_env():
    """An environment in which no JACK server can be found (and none is started), and no other
    audio output either (no PulseAudio or PipeWire server, no ALSA device), even on a desktop."""
    return dict(os.environ, JACK_DEFAULT_SERVER=f"tonestep-absent-{os.getpid()}", JACK_NO_START_SERVER="1",
                PULSE_SERVER="unix:/nonexistent", ALSA_CONFIG_PATH="/dev/null")


class Terminal:
    """tonestep with a pseudo-terminal as its controlling terminal, standard input and output;
    standard error goes to a pipe of its own. With output_to_pipe, standard output goes to a
    pipe too, whose reading end is self.output_reader."""

    def __init__(self, env, output_to_pipe=False, as_foreground_job=False, arguments=()):
        """With as_foreground_job, tonestep runs as a job of its own under a stand-in for a
        shell with job control, so that it can be stopped and continued."""
        self.master, self.slave = pty.openpty()
        self.settings_before = termios.tcgetattr(self.slave)
        self.output = b""
        self.output_reader = None
        output = self.slave
        if output_to_pipe:
            self.output_reader, output = os.pipe()
        command = [BINARY, *arguments]
        if as_foreground_job:
            command = [sys.executable, os.path.join(os.path.dirname(__file__), "foreground_job.py"), *command]
        self.process = subprocess.Popen(
            command, stdin=self.slave, stdout=output, stderr=subprocess.PIPE, env=env,
            start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        if output_to_pipe:
            os.close(output)
        self.pid = self.process.pid
        if as_foreground_job:
            def children():
                with open(f"/proc/{self.process.pid}/task/{self.process.pid}/children") as f:
                    return f.read().split()
            self.pid = int(wait_until(children, "the job to start")[0])
            wait_until(lambda: os.readlink(f"/proc/{self.pid}/exe") == os.path.realpath(BINARY), "tonestep to start")

    def state(self):
        """The process state letter: S sleeping, T stopped, and so on."""
        with open(f"/proc/{self.pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]

    def settings(self):
        return termios.tcgetattr(self.slave)

    def is_raw(self):
        lflag = self.settings()[3]
        return not lflag & (termios.ICANON | termios.ECHO | termios.ISIG)

    def unread_input(self):
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.TIOCINQ, b"\0\0\0\0"))[0]

    def waits_for_a_key(self):
        """True once the program is blocked waiting for the terminal in raw mode with nothing left
        to read: a byte typed now is read in raw mode, as a new key."""
        if self.process.poll() is not None:
            raise AssertionError(f"tonestep ended early with status {self.process.returncode}")
        try:
            with open(f"/proc/{self.pid}/syscall") as f:
                fields = f.read().split()
        except OSError:
            return False
        # Blocked in poll without a time limit, not in the short wait for the rest of an escape
        # sequence.
        if fields[0] != POLL_SYSCALL or int(fields[3], 16) & 0xFFFFFFFF != NO_TIMEOUT:
            return False
        return self.is_raw() and self.unread_input() == 0

    def reads_done(self):
        """How many reads the program's main thread has made; -1 once it is gone."""
        try:
            with open(f"/proc/{self.pid}/task/{self.pid}/io") as f:
                return int(next(line for line in f if line.startswith("syscr:")).split()[1])
        except (OSError, StopIteration):
            return -1

    def drain_output(self):
        while select.select([self.master], [], [], 0)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:  # the other side is gone
                break
            if not chunk:
                break
            self.output += chunk
        return self.output

    def press(self, key):
        wait_until(self.waits_for_a_key, "tonestep to wait for a key")
        reads_before = self.reads_done()
        os.write(self.master, key)
        # The terminal hands the bytes on a moment later; until the program has read them, its
        # waiting state is the one from before this key.
        wait_until(lambda: self.process.poll() is not None or self.reads_done() > reads_before,
                   "tonestep to read the key")

    def wait_for_exit(self):
        try:
            status = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError("tonestep did not end")
        self.drain_output()
        return status

    def close_output_reader(self):
        os.close(self.output_reader)
        self.output_reader = None

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stderr.close()
        os.close(self.master)
        os.close(self.slave)
        if self.output_reader is not None:
            os.close(self.output_reader)


PROMPT = b"push any key,quit->q \n"


class PipedTonestep:
    """tonestep (or a command that runs it) taking keys from a pipe while the test goes on: its
    standard output read a line at a time with a deadline, its standard error without blocking.
    Killed at the end of the test if it is still running."""

    def __init__(self, test, command, env, typed_at_start=b"", prompt=PROMPT):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
        test.addCleanup(self.close)
        if typed_at_start:
            self.press(typed_at_start)
        os.set_blocking(self.process.stderr.fileno(), False)
        self.errors = b""
        test.assertEqual(read_line(self.process.stdout), prompt)

    def press(self, key):
        self.process.stdin.write(key)
        self.process.stdin.flush()

    def read_line(self):
        return read_line(self.process.stdout)

    def read_errors(self):
        """All that it has written to standard error so far."""
        chunk = self.process.stderr.read()
        if chunk:
            self.errors += chunk
        return self.errors

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()


def run_piped(keys, env, timeout=TIMEOUT, arguments=()):
    """tonestep with the keys on a pipe as standard input; returns the finished process."""
    return subprocess.run([BINARY, *arguments], input=keys, capture_output=True, env=env, timeout=timeout)


class JackServer:
    """A private JACK server on the dummy backend: a real MIDI server that needs no sound card.

    JACK tests run in namespaces of their own (isolated.sh), where a server meets no other
    test's clients, nor the user's JACK session.

    The server lists ports in the order of their slots, and a port that registers takes the
    lowest slot free: after a port has gone, a newer port can come before older ones. Tests
    that need the server's order ask the server for it (first_of)."""

    # The server runs synchronously (-S): each cycle waits until every client has run. In
    # JACK2's default asynchronous mode, the next cycle starts without a client that a busy
    # machine has delayed, and what its source handed on in the cycle it missed never reaches
    # it (tried here: a MIDI recorder stopped for 12 ms at a time lost a quarter of a run's
    # messages; with -S, none).
    def __init__(self, name, rate=48000, period=256):
        self.name = f"tonestep-test-{name}"
        self.rate, self.period = rate, period
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_START_SERVER="1")
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["jackd", "-S", "-n", self.name, "-d", "dummy", "-r", str(rate), "-p", str(period)],
            stdout=self.log, stderr=subprocess.STDOUT, env=self.env, start_new_session=True)
        try:
            # A client that opens before the server listens makes the folder of JACK's metadata
            # in /dev/shm as the server starts to make it: no client comes before that.
            wait_for_socket(jack_server_socket(self.name), "the JACK server's socket", self._check_running)
            wait_until(lambda: self._running(), "the JACK server to start", interval=JACK_POLL_INTERVAL)
        except BaseException:
            self.stop()
            raise

    def _check_running(self):
        if self.process.poll() is not None:
            self.log.seek(0)
            raise AssertionError("jackd failed to start: " + self.log.read().decode(errors="replace"))

    def _running(self):
        self._check_running()
        waited = run_jack_tool(["jack_wait", "-c", "-s", self.name], self.env)
        return waited is not None and waited.returncode == 0 and self.ports() is not None

    def ports(self):
        """The server's ports, or None when jack_lsp could not tell."""
        listing = run_jack_tool(["jack_lsp"], self.env)
        return listing.stdout.splitlines() if listing is not None and listing.returncode == 0 else None

    def connections(self, port):
        """jack_lsp's listing of the port and what it is connected to; empty when it could not tell."""
        listing = run_jack_tool(["jack_lsp", "-c", port], self.env)
        return listing.stdout if listing is not None else ""

    def first_of(self, ports):
        """Of the given ports, the one the server lists first."""
        listed = self.ports() or []
        return min(ports, key=lambda port: listed.index(port) if port in listed else len(listed))

    def wait_for_port(self, port, present=True):
        wait_until(lambda: (port in (self.ports() or [])) == present,
                   f"the port {port} to {'appear' if present else 'go'}", interval=JACK_POLL_INTERVAL)

    def stop(self):
        end_process(self.process)
        self.log.close()


class MidiMonitor:
    """Our own JACK MIDI recorder as the MIDI device: every message that reaches its input port,
    as bytes, however many arrive in one cycle."""

    LINE = re.compile(r"^\s*(\d+) (\d+):\s+((?:[0-9a-f]{2} ?)+)")

    def __init__(self, server, client_name="midi-monitor"):
        self.server = server
        self.port = f"{client_name}:input"
        self.dump = tempfile.NamedTemporaryFile(prefix="midi-dump-")
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen([RECORDER, client_name], stdout=self.dump, stderr=self.errors,
                                        env=server.env, start_new_session=True)
        try:
            wait_until(self._ready, f"the port {self.port}")
        except BaseException:
            self.stop()
            raise

    def _ready(self):
        if self.process.poll() is not None:
            raise AssertionError(f"the MIDI recorder ended: {self.dropped_messages()}")
        return self._dump_text().startswith("# ready\n")

    def _dump_text(self):
        with open(self.dump.name, "rb") as f:
            return f.read().decode(errors="replace")

    def messages(self):
        return [message for _, message in self.timed_messages()]

    def timed_messages(self):
        """(when, message) of each message so far: when it arrived, in seconds on the clock of
        time.monotonic(), to the server's cycle."""
        found = []
        for line in self._dump_text().splitlines():
            match = self.LINE.match(line)
            if match:
                found.append((int(match.group(1)) / 1e6, bytes.fromhex(match.group(3))))
        return found

    def heard_messages(self):
        """(frame, message) of each message so far: the server's frame time it is heard at, as
        an instrument in the graph hears it. Frame times wrap around at 2**32."""
        found = []
        for line in self._dump_text().splitlines():
            match = self.LINE.match(line)
            if match:
                found.append((int(match.group(2)), bytes.fromhex(match.group(3))))
        return found

    def wait_for(self, count):
        """The messages once at least count have arrived, and whatever else follows them
        shortly after."""
        try:
            wait_until(lambda: len(self.messages()) >= count, f"{count} MIDI messages")
        except AssertionError as failure:
            raise AssertionError(f"{failure}; got {[m.hex(' ') for m in self.messages()]}") from None
        time.sleep(0.2)  # anything more that would arrive would be a fault
        return self.messages()

    def dropped_messages(self):
        """What the monitor itself said about messages it could not keep."""
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace")

    def stop(self):
        end_process(self.process)
        self.dump.close()
        self.errors.close()


class AudioRecorder:
    """Our own JACK client recording what tonestep:left and tonestep:right play."""

    def __init__(self, server):
        self.server = server
        self.file = tempfile.NamedTemporaryFile(prefix="tonestep-audio-", suffix=".f32")
        self.process = subprocess.Popen([AUDIO_RECORDER, "audio-recorder", "tonestep", self.file.name],
                                        stdout=subprocess.PIPE, env=server.env, start_new_session=True)
        try:
            self.rate = int(read_line(self.process.stdout).split()[-1])
        except BaseException:
            self.stop()
            raise

    def wait_for_tonestep_at_the_speakers(self):
        """Until tonestep's audio ports are connected to the server's playback ports."""
        wait_until(lambda: "system:playback_1" in self.server.connections("tonestep:left"),
                   "tonestep:left to play to the speakers", interval=JACK_POLL_INTERVAL)

    def frames(self):
        return os.path.getsize(self.file.name) // 8

    def seconds(self, seconds):
        return int(seconds * self.rate)

    def measure(self, stretches):
        """Per stretch of frames (first, end): peak dBFS, fundamental Hz, harmonic profile."""
        arguments = [str(frame) for stretch in stretches for frame in stretch]
        output = subprocess.run([ANALYSER, self.file.name, str(self.rate)] + arguments, capture_output=True,
                                text=True, check=True, timeout=TIMEOUT).stdout
        measured = []
        for line in output.splitlines():
            values = [float(v) for v in line.split()]
            measured.append((values[0], values[1], values[2:]))
        return measured

    def stop(self):
        end_process(self.process)
        self.process.stdout.close()
        self.file.close()


def turn(program):
    """The three messages of one turn, as they travel on a MIDI line."""
    return [bytes([0xC0, program]), bytes([0x90, 0x45, 0x64]), bytes([0x90, 0x45, 0x00])]


RESET = [bytes([0xB0 | channel, controller, 0]) for channel in range(16) for controller in (64, 123)]
