"""The real binary ended from outside, at the two moments that matter: waiting for a key with
no note sounding, and with the test note sounding. Whatever ends it, the device (a MIDI
recorder on a private JACK server) gets the note's release and the reset, the terminal is left as it
was found, and the exit status says what happened."""

import os
import signal
import subprocess
import sys
import unittest

from harness import (BINARY, RESET, TIMEOUT, JackServer, MidiMonitor, Terminal, no_server_env, read_to_end, turn,
                     wait_until)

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
