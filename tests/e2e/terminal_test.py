"""The real binary in a real pseudo-terminal: what it prints, and the terminal it leaves."""

import sys
import unittest

from harness import CTRL_C, DOWN, RIGHT, UP, Terminal, no_server_env


def lines(*texts):
    # The terminal turns each line feed into a carriage return and a line feed.
    return b"".join(text.encode() + b"\r\n" for text in texts)


PROMPT = "push any key,quit->q "


class KeysOnATerminal(unittest.TestCase):
    def setUp(self):
        self.terminal = Terminal(no_server_env())
        self.addCleanup(self.terminal.close)

    def type_keys(self, *keys):
        for key in keys:
            self.terminal.press(key)

    def test_a_mixed_key_script_prints_each_tone_and_leaves_the_terminal_as_found(self):
        self.type_keys(
            b"a", b"b",        # tone 0 sounds, then is released
            UP,                # two codes while waiting: tone 1 starts and is released at once
            CTRL_C, b"x",      # Ctrl+C is a key: tone 2
            DOWN,              # tone 3, whole
            b"a", RIGHT,       # tone 4, released by the prefix; the arrow's own code starts tone 5
            b"z",              # releases tone 5
            b"Q", b"q",        # upper case Q starts tone 6; q while sounding only releases it
            b"\r", "é".encode(), b"q")  # Enter and a two-byte character make tone 7; then q quits
        status = self.terminal.wait_for_exit()
        self.assertEqual(self.terminal.output, lines(PROMPT, *[f"tone no {n} " for n in range(8)]))
        self.assertEqual(status, 0)
        self.assertEqual(self.terminal.settings(), self.terminal.settings_before)

    def test_the_terminal_is_raw_only_while_a_key_is_awaited(self):
        self.type_keys(b"a")
        self.terminal.press(b"q")  # press() has seen the terminal raw while tonestep waits
        self.terminal.wait_for_exit()
        self.assertEqual(self.terminal.settings(), self.terminal.settings_before)

    def test_without_a_midi_device_one_line_on_standard_error_says_so_and_the_run_goes_on(self):
        self.type_keys(b"a", b"b", b"q")
        status = self.terminal.wait_for_exit()
        errors = self.terminal.process.stderr.read().decode()
        self.assertEqual(status, 0)
        self.assertEqual(self.terminal.output, lines(PROMPT, "tone no 0 "))
        self.assertEqual(len(errors.splitlines()), 1, errors)
        self.assertRegex(errors, r"^tonestep: no MIDI output device found; .*JACK.*\n$")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
