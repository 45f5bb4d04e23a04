"""The real binary asked to terminate (SIGTERM, SIGINT, SIGHUP, SIGQUIT) at each moment of its start
and of its run ends within a second, with the status 128 plus the signal's number. Before its device
is open nothing sounds, and it ends there and then, leaving no half-written cache behind; once the
device is open it ends from where it is, and the device (a MIDI recorder on a private JACK server)
is reset with no note left sounding.

Each moment is made long enough to hit by something real, never by guessing with a sleep: a slow
disk under one folder (the slow_files tool, which tells when each slow call begins), a server
stopped with SIGSTOP, a terminal whose output is held. The time is counted from the signal sent to
the process reaped."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from desktop_audio import PulseAudioServer
from harness import (BINARY, RESET, TIMEOUT, JackServer, MidiMonitor, Terminal, no_server_env, read_to_end, turn,
                     wait_until)
from instrument_option_test import midnam
from jack_midi_test import MODE_MESSAGES
from soundfont import make_soundfont

SLOW_FILES = os.environ.get("SLOW_FILES", "build/tests/libslow_files.so")
SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT)
# From the signal sent to the process reaped. The run's own end takes a few milliseconds before
# its device is open and tens of milliseconds after; what does not end by itself is ended three
# quarters of a second after the signal. A busy host can stall a process for a tenth of a second.
END_WITHIN_SECONDS = 1.0
# Long enough that a run which went on through a slow call could not end within the limit.
SLOW_CALL_MS = 10000
# Each document of a large catalog is slow to open, but not so slow that a run that stops between
# two of them misses the limit.
SLOW_DOCUMENT_MS = 100
CATALOG_DOCUMENTS = 120
READ_SYSCALLS = {"0", "45", "47"}  # read, recvfrom, recvmsg
WRITE_SYSCALL = "1"
MODE_GS = dict((tuple(arguments), message) for arguments, message in MODE_MESSAGES)[("-m", "gs")]


def threads(pid):
    """(name, system call fields) of each of the process's threads, as /proc tells them now."""
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{task}/syscall") as f:
                found.append((name, f.read().split()))
        except OSError:
            continue  # the thread has just ended
    return found


def reads_a_socket(pid):
    """Whether one of the process's threads waits for an answer on a socket."""
    for _, fields in threads(pid):
        if len(fields) > 1 and fields[0] in READ_SYSCALLS:
            try:
                if os.readlink(f"/proc/{pid}/fd/{int(fields[1], 16)}").startswith("socket:"):
                    return True
            except OSError:
                pass
    return False


def main_thread_writes(pid):
    with open(f"/proc/{pid}/syscall") as f:
        return f.read().split()[0] == WRITE_SYSCALL


class SlowDisk:
    """The files under one folder made slow for the program it is given to, and what it is doing
    with them: the tool's notices, "open PATH", "read PATH" or "write PATH", as each slow call begins."""

    def __init__(self, folder, milliseconds, calls=("open", "read", "write")):
        self.folder = os.path.realpath(folder)
        self.notices = os.path.join(os.path.dirname(self.folder), f"slow-notices-{os.path.basename(self.folder)}")
        self.milliseconds = milliseconds
        self.calls_slowed = calls

    def env(self, env):
        return dict(env, LD_PRELOAD=os.path.abspath(SLOW_FILES), TONESTEP_SLOW_FOLDER=self.folder,
                    TONESTEP_SLOW_MS=str(self.milliseconds), TONESTEP_SLOW_CALLS=",".join(self.calls_slowed),
                    TONESTEP_SLOW_NOTICES=self.notices)

    def calls(self):
        try:
            with open(self.notices) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_for(self, process, what, count=1):
        """Until the program is in its count-th slow call of the kind and file given ("read "
        and a path, or the start of one)."""
        def reached():
            if process.poll() is not None:
                raise AssertionError(f"tonestep ended early with status {process.returncode}: {self.calls()}")
            return len([call for call in self.calls() if call.startswith(what)]) >= count
        wait_until(reached, f"tonestep to {what} ({count})")

    def forget(self):
        if os.path.exists(self.notices):
            os.remove(self.notices)


def end_by_signal(process, signal_number):
    """Sends the signal; the exit status and the seconds until the process was reaped."""
    sent = time.monotonic()
    os.kill(process.pid, signal_number)
    try:
        status = process.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise AssertionError(f"tonestep did not end after {signal.Signals(signal_number).name}") from None
    return status, time.monotonic() - sent


class Folders:
    """A home, data and cache folder of the test's own, and the environment that points there."""

    def __init__(self, test, env):
        self.root = tempfile.mkdtemp(prefix="tonestep-termination-")
        test.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.documents = os.path.join(self.root, "data", "tonestep", "instruments")
        self.cache = os.path.join(self.root, "cache")
        self.soundfonts = os.path.join(self.root, "soundfonts")
        for folder in (self.documents, self.cache, self.soundfonts, os.path.join(self.root, "home")):
            os.makedirs(folder)
        self.env = dict(env, HOME=os.path.join(self.root, "home"), XDG_DATA_HOME=os.path.join(self.root, "data"),
                        XDG_CACHE_HOME=self.cache)

    def write_document(self, name, models, tones=(("Alpha Piano", 0),)):
        path = os.path.join(self.documents, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(midnam(models, tones))
        return path

    def write_catalog(self):
        """Many documents, each of a model of its own."""
        for number in range(CATALOG_DOCUMENTS):
            self.write_document(f"model-{number:03}.midnam", [f"Slowmodel {number}"])

    def cached_files(self):
        """Every file in the cache folder: the index, the tones kept, a temporary left behind."""
        return sorted(os.path.relpath(os.path.join(folder, name), self.cache)
                      for folder, _, names in os.walk(self.cache) for name in names)


def start(test, command, env):
    """tonestep with pipes for its standard streams, killed at the end of the test if it is still running."""
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=env, start_new_session=True)

    def close():
        if process.poll() is None:
            process.kill()
            process.wait()
        for stream in (process.stdin, process.stdout, process.stderr):
            stream.close()
    test.addCleanup(close)
    return process


def report(moment, signal_number, seconds):
    print(f"  {moment}, {signal.Signals(signal_number).name}: {seconds * 1000:.0f} ms", file=sys.stderr)


class BeforeTheDeviceIsOpen(unittest.TestCase):
    """Nothing sounds yet and the terminal is as found: the program ends at once, says nothing,
    and leaves no file half-written."""

    def end_at(self, moment, signal_number, process, folders):
        """Ends the run by the signal, which must end it at once and without a word, with nothing
        in the cache."""
        status, seconds = end_by_signal(process, signal_number)
        report(moment, signal_number, seconds)
        self.assertEqual(status, 128 + signal_number)
        self.assertLess(seconds, END_WITHIN_SECONDS)
        self.assertEqual(read_to_end(process.stdout), b"")
        self.assertEqual(read_to_end(process.stderr), b"")
        self.assertEqual(folders.cached_files(), [], "a cache of what was read in part, or a temporary file")

    def test_while_reading_a_large_document_named_with_i(self):
        for signal_number in SIGNALS:
            with self.subTest(signal=signal_number.name):
                folders = Folders(self, no_server_env())
                patches = [(f"Patch {number}", number % 128) for number in range(20000)]
                document = folders.write_document("large.midnam", ["Largemodel"], patches)
                disk = SlowDisk(folders.documents, SLOW_CALL_MS, calls=("read",))
                process = start(self, [BINARY, "-i", document], disk.env(folders.env))
                disk.wait_for(process, f"read {document}")
                self.end_at("reading a large document", signal_number, process, folders)

    def test_while_making_the_index_of_many_documents(self):
        for arguments in (["-i", "Slowmodel 7"], ["--instruments"]):
            for signal_number in SIGNALS:
                with self.subTest(arguments=arguments, signal=signal_number.name):
                    folders = Folders(self, no_server_env())
                    folders.write_catalog()
                    disk = SlowDisk(folders.documents, SLOW_DOCUMENT_MS, calls=("open",))
                    process = start(self, [BINARY, *arguments], disk.env(folders.env))
                    disk.wait_for(process, f"open {folders.documents}/", count=3)
                    self.end_at("making the index", signal_number, process, folders)

    def test_while_writing_the_tones_of_a_document_to_the_cache_the_half_written_file_is_removed(self):
        for signal_number in SIGNALS:
            with self.subTest(signal=signal_number.name):
                folders = Folders(self, no_server_env())
                document = folders.write_document("small.midnam", ["Smallmodel"])
                disk = SlowDisk(folders.cache, SLOW_CALL_MS, calls=("write",))
                process = start(self, [BINARY, "-i", document], disk.env(folders.env))
                disk.wait_for(process, f"write {folders.cache}/tonestep/tones-")
                self.assertEqual(len(folders.cached_files()), 1, "the half-written file, before the signal")
                self.end_at("writing the tone cache", signal_number, process, folders)

    def test_while_reading_the_soundfont_given_with_s(self):
        for signal_number in SIGNALS:
            with self.subTest(signal=signal_number.name):
                folders = Folders(self, no_server_env())
                soundfont = os.path.join(folders.soundfonts, "slow.sf2")
                make_soundfont(soundfont, [("Slow Sine", 0, 0, 0)])
                disk = SlowDisk(folders.soundfonts, SLOW_CALL_MS, calls=("read",))
                process = start(self, [BINARY, "-s", soundfont], disk.env(folders.env))
                disk.wait_for(process, f"read {soundfont}")
                self.end_at("reading the SoundFont", signal_number, process, folders)

    def test_while_opening_a_device_whose_jack_server_is_stopped(self):
        server = JackServer("termination-stopped")
        self.addCleanup(server.stop)
        monitor = MidiMonitor(server)
        self.addCleanup(monitor.stop)
        for signal_number in SIGNALS:
            with self.subTest(signal=signal_number.name):
                folders = Folders(self, server.env)
                os.kill(server.process.pid, signal.SIGSTOP)
                try:
                    process = start(self, [BINARY], folders.env)
                    wait_until(lambda: process.poll() is None and reads_a_socket(process.pid),
                               "tonestep to wait for the JACK server's answer")
                    self.end_at("opening a device on a stopped JACK server", signal_number, process, folders)
                finally:
                    os.kill(server.process.pid, signal.SIGCONT)
                self.assertEqual(monitor.messages(), [])

    def test_while_the_built_in_synthesizer_connects_to_a_stopped_pulseaudio_server(self):
        server = PulseAudioServer()
        self.addCleanup(server.stop)
        folders = Folders(self, server.env)
        soundfont = os.path.join(folders.soundfonts, "sine.sf2")
        make_soundfont(soundfont, [("Sine", 0, 0, 0)])
        pulseaudio = server.process_named("pulseaudio")
        for signal_number in SIGNALS:
            with self.subTest(signal=signal_number.name):
                pulseaudio.send_signal(signal.SIGSTOP)
                try:
                    process = start(self, [BINARY, "-s", soundfont], folders.env)
                    wait_until(lambda: process.poll() is None and
                               any(name == "tonestep-pulse" for name, _ in threads(process.pid)),
                               "tonestep to connect to PulseAudio")
                    self.end_at("connecting to a stopped PulseAudio server", signal_number, process, folders)
                finally:
                    pulseaudio.send_signal(signal.SIGCONT)


class WithTheDeviceOpen(unittest.TestCase):
    """The run ends from where it is: what sounds is released, the device reset and closed, the
    terminal left as found."""

    @classmethod
    def setUpClass(cls):
        cls.server = JackServer("termination")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def fresh_monitor(self, client_name="midi-monitor"):
        """The only MIDI port on the server, new for each case: the last case's bytes are not this one's."""
        monitor = MidiMonitor(self.server, client_name)
        self.addCleanup(monitor.stop)
        return monitor

    def end_at(self, moment, signal_number, process):
        status, seconds = end_by_signal(process, signal_number)
        report(moment, signal_number, seconds)
        self.assertEqual(status, 128 + signal_number)
        self.assertLess(seconds, END_WITHIN_SECONDS)

    def test_while_looking_through_many_documents_for_the_devices_instrument_the_device_is_reset(self):
        for signal_number in SIGNALS:
            with self.subTest(signal=signal_number.name):
                monitor = self.fresh_monitor()
                folders = Folders(self, self.server.env)
                folders.write_catalog()
                disk = SlowDisk(folders.documents, SLOW_DOCUMENT_MS, calls=("open",))
                process = start(self, [BINARY], disk.env(folders.env))
                disk.wait_for(process, f"open {folders.documents}/", count=3)
                self.end_at("looking through the documents for the device's", signal_number, process)
                self.assertEqual(monitor.wait_for(len(RESET)), RESET)
                self.assertEqual((read_to_end(process.stdout), read_to_end(process.stderr)), (b"", b""))
                self.assertEqual(folders.cached_files(), [], "an index of some documents")
                monitor.stop()
                self.server.wait_for_port(monitor.port, present=False)

    def test_when_a_step_before_the_prompt_does_not_return_the_program_still_ends_within_the_limit(self):
        # The device names the one instrument of a document on a slow disk: reading it is one call
        # that no request can cut short. Nothing has sounded, and the run's own end never comes:
        # the program ends as it would before the device was open, and sends nothing.
        for signal_number in SIGNALS:
            with self.subTest(signal=signal_number.name):
                monitor = self.fresh_monitor("Slowmodel 5000")
                folders = Folders(self, self.server.env)
                document = folders.write_document("slow.midnam", ["Slowmodel 5000"])
                disk = SlowDisk(folders.documents, SLOW_CALL_MS)
                process = start(self, [BINARY], disk.env(folders.env))
                disk.wait_for(process, f"open {document}")
                self.end_at("a step that does not return", signal_number, process)
                self.assertEqual(monitor.messages(), [])
                monitor.stop()
                self.server.wait_for_port(monitor.port, present=False)

    def test_as_the_first_tone_waits_for_the_mode_no_tone_is_sent(self):
        # The line of the first tone is written just before it waits for the instrument to settle
        # into its mode: the terminal's output held there, the signal comes as it is about to wait.
        for signal_number in SIGNALS:
            with self.subTest(signal=signal_number.name):
                monitor = self.fresh_monitor()
                terminal = Terminal(self.server.env, arguments=["-m", "gs"])
                self.addCleanup(terminal.close)
                wait_until(terminal.waits_for_a_key, "tonestep to wait for a key")
                termios.tcflow(terminal.slave, termios.TCOOFF)
                try:
                    terminal.press(b"a")
                    wait_until(lambda: main_thread_writes(terminal.pid), "tonestep to write the first tone's line")
                    sent = time.monotonic()
                    os.kill(terminal.pid, signal_number)
                finally:
                    termios.tcflow(terminal.slave, termios.TCOON)
                status = terminal.wait_for_exit()
                seconds = time.monotonic() - sent
                report("the mode's wait", signal_number, seconds)
                self.assertEqual(status, 128 + signal_number)
                self.assertLess(seconds, END_WITHIN_SECONDS)
                self.assertEqual(monitor.wait_for(1 + len(RESET)), [MODE_GS] + RESET)
                self.assertEqual(terminal.settings(), terminal.settings_before)
                monitor.stop()
                self.server.wait_for_port(monitor.port, present=False)

    def test_while_a_key_is_awaited_with_the_note_sounding_it_is_released(self):
        for signal_number in SIGNALS:
            with self.subTest(signal=signal_number.name):
                monitor = self.fresh_monitor()
                terminal = Terminal(self.server.env)
                self.addCleanup(terminal.close)
                terminal.press(b"a")
                wait_until(terminal.waits_for_a_key, "tonestep to wait with the note sounding")
                self.end_at("waiting for a key", signal_number, terminal.process)
                self.assertEqual(monitor.wait_for(3 + len(RESET)), turn(0) + RESET)
                self.assertEqual(terminal.settings(), terminal.settings_before)
                monitor.stop()
                self.server.wait_for_port(monitor.port, present=False)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
