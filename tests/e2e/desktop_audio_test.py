"""The built-in synthesizer on the desktop's audio servers: plain PulseAudio, PipeWire's
PulseAudio service and PipeWire's JACK (pw-jack), each private and playing into a null sink
whose monitor is recorded and measured as the JACK test does. While tonestep waits for a key its
stream is corked, so the sink can suspend; a server that goes away is told in one line."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

from desktop_audio import MonitorRecorder, PipeWireServer, PulseAudioServer
from harness import BINARY, TIMEOUT, AudioRecorder, JackServer, PipedTonestep, wait_until
from synth_audio_test import TonesAreHeard

MonitorRecorder.measure = AudioRecorder.measure

SERVERS = {"pulseaudio": PulseAudioServer, "pipewire": PipeWireServer}
SERVER_GONE = re.compile(r"^tonestep: the audio server \(PulseAudio or PipeWire\) has stopped or dropped "
                         r"tonestep; run tonestep again\n$")
# Closing waits up to half a second for a release to ring out; with the server gone there is
# nothing to wait for.
QUIT_AFTER_LOSS_SECONDS = 0.5
SOUND = 1e-4  # -80 dBFS: a note has started once a sample is louder
# However the run is ended, and whatever state the audio server is in.
QUIT_WITHIN_SECONDS = 1.0
NOT_PLAYED = re.compile(r"^tonestep: PipeWire or PulseAudio does not play tonestep's sound; start WirePlumber \(the "
                        r"session manager\)\n$")
NOT_ANSWERING = {
    "pulseaudio": re.compile(r"^tonestep: the audio server \(PulseAudio or PipeWire\) does not answer; [^\n]*\n$"),
    "jackd": re.compile(r"^tonestep: the JACK server does not answer; [^\n]*\n$"),
}


class ThroughADesktopServer(TonesAreHeard):
    """TonesAreHeard on the server of SERVERS that kind names, its null sink's monitor recorded."""

    kind = None

    def setUp(self):
        self.server = SERVERS[self.kind]()
        self.addCleanup(self.server.stop)
        self.recorder = MonitorRecorder(self.server)
        self.addCleanup(self.recorder.stop)
        self.start_tonestep(*self.tonestep_command_and_env())

    def tonestep_command_and_env(self):
        return [BINARY], self.server.env


class ThroughPulseAudio(ThroughADesktopServer, unittest.TestCase):
    kind = "pulseaudio"


class ThroughPipeWire(ThroughADesktopServer, unittest.TestCase):
    kind = "pipewire"


def pipewire_jack_env(server):
    """The server's environment for tonestep under pw-jack: the ports PipeWire's libjack leaves
    unfreed are not tonestep's leak (this matters only to a build with AddressSanitizer)."""
    suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pipewire_jack.lsan.supp")
    return dict(server.env, LSAN_OPTIONS=":".join(filter(None, [
        f"suppressions={suppressions}:print_suppressions=0", os.environ.get("LSAN_OPTIONS")])))


class ThroughPipeWireJack(ThroughADesktopServer, unittest.TestCase):
    """pw-jack gives tonestep PipeWire's JACK: it plays there as on any JACK server."""

    kind = "pipewire"

    def setUp(self):
        super().setUp()
        self.recorder.wait_for_tonestep_at_the_speakers = self.wait_for_tonestep_on_jack

    def tonestep_command_and_env(self):
        return self.server.jack_command([BINARY]), pipewire_jack_env(self.server)

    def wait_for_tonestep_on_jack(self):
        def connections():
            try:
                return subprocess.run(self.server.jack_command(["jack_lsp", "-c", "tonestep:left"]),
                                      env=self.server.env, capture_output=True, text=True, timeout=5).stdout
            except subprocess.TimeoutExpired:
                return ""
        wait_until(lambda: "null:playback_FL" in connections(), "tonestep:left to play into the null sink")


class ListShowsTheAudioRoute(unittest.TestCase):
    def test_the_built_in_synthesizer_is_device_0_through_the_desktop_server_that_runs(self):
        for server_class, route in [(PulseAudioServer, "PulseAudio"), (PipeWireServer, "PipeWire")]:
            with self.subTest(route):
                server = server_class()
                try:
                    finished = subprocess.run([BINARY, "--list"], stdin=subprocess.DEVNULL, capture_output=True,
                                              env=server.env, timeout=TIMEOUT)
                finally:
                    server.stop()
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                self.assertRegex(finished.stdout.decode(),
                                 rf"^0: built-in synthesizer \[SoundFont \S+, plays through {route}\] \(default\)\n$")


    def test_a_server_that_does_not_answer_is_no_route_nor_is_alsa_that_leads_to_it(self):
        # ALSA's default device made PulseAudio's, as on many desktops: opening it would wait on
        # the stopped server too.
        server = PulseAudioServer()
        self.addCleanup(server.stop)
        alsa_config = os.path.join(server.env["HOME"], "asound.conf")
        with open(alsa_config, "w") as f:
            f.write("</usr/share/alsa/alsa.conf>\npcm.!default { type pulse }\n")
        os.kill(server.server_pid(), signal.SIGSTOP)
        try:
            finished = subprocess.run([BINARY, "--list"], stdin=subprocess.DEVNULL, capture_output=True,
                                      env=dict(server.env, ALSA_CONFIG_PATH=alsa_config), timeout=TIMEOUT)
        finally:
            os.kill(server.server_pid(), signal.SIGCONT)
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        self.assertRegex(finished.stdout.decode(), r"^0: built-in synthesizer \[SoundFont \S+, no audio output\]\n$")


class WaitingLetsTheSinkSleep(unittest.TestCase):
    """Once a release has rung out, tonestep stops feeding the server: its stream is corked, the
    sink suspends, and the next key sounds again."""

    def test_after_a_release_the_stream_is_corked_and_the_sink_suspends(self):
        for kind, server_class in SERVERS.items():
            with self.subTest(server=kind):
                server = server_class()
                self.addCleanup(server.stop)
                tonestep = PipedTonestep(self, [BINARY], server.env)
                wait_until(lambda: server.tonestep_streams() == [True], "tonestep's stream, corked before any key")
                for program in range(2):
                    tonestep.press(b"a")
                    self.assertEqual(tonestep.read_line(), b"tone no %d \n" % program)
                    wait_until(lambda: server.tonestep_streams() == [False], "the stream to play the note")
                    wait_until(lambda: server.sink_state() == "RUNNING", "the sink to run")
                    tonestep.press(b"a")
                    wait_until(lambda: server.tonestep_streams() == [True], "the stream to be corked after release")
                    wait_until(lambda: server.sink_state() == "SUSPENDED", "the sink to suspend")
                tonestep.press(b"q")
                self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
                self.assertEqual(tonestep.read_errors(), b"")
                server.stop()


class KeysTypedBeforeTheSoundFontHasLoaded(unittest.TestCase):
    def test_the_first_note_waits_for_it_and_sounds_whole_and_the_keys_keep_their_order(self):
        server = PulseAudioServer()
        self.addCleanup(server.stop)
        recorder = MonitorRecorder(server)
        self.addCleanup(recorder.stop)
        tonestep = PipedTonestep(self, [BINARY], server.env, typed_at_start=b"a")
        prompted = time.monotonic()
        self.assertEqual(tonestep.read_line(), b"tone no 0 \n")
        # How long loading takes depends on the machine: the note is looked for from the prompt on,
        # held for a while once heard, and must sound without a break until its release.
        searched = recorder.frame_at(prompted)

        def onset():
            return next((searched + index for index, (left, right) in
                         enumerate(recorder.samples(searched, recorder.frames()))
                         if max(abs(left), abs(right)) > SOUND), None)
        started = wait_until(onset, "the first note to be heard")
        time.sleep(0.6)
        released = time.monotonic()
        tonestep.press(b"abcq")
        self.assertEqual(tonestep.read_line(), b"tone no 1 \n")
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
        self.assertEqual(tonestep.read_errors(), b"")

        end = recorder.frame_at(released)
        wait_until(lambda: recorder.frames() > end, "the recording to reach the release")
        # Whole: it starts with its attack, the loudest part of a piano's note, and still sounds
        # at its release. A busy machine may drop out in between, which the benchmark counts.
        block = recorder.seconds(0.05)
        blocks = [(start, start + block) for start in range(started, end - 2 * block, block)]
        self.assertGreater(len(blocks), 4)
        measured = recorder.measure([(started + block, end - block)] + blocks)
        self.assertAlmostEqual(measured[0][1], 440.0, delta=440.0 * 0.02)
        peaks = [peak for peak, _, _ in measured[1:]]
        self.assertGreater(peaks[0], max(peaks) - 6, "the first note starts with its attack")
        self.assertGreater(max(peaks[-2:]), -50, "the first note still sounds at its release")


class LosingTheServerIsTold(unittest.TestCase):
    """Killing the server, while a note sounds or while tonestep waits with its stream corked,
    prints one line; the run goes on silently and q ends it at once."""

    def test_a_killed_server_is_told_in_one_line_and_q_still_ends_the_run_at_once(self):
        # (server, the name of the process killed, whether a note sounds at that moment)
        cases = [("pulseaudio", "pulseaudio", True), ("pulseaudio", "pulseaudio", False),
                 ("pipewire", "pipewire-pulse", True), ("pipewire", "pipewire-pulse", False)]
        for kind, killed, sounding in cases:
            with self.subTest(server=kind, killed=killed, while_sounding=sounding):
                server = SERVERS[kind]()
                self.addCleanup(server.stop)
                tonestep = PipedTonestep(self, [BINARY], server.env)
                wait_until(lambda: server.tonestep_streams(), "tonestep's stream")
                tonestep.press(b"a")
                self.assertEqual(tonestep.read_line(), b"tone no 0 \n")
                if not sounding:
                    tonestep.press(b"a")
                    wait_until(lambda: server.tonestep_streams() == [True], "the stream to be corked")
                victim = server.server_pid()
                self.assertEqual(os.path.basename(server.processes[-1].args[0]), killed)
                os.kill(victim, signal.SIGKILL)
                wait_until(tonestep.read_errors, "the line that says the server is gone")
                if sounding:
                    tonestep.press(b"a")
                tonestep.press(b"b")
                self.assertEqual(tonestep.read_line(), b"tone no 1 \n")
                tonestep.press(b"c")
                time.sleep(0.3)  # the keys are taken in silently, with nothing more said
                asked_to_quit = time.monotonic()
                tonestep.press(b"q")
                self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
                self.assertLess(time.monotonic() - asked_to_quit, QUIT_AFTER_LOSS_SECONDS)
                self.assertRegex(tonestep.read_errors().decode(), SERVER_GONE)
                server.stop()


def end_run(tonestep, ending):
    """Ends the run the given way: keys ending in q, the end of input (no keys), or a signal.
    Returns the seconds it took tonestep to end, and its exit status."""
    asked = time.monotonic()
    if ending == b"":
        tonestep.process.stdin.close()
    elif isinstance(ending, bytes):
        tonestep.press(ending)
    else:
        tonestep.process.send_signal(ending)
    status = tonestep.process.wait(timeout=TIMEOUT)
    return time.monotonic() - asked, status


def expected_status(ending):
    return 0 if isinstance(ending, bytes) else 128 + ending


class HalfWorkingDesktopsEndPromptly(unittest.TestCase):
    """A desktop whose session manager has not started links no stream to a sink; a server can be
    stopped (SIGSTOP) and answer nothing at all. Each is told in one line, the run goes on
    silently, and q, the end of input, SIGTERM and SIGINT end it within a second."""

    def test_without_a_session_manager_one_line_says_so_and_the_run_goes_on_and_ends_at_once(self):
        for prefix in ((), ("pw-jack",)):
            with self.subTest(command=" ".join([*prefix, "tonestep"])):
                server = PipeWireServer(session_manager=False)
                self.addCleanup(server.stop)
                started = time.monotonic()
                tonestep = PipedTonestep(self, [*prefix, BINARY], pipewire_jack_env(server) if prefix else server.env)
                self.assertLess(time.monotonic() - started, 3.0, "the prompt comes without waiting on the server")
                tonestep.press(b"a")
                self.assertEqual(tonestep.read_line(), b"tone no 0 \n")
                wait_until(lambda: NOT_PLAYED.match(tonestep.read_errors().decode()), "the line that says why",
                           timeout=5)
                tonestep.press(b"ab")
                self.assertEqual(tonestep.read_line(), b"tone no 1 \n")
                tonestep.press(b"b")
                elapsed, status = end_run(tonestep, b"q")
                self.assertEqual(status, 0)
                self.assertLess(elapsed, QUIT_WITHIN_SECONDS)
                self.assertRegex(tonestep.read_errors().decode(), NOT_PLAYED)
                server.stop()

    def test_a_stopped_server_holds_up_no_way_of_ending_the_run(self):
        cases = [
            # route, the process stopped, whether a note sounds then, how the run is ended
            ("pulseaudio", "pulseaudio", True, b"qq"),
            ("pulseaudio", "pulseaudio", False, signal.SIGTERM),
            ("pipewire", "pipewire-pulse", True, signal.SIGINT),
            ("pipewire", "pipewire", False, b""),
            ("pw-jack", "pipewire", True, signal.SIGTERM),
            ("pw-jack", "pipewire", False, b"q"),
            ("jackd", "jackd", True, b""),
            ("jackd", "jackd", False, signal.SIGINT),
        ]
        for route, stopped, sounding, ending in cases:
            with self.subTest(route=route, stopped=stopped, while_sounding=sounding, ending=ending):
                server, command, process, env = self.start_route(route, stopped)
                tonestep = PipedTonestep(self, command, env)
                tonestep.press(b"a")
                self.assertEqual(tonestep.read_line(), b"tone no 0 \n")
                time.sleep(0.5)
                if not sounding:
                    tonestep.press(b"a")
                    time.sleep(1.0)  # rung out, and corked
                process.send_signal(signal.SIGSTOP)
                time.sleep(0.3)
                elapsed, status = end_run(tonestep, ending)
                self.assertEqual(status, expected_status(ending))
                self.assertLess(elapsed, QUIT_WITHIN_SECONDS)
                process.send_signal(signal.SIGCONT)
                server.stop()

    def test_a_server_stopped_before_the_start_is_told_in_one_line_and_q_ends_the_run_at_once(self):
        for route in ("pulseaudio", "jackd"):
            with self.subTest(route=route):
                server, command, process, env = self.start_route(route, route)
                process.send_signal(signal.SIGSTOP)
                started = time.monotonic()
                tonestep = PipedTonestep(self, command, env)
                self.assertLess(time.monotonic() - started, 3.0, "the prompt comes after a limit")
                tonestep.press(b"a")
                self.assertEqual(tonestep.read_line(), b"tone no 0 \n")
                elapsed, status = end_run(tonestep, b"aq")
                self.assertEqual(status, 0)
                self.assertLess(elapsed, QUIT_WITHIN_SECONDS)
                self.assertRegex(tonestep.read_errors().decode(), NOT_ANSWERING[route])
                process.send_signal(signal.SIGCONT)
                server.stop()

    def start_route(self, route, stopped):
        """A server for the route, the command that plays through it, the process to stop, and
        the environment to run the command in. The process is continued at the end of the test,
        whatever happens."""
        if route == "jackd":
            server = JackServer("half-working")
            self.addCleanup(server.stop)
            process, command, env = server.process, [BINARY], server.env
        else:
            server = (PulseAudioServer if route == "pulseaudio" else PipeWireServer)()
            self.addCleanup(server.stop)
            process = server.process_named(stopped)
            command, env = [BINARY], server.env
            if route == "pw-jack":
                command, env = server.jack_command([BINARY]), pipewire_jack_env(server)
        self.addCleanup(lambda: process.poll() is None and process.send_signal(signal.SIGCONT))
        return server, command, process, env


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
