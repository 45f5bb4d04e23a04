"""tonestep.exe under Wine: what it prints for keys typed in a real terminal, the same tones as
the Linux program, and how it ends when it has no console to read keys from."""

import re
import sys
import unittest

from harness import Terminal, no_server_env
from wine_harness import (KEY_SCRIPT, KEY_SCRIPT_TONES, PROMPT, ProgramDirectory, WineConsole, crlf_lines,
                          keep_a_server_running, run_key_script, run_without_console, wine_env)


def setUpModule():
    keep_a_server_running()


def tone_lines(lines):
    return [line.rstrip() for line in lines if line.startswith("tone no ")]


class TonestepExeUnderWine(unittest.TestCase):
    def setUp(self):
        self.program = ProgramDirectory(with_recorder=False)
        self.addCleanup(self.program.cleanup)

    def start_in_a_terminal(self, **options):
        console = WineConsole(self.program.exe, wine_env(), **options)
        self.addCleanup(console.close)
        return console

    def test_the_key_script_prints_each_tone_on_a_line_of_its_own_and_ends_with_status_0(self):
        console = self.start_in_a_terminal()
        status = run_key_script(console)
        self.assertEqual(console.stdout(), crlf_lines(PROMPT, *[f"tone no {n} " for n in range(KEY_SCRIPT_TONES)]))
        self.assertEqual(status, 0)

    def test_the_key_script_gives_the_same_tone_lines_as_the_linux_program(self):
        linux = Terminal(no_server_env())
        self.addCleanup(linux.close)
        for _, key, _ in KEY_SCRIPT:
            linux.press(key)
        self.assertEqual(linux.wait_for_exit(), 0)
        linux_tones = tone_lines(linux.output.decode().split("\r\n"))

        console = self.start_in_a_terminal(output_on_screen=True)
        self.assertEqual(run_key_script(console), 0)
        wine_tones = tone_lines(console.screen())

        self.assertEqual(wine_tones, linux_tones)
        self.assertEqual(len(wine_tones), KEY_SCRIPT_TONES)

    def test_without_a_console_it_ends_at_once_with_status_1_and_one_line_saying_why(self):
        finished = run_without_console(self.program.exe, wine_env())
        self.assertEqual(finished.returncode, 1)
        self.assertEqual(finished.stdout, crlf_lines(PROMPT))
        errors = finished.stderr.decode().splitlines()
        self.assertEqual(len(errors), 2, errors)  # no MIDI device, and the keys
        self.assertRegex(errors[1], re.compile(r"^tonestep: cannot read keys without a console; run it in Command Prompt, "
                                                r"PowerShell or Windows Terminal\r?$"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
