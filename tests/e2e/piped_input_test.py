"""Keys from a pipe or a file instead of a terminal: how the run ends when the input does."""

import os
import subprocess
import sys
import unittest

from harness import BINARY, TIMEOUT, UP, no_server_env, run_piped

PROMPT = b"push any key,quit->q \n"


class KeysFromAPipe(unittest.TestCase):
    def test_keys_and_escape_sequences_read_from_a_pipe_as_from_a_terminal(self):
        # Up is one whole turn, and so is Esc x (Alt+x); é is one key.
        finished = run_piped(b"ab" + UP + b"\x1bx" + "é".encode() + b"Qq", no_server_env())
        self.assertEqual(finished.stdout, PROMPT + b"".join(b"tone no %d \n" % n for n in range(4)))
        self.assertEqual(finished.returncode, 0)

    def test_end_of_input_ends_the_run_with_status_0(self):
        for keys in (b"", b"a", b"ab"):
            with self.subTest(keys=keys):
                finished = run_piped(keys, no_server_env())
                tones = b"tone no 0 \n" if keys else b""
                self.assertEqual(finished.stdout, PROMPT + tones)
                self.assertEqual(finished.returncode, 0)


class UnreadableInput(unittest.TestCase):
    def test_input_that_cannot_be_read_ends_the_run_with_status_1_and_one_line_saying_why(self):
        # Reading a directory fails at once, every time: the program must end, not spin.
        directory = os.open(os.path.dirname(os.path.abspath(__file__)), os.O_RDONLY)
        self.addCleanup(os.close, directory)
        finished = subprocess.run([BINARY], stdin=directory, capture_output=True, env=no_server_env(),
                                  timeout=TIMEOUT)
        self.assertEqual(finished.returncode, 1)
        self.assertEqual(finished.stdout, PROMPT)
        errors = finished.stderr.decode().splitlines()
        self.assertEqual(len(errors), 2, errors)  # no MIDI device, and the keys
        self.assertRegex(errors[1], r"^tonestep: .*standard input.*")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
