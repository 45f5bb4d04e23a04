"""The real binary in a real pseudo-terminal: what it prints, and the terminal it leaves."""

import sys
import termios
import unittest

from harness import CTRL_C, DOWN, RIGHT, UP, Terminal, no_server_env, read_to_end, wait_until

CTRL_Z, CTRL_BACKSLASH, CTRL_S, CTRL_Q, ESC = b"\x1a", b"\x1c", b"\x13", b"\x11", b"\x1b"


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
            b"\r", "é".encode(),  # Enter and a two-byte character make tone 7
            CTRL_Z, CTRL_BACKSLASH,  # signal keys are keys: tone 8
            CTRL_S, CTRL_Q,  # so are the flow-control keys: tone 9
            ESC, b"x",  # Esc on its own is a key: tone 10
            b"cd",  # two keys typed at once: tone 11 starts and is released
            b"q")
        status = self.terminal.wait_for_exit()
        self.assertEqual(self.terminal.output, lines(PROMPT, *[f"tone no {n} " for n in range(12)]))
        self.assertEqual(status, 0)
        self.assertEqual(self.terminal.settings(), self.terminal.settings_before)

    def test_while_a_key_is_awaited_nothing_is_echoed_translated_or_turned_into_a_signal(self):
        wait_until(self.terminal.waits_for_a_key, "tonestep to wait for a key")
        iflag, oflag, _, lflag, _, _, cc = self.terminal.settings()
        for name in ("ICANON", "ECHO", "ISIG", "IEXTEN"):
            self.assertFalse(lflag & getattr(termios, name), name)
        for name in ("IXON", "ICRNL", "INLCR", "IGNCR"):
            self.assertFalse(iflag & getattr(termios, name), name)
        self.assertEqual(cc[termios.VMIN], 1)
        self.assertEqual(oflag, self.terminal.settings_before[1], "output is written as the terminal had it")
        self.type_keys(b"q")
        self.assertEqual(self.terminal.wait_for_exit(), 0)
        self.assertEqual(self.terminal.settings(), self.terminal.settings_before)

    def test_without_a_midi_device_one_line_on_standard_error_says_so_and_the_run_goes_on(self):
        self.type_keys(b"a", b"b", b"q")
        status = self.terminal.wait_for_exit()
        errors = read_to_end(self.terminal.process.stderr).decode()
        self.assertEqual(status, 0)
        self.assertEqual(self.terminal.output, lines(PROMPT, "tone no 0 "))
        self.assertEqual(len(errors.splitlines()), 1, errors)
        self.assertRegex(errors, r"^tonestep: no MIDI device and no audio output; connect an instrument or .*\n$")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
