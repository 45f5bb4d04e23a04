"""The real binary playing to a real JACK server, with a MIDI recorder as the MIDI device:
the exact bytes that reach the device."""

import os
import re
import select
import subprocess
import sys
import time
import unittest

from harness import (BINARY, RESET, TIMEOUT, UP, JackServer, MidiMonitor, Terminal, read_line, read_to_end,
                     run_jack_tool, run_piped, turn, wait_until)


class MidiBytesThroughJack(unittest.TestCase):
    def setUp(self):
        self.server = JackServer("jack-midi")
        self.addCleanup(self.server.stop)
        self.monitor = MidiMonitor(self.server)
        self.addCleanup(self.monitor.stop)

    def run_keys(self, keys):
        finished = run_piped(keys, self.server.env)
        self.assertEqual(finished.stderr, b"")
        return finished

    def test_a_scripted_run_sends_each_turn_in_order_then_the_reset_and_loses_nothing(self):
        # The program exits the moment it has read the last key: whatever it sent must still
        # reach the device.
        finished = self.run_keys(b"ab" + UP + b"cdQxq")
        expected = turn(0) + turn(1) + turn(2) + turn(3) + RESET
        self.assertEqual(self.monitor.wait_for(len(expected)), expected)
        self.assertEqual(finished.returncode, 0)
        self.assertEqual(finished.stdout, b"push any key,quit->q \n" +
                         b"".join(b"tone no %d \n" % n for n in range(4)))

    def test_q_first_sends_only_the_reset(self):
        self.run_keys(b"q")
        self.assertEqual(self.monitor.wait_for(len(RESET)), RESET)

    def test_end_of_input_while_a_note_sounds_releases_it_before_the_reset(self):
        finished = self.run_keys(b"ab" + b"c")
        expected = turn(0) + turn(1) + RESET
        self.assertEqual(self.monitor.wait_for(len(expected)), expected)
        self.assertEqual(finished.returncode, 0)

    def test_programs_go_up_to_127_then_start_again_at_0(self):
        finished = self.run_keys(b"ab" * 130 + b"q")
        messages = self.monitor.wait_for(3 * 130 + len(RESET))
        selects = [m for m in messages if m[0] == 0xC0]
        self.assertEqual([m[1] for m in selects], list(range(128)) + [0, 1])
        self.assertTrue(all(byte < 0x80 for m in messages for byte in m[1:]))
        self.assertEqual(messages[-len(RESET):], RESET)
        self.assertIn(b"tone no 127 \ntone no 0 \ntone no 1 \n", finished.stdout)
        self.assertEqual(finished.returncode, 0)

    def test_a_burst_of_thousands_of_keys_loses_no_message(self):
        # Far more messages than one server cycle carries: they must wait for later cycles.
        recorder = MidiMonitor(self.server, "burst-recorder")
        self.addCleanup(recorder.stop)
        self.monitor.stop()  # the first instrument port is now the recorder's
        turns = 4000
        finished = self.run_keys(b"ab" * turns + b"q")
        expected = [message for n in range(turns) for message in turn(n % 128)] + RESET
        received = recorder.wait_for(len(expected))
        self.assertEqual(len(received), len(expected))
        self.assertEqual(received, expected)
        self.assertEqual(recorder.dropped_messages(), "")
        self.assertEqual(finished.returncode, 0)

    def test_a_closed_standard_input_gives_no_keys_even_when_a_library_opens_files(self):
        # The JACK client's first socket would otherwise become standard input.
        finished = subprocess.run([BINARY], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=self.server.env, timeout=TIMEOUT, preexec_fn=lambda: os.close(0))
        self.assertEqual(finished.returncode, 1)
        self.assertEqual(finished.stdout, b"push any key,quit->q \n")
        self.assertRegex(finished.stderr, rb"^tonestep: cannot read keys from standard input: [^\n]*\n$")
        self.assertEqual(self.monitor.wait_for(len(RESET)), RESET)

    def test_device_0_is_the_first_instrument_port_and_never_one_of_our_own(self):
        second = MidiMonitor(self.server, "second-monitor")
        self.addCleanup(second.stop)
        first_port = self.server.first_of([self.monitor.port, second.port])
        device_0, other = (self.monitor, second) if first_port == self.monitor.port else (second, self.monitor)
        self.run_keys(b"abq")
        self.assertEqual(device_0.wait_for(3 + len(RESET)), turn(0) + RESET)
        self.assertEqual(other.messages(), [])

    def test_list_prints_port_names_as_text_never_as_terminal_commands(self):
        # Any program may name its port so; the JACK server keeps the bytes as given.
        cases = [
            # the client's name, as --list shows it
            ("\x1b]0;PWNED\x07\x1b[2J", "?]0;PWNED??[2J"),
            ("\x1b[31mred\udc9b" "0m", "?[31mred?0m"),  # the raw byte 0x9B: an 8-bit CSI
            ("c1\u009b" "2J", "c1?2J"),
            ("tab\tnew\nline", "tab?new?line"),
            ("caf\u00e9 \u65e5\u672c", "caf\u00e9 \u65e5\u672c"),
        ]
        for name, _ in cases:
            monitor = MidiMonitor(self.server, name)
            self.addCleanup(monitor.stop)
        finished = run_piped(b"", self.server.env, arguments=["--list"])
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        listing = finished.stdout.decode()
        for name, shown in cases:
            with self.subTest(name=name):
                self.assertRegex(listing, f"(?m)^\\d+: {re.escape(shown)}:input \\[JACK\\]$")
        self.assertFalse([c for c in listing if c != "\n" and (c < " " or "\x7f" <= c <= "\x9f")], listing)


class InstrumentLost(unittest.TestCase):
    """A JACK instrument that goes away during the run, its program killed or our connection to it
    removed, while tonestep waits for a key or while a note sounds: one line says which, once, when
    it happens, before another key is pressed, as on the ALSA sequencer; the run goes on silently,
    tone lines and all, and q ends it within the second the README promises, with status 0 and
    nothing more said."""

    # The keys that bring tonestep to each moment, the messages the instrument has heard by then,
    # and the keys that then play two more turns.
    MOMENTS = {"waiting": (b"ab", turn(0), b"cdef"), "sounding": (b"a", turn(0)[:2], b"bcdef")}
    GONE = r"^tonestep: the instrument Vanish:input has gone \(unplugged, or its program ended\); run tonestep " \
           r"again\n$"
    REMOVED = r"^tonestep: the connection to Vanish:input was removed \(jack_disconnect\?\); run tonestep again\n$"
    # The README's promise for q once the device has gone.
    QUIT_WITHIN = 1.0
    # How soon after the loss the line is there, with room for a host that stalls and a server
    # whose graph shows the loss a cycle or two after telling of it: a removed connection is told
    # once the instrument's port has stayed 5 s, not gone after it as a killed client's port goes.
    TOLD_WITHIN = 8.0

    @classmethod
    def setUpClass(cls):
        cls.server = JackServer("jack-lost")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def connected(self, port):
        return port in self.server.connections("tonestep:out")

    def test_each_kind_of_loss_is_told_once_and_the_run_goes_on(self):
        def kill(recorder):
            recorder.process.kill()
            self.server.wait_for_port(recorder.port, present=False)

        def disconnect(recorder):
            done = run_jack_tool(["jack_disconnect", "tonestep:out", recorder.port], self.server.env)
            self.assertEqual(done.returncode if done else None, 0)
            wait_until(lambda: not self.connected(recorder.port), "the connection to go")

        losses = [
            # what happens to the instrument, and the line that tells
            ("recorder killed", kill, self.GONE),
            ("connection removed", disconnect, self.REMOVED),
        ]
        for loss, cause, told in losses:
            for moment, (keys, heard, keys_after) in self.MOMENTS.items():
                with self.subTest(loss=loss, moment=moment):
                    try:
                        self.lose_instrument(cause, told, keys, heard, keys_after)
                    finally:
                        self.doCleanups()

    def lose_instrument(self, cause, told, keys, heard, keys_after):
        recorder = MidiMonitor(self.server, "Vanish")
        self.addCleanup(recorder.stop)
        terminal = Terminal(self.server.env, arguments=["-d", "vanish"])
        self.addCleanup(terminal.close)
        wait_until(lambda: self.connected(recorder.port), "tonestep to connect", interval=0.05)
        for key in keys:
            terminal.press(bytes([key]))
        wait_until(terminal.waits_for_a_key, "tonestep to wait for a key")
        self.assertEqual(recorder.wait_for(len(heard)), heard)
        # Connections and clients have come and gone meanwhile (the server asked by jack_lsp's):
        # none of them is a loss.
        self.assertEqual(select.select([terminal.process.stderr], [], [], 0)[0], [])
        cause(recorder)
        # Told while tonestep waits, with no key to send a message with.
        self.assertRegex(read_line(terminal.process.stderr, timeout=self.TOLD_WITHIN).decode(), told)
        for key in keys_after:
            terminal.press(bytes([key]))
        terminal.press(b"q")
        pressed = time.monotonic()
        self.assertEqual(terminal.wait_for_exit(), 0)
        self.assertLess(time.monotonic() - pressed, self.QUIT_WITHIN)
        self.assertEqual(read_to_end(terminal.process.stderr), b"")
        self.assertEqual(re.findall(rb"tone no \d+", terminal.output),
                         [b"tone no %d" % n for n in range(3)])
        if recorder.process.poll() is None:
            time.sleep(0.2)  # anything sent after the loss that reached it would be a fault
            self.assertEqual(recorder.messages(), heard)


# The standard message of each mode, and a run without one.
MODE_MESSAGES = [
    (["-m", "gm"], bytes.fromhex("f0 7e 7f 09 01 f7")),
    (["-m", "gm2"], bytes.fromhex("f0 7e 7f 09 03 f7")),
    (["-m", "gs"], bytes.fromhex("f0 41 10 42 12 40 00 7f 00 41 f7")),
    (["--mode", "XG"], bytes.fromhex("f0 43 10 4c 00 00 7e 00 f7")),
    ([], None),
]


class ModeMessages(unittest.TestCase):
    """-m puts the instrument into a mode with one System Exclusive event, whole, before the first
    Program Change; without -m, no System Exclusive at all."""

    def setUp(self):
        self.server = JackServer("jack-modes")
        self.addCleanup(self.server.stop)

    def test_each_mode_sends_its_message_once_before_the_first_tone(self):
        for arguments, message in MODE_MESSAGES:
            with self.subTest(arguments=arguments):
                monitor = MidiMonitor(self.server)
                try:
                    finished = run_piped(b"abcdq", self.server.env, arguments=arguments)
                    self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                    expected = ([message] if message else []) + turn(0) + turn(1) + RESET
                    self.assertEqual(monitor.wait_for(len(expected)), expected)
                    self.assertEqual(monitor.dropped_messages(), "")
                finally:
                    monitor.stop()

    def test_the_mode_is_sent_even_when_q_comes_first(self):
        monitor = MidiMonitor(self.server)
        self.addCleanup(monitor.stop)
        finished = run_piped(b"q", self.server.env, arguments=["-m", "gs"])
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        expected = [MODE_MESSAGES[2][1]] + RESET
        self.assertEqual(monitor.wait_for(len(expected)), expected)


class ModeSettlesAtTheDevice(unittest.TestCase):
    """After -m, the first tone is heard no sooner than 50 ms after the mode message, as the
    instrument in the graph hears them: at the frames the recorder finds them at, which a
    server hands on a period at a time. Each run's key is there at once, so the tone waits
    for the mode alone; at 1,024 frames a period, messages stamped at the start of their
    cycles would be heard 42.7 ms apart."""

    SETTLING = 0.050
    RUNS = 6

    def test_the_first_tone_is_heard_50_ms_after_the_mode_message_at_each_period(self):
        for period in (256, 1024):
            with self.subTest(period=period):
                server = JackServer(f"jack-mode-{period}", period=period)
                try:
                    for run in range(self.RUNS):
                        monitor = MidiMonitor(server)
                        try:
                            finished = run_piped(b"aq", server.env, arguments=["-m", "gs"])
                            self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                            expected = [MODE_MESSAGES[2][1]] + turn(0) + RESET
                            self.assertEqual(monitor.wait_for(len(expected)), expected)
                            heard = monitor.heard_messages()
                            [mode] = [frame for frame, message in heard if message[0] == 0xF0]
                            [tone] = [frame for frame, message in heard if message[0] == 0xC0]
                            gap = ((tone - mode) % 2**32) / server.rate
                            self.assertGreaterEqual(gap, self.SETTLING, f"run {run}: {gap * 1000:.2f} ms")
                            # Nor much later: a period and a moment's wait at the most.
                            self.assertLess(gap, self.SETTLING + period / server.rate + 0.1,
                                            f"run {run}: {gap * 1000:.2f} ms")
                        finally:
                            monitor.stop()
                finally:
                    server.stop()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
