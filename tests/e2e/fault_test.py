"""The real binary ended from outside, at the two moments that matter: waiting for a key with
no note sounding, and with the test note sounding. Whatever ends it, the device (a MIDI
recorder on a private JACK server) gets the note's release and the reset, the terminal is left as it
was found, and the exit status says what happened."""

import os
import signal
import subprocess
import sys
import unittest

from harness import (BINARY, RESET, TIMEOUT, AudioRecorder, JackServer, MidiMonitor, Terminal, no_server_env,
                     read_to_end, turn, wait_until)

PROMPT = b"push any key,quit->q \n"
EXPECTED_MIDI = turn(0) + RESET


class EndedFromOutside(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = JackServer("faults")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.monitor = MidiMonitor(self.server)
        self.addCleanup(lambda: self.monitor.stop())  # whichever monitor is the last

    # Keys that bring the program to each moment: tone 0 has sounded and been released, or
    # tone 0 sounds.
    MOMENTS = {"waiting": [b"a", b"b"], "sounding": [b"a"]}

    def test_a_termination_signal_releases_the_note_resets_restores_the_terminal_and_exits_128_plus_it(self):
        for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            for moment, keys in self.MOMENTS.items():
                with self.subTest(signal=signal_number.name, moment=moment):
                    self.setUp_monitor_again()
                    terminal = Terminal(self.server.env)
                    self.addCleanup(terminal.close)
                    for key in keys:
                        terminal.press(key)
                    wait_until(terminal.waits_for_a_key, "tonestep to wait for a key")
                    os.kill(terminal.process.pid, signal_number)
                    self.assertEqual(terminal.wait_for_exit(), 128 + signal_number)
                    self.assertEqual(self.monitor.wait_for(len(EXPECTED_MIDI)), EXPECTED_MIDI)
                    self.assertEqual(terminal.settings(), terminal.settings_before)
                    self.assertEqual(read_to_end(terminal.process.stderr), b"")

    def test_the_end_of_the_input_releases_the_note_resets_and_exits_0(self):
        for moment, keys in self.MOMENTS.items():
            with self.subTest(moment=moment):
                self.setUp_monitor_again()
                finished = subprocess.run([BINARY], input=b"".join(keys), capture_output=True, env=self.server.env,
                                          timeout=TIMEOUT)
                self.assertEqual((finished.returncode, finished.stdout, finished.stderr),
                                 (0, PROMPT + b"tone no 0 \n", b""))
                self.assertEqual(self.monitor.wait_for(len(EXPECTED_MIDI)), EXPECTED_MIDI)

    def test_standard_output_gone_ends_the_run_at_the_next_line_with_the_device_safe_and_status_1(self):
        # Nothing tells the program that its reader has gone until it next writes, at the next
        # turn: that turn does not start, and the run ends there.
        for moment, keys in self.MOMENTS.items():
            with self.subTest(moment=moment):
                self.setUp_monitor_again()
                terminal = Terminal(self.server.env, output_to_pipe=True)
                self.addCleanup(terminal.close)
                for key in keys:
                    terminal.press(key)
                wait_until(terminal.waits_for_a_key, "tonestep to wait for a key")
                terminal.close_output_reader()
                for key in (b"c", b"d")[:3 - len(keys)]:
                    terminal.press(key)
                self.assertEqual(terminal.wait_for_exit(), 1)
                self.assertEqual(self.monitor.wait_for(len(EXPECTED_MIDI)), EXPECTED_MIDI)
                self.assertEqual(terminal.settings(), terminal.settings_before)
                self.assertRegex(read_to_end(terminal.process.stderr).decode(),
                                 r"^tonestep: cannot write to standard output: Broken pipe; [^\n]*\n$")

    def setUp_monitor_again(self):
        """A fresh device for each case, the only MIDI port on the server: the last case's bytes
        are not this one's."""
        self.monitor.stop()
        self.server.wait_for_port(self.monitor.port, present=False)
        self.monitor = MidiMonitor(self.server)


class OutputGoneWithoutJack(unittest.TestCase):
    def test_a_closed_output_ends_the_run_with_status_1_not_a_broken_pipe_signal(self):
        # Without a JACK client in the process, as with one: no death by SIGPIPE.
        terminal = Terminal(no_server_env(), output_to_pipe=True)
        self.addCleanup(terminal.close)
        terminal.press(b"a")
        terminal.close_output_reader()
        terminal.press(b"b")
        terminal.press(b"c")
        self.assertEqual(terminal.wait_for_exit(), 1)
        self.assertEqual(terminal.settings(), terminal.settings_before)
        self.assertRegex(read_to_end(terminal.process.stderr).decode().splitlines()[-1],
                         r"^tonestep: cannot write to standard output: Broken pipe; ")


class Suspended(unittest.TestCase):
    def test_a_suspend_request_gives_the_terminal_back_before_stopping_and_waiting_resumes_on_continue(self):
        terminal = Terminal(no_server_env(), as_foreground_job=True)
        self.addCleanup(terminal.close)
        terminal.press(b"a")
        wait_until(terminal.waits_for_a_key, "tonestep to wait with the note sounding")
        os.kill(terminal.pid, signal.SIGTSTP)
        wait_until(lambda: terminal.state() == "T", "tonestep to stop")
        self.assertEqual(terminal.settings(), terminal.settings_before)
        os.kill(terminal.pid, signal.SIGCONT)
        for key in (b"b", b"c", b"d", b"q"):
            terminal.press(key)
        self.assertEqual(terminal.wait_for_exit(), 0)
        self.assertEqual(terminal.drain_output().replace(b"\r\n", b"\n"), PROMPT + b"tone no 0 \ntone no 1 \n")
        self.assertEqual(terminal.settings(), terminal.settings_before)


class SuspendedOnJack(unittest.TestCase):
    """A stopped JACK client that stays active wedges its server: once the server's notifications
    of new clients have filled its socket, every client that opens waits for ever. Stopped,
    tonestep must have let go; continued, it must play where it played before."""

    # More clients than it takes to fill a stopped client's notification socket (about eight).
    CLIENTS_WHILE_STOPPED = 16

    def setUp(self):
        self.server = JackServer("faults-suspended")
        self.addCleanup(self.server.stop)

    def stop_and_continue(self, terminal):
        os.kill(terminal.pid, signal.SIGTSTP)
        wait_until(lambda: terminal.state() == "T", "tonestep to stop")
        for client in range(self.CLIENTS_WHILE_STOPPED):
            self.assertIsNotNone(self.server.ports(), f"client {client} could not open while tonestep was stopped")
        os.kill(terminal.pid, signal.SIGCONT)

    def test_to_an_instrument_the_queued_bytes_arrive_before_the_stop_and_the_next_turns_after(self):
        monitor = MidiMonitor(self.server)
        self.addCleanup(monitor.stop)
        terminal = Terminal(self.server.env, as_foreground_job=True)
        self.addCleanup(terminal.close)
        terminal.press(b"a")
        wait_until(terminal.waits_for_a_key, "tonestep to wait with the note sounding")
        self.stop_and_continue(terminal)
        self.assertEqual(monitor.messages(), turn(0)[:2], "what was sent before the stop")
        for key in (b"b", b"c", b"d", b"q"):
            terminal.press(key)
        self.assertEqual(terminal.wait_for_exit(), 0)
        self.assertEqual(monitor.wait_for(6 + len(RESET)), turn(0) + turn(1) + RESET)
        self.assertEqual(read_to_end(terminal.process.stderr), b"")

    def test_the_built_in_synthesizer_plays_to_the_speakers_again(self):
        recorder = AudioRecorder(self.server)
        self.addCleanup(recorder.stop)
        terminal = Terminal(self.server.env, as_foreground_job=True)
        self.addCleanup(terminal.close)
        recorder.wait_for_tonestep_at_the_speakers()
        terminal.press(b"a")
        terminal.press(b"b")
        wait_until(terminal.waits_for_a_key, "tonestep to wait for a key")
        self.stop_and_continue(terminal)
        recorder.wait_for_tonestep_at_the_speakers()
        terminal.press(b"c")
        wait_until(terminal.waits_for_a_key, "tonestep to wait with the note sounding")
        start = recorder.frames()
        wait_until(lambda: recorder.frames() > start + recorder.seconds(0.8), "the tone to be recorded")
        end = recorder.frames()
        for key in (b"d", b"q"):
            terminal.press(key)
        self.assertEqual(terminal.wait_for_exit(), 0)
        [(peak, fundamental, _)] = recorder.measure([(start + recorder.seconds(0.25), end)])
        self.assertGreater(peak, -40, "the tone after continuing is heard")
        self.assertAlmostEqual(fundamental, 440.0, delta=440.0 * 0.02)
        self.assertEqual(read_to_end(terminal.process.stderr), b"")


class JackServerKilled(unittest.TestCase):
    def test_while_a_note_sounds_the_program_says_so_once_and_ends_normally_on_q(self):
        server = JackServer("faults-killed")
        self.addCleanup(server.stop)
        monitor = MidiMonitor(server)
        self.addCleanup(monitor.stop)
        terminal = Terminal(server.env)
        self.addCleanup(terminal.close)
        terminal.press(b"a")
        monitor.wait_for(2)
        server.stop()
        for key in (b"b", b"c", b"d", b"q"):
            terminal.press(key)
        self.assertEqual(terminal.wait_for_exit(), 0)
        errors = read_to_end(terminal.process.stderr).decode()
        self.assertRegex(errors, r"^tonestep: the JACK server has stopped or dropped tonestep[^\n]*\n$")
        self.assertEqual(terminal.drain_output().replace(b"\r\n", b"\n"), PROMPT + b"tone no 0 \ntone no 1 \n")
        self.assertEqual(terminal.settings(), terminal.settings_before)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
