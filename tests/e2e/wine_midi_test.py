"""The MIDI calls tonestep.exe makes, recorded by a stand-in winmm.dll with one device; and one
line on standard error when device 0 cannot be opened, with Wine's own winmm too."""

import sys
import unittest

from wine_harness import (KEY_SCRIPT, KEY_SCRIPT_TONES, PROMPT, ProgramDirectory, WineConsole, crlf_lines,
                          keep_a_server_running, run_key_script, run_without_console, wine_env)


def setUpModule():
    keep_a_server_running()

OPEN_DEVICE_0 = "midiOutOpen device=0 callback=0x0 instance=0x0 flags=0x00000000"  # CALLBACK_NULL
RESET_AND_CLOSE = ["midiOutReset", "midiOutClose"]

MMSYSERR_ALLOCATED, MMSYSERR_NODRIVER = 4, 6


def turn(program):
    """Program Change on channel 1, then the test note on and off."""
    return [f"midiOutShortMsg 0x{0xC0 | program << 8:08x}", "midiOutShortMsg 0x00644590", "midiOutShortMsg 0x00004590"]


class MidiCalls(unittest.TestCase):
    def setUp(self):
        self.program = ProgramDirectory(with_recorder=True)
        self.addCleanup(self.program.cleanup)

    def env(self, **extra):
        return wine_env(recording_to=self.program.midi_calls_file, **extra)

    def start_in_a_terminal(self, env):
        console = WineConsole(self.program.exe, env)
        self.addCleanup(console.close)
        return console

    def test_each_turn_selects_the_next_program_and_sounds_the_note_until_the_next_key(self):
        console = self.start_in_a_terminal(self.env())
        self.assertEqual(run_key_script(console), 0)
        calls = [OPEN_DEVICE_0] + [call for n in range(KEY_SCRIPT_TONES) for call in turn(n)] + RESET_AND_CLOSE
        self.assertEqual(self.program.midi_calls(), calls)
        self.assertEqual(console.stderr(), b"")

    def test_without_a_console_the_device_is_still_reset_and_closed(self):
        finished = run_without_console(self.program.exe, self.env())
        self.assertEqual(finished.returncode, 1)
        self.assertEqual(self.program.midi_calls(), [OPEN_DEVICE_0] + RESET_AND_CLOSE)
        self.assertEqual(len(finished.stderr.decode().splitlines()), 1, finished.stderr)


class DeviceZeroCannotBeOpened(unittest.TestCase):
    KEYS = [("a", b"a", 1), ("b", b"b", 1), ("q", b"q", 1)]

    CASES = [
        # what winmm says, the stand-in's answer to midiOutOpen (None: Wine's own winmm), advice
        ("no device at all", None, r"connect a MIDI instrument or install a software MIDI synthesizer"),
        ("no driver", MMSYSERR_NODRIVER, r"connect a MIDI instrument or install a software MIDI synthesizer"),
        ("device in use", MMSYSERR_ALLOCATED, r"device 0 is in use by another program: close that program"),
    ]

    def test_one_line_says_so_and_what_to_do_and_the_run_goes_on_without_midi_calls(self):
        for name, open_result, advice in self.CASES:
            with self.subTest(name):
                program = ProgramDirectory(with_recorder=open_result is not None)
                self.addCleanup(program.cleanup)
                env = wine_env() if open_result is None else wine_env(
                    recording_to=program.midi_calls_file, TONESTEP_WINMM_OPEN_RESULT=str(open_result))
                console = WineConsole(program.exe, env)
                self.addCleanup(console.close)

                self.assertEqual(run_key_script(console, self.KEYS), 0)
                self.assertEqual(console.stdout(), crlf_lines(PROMPT, "tone no 0 "))
                errors = console.stderr().decode()
                self.assertEqual(len(errors.splitlines()), 1, errors)
                self.assertRegex(errors, rf"^tonestep: no MIDI output device found; {advice}.*, then run tonestep again\r?\n$")
                # Nothing is sent to a device that is not open, nor reset or closed.
                self.assertEqual(program.midi_calls(), [OPEN_DEVICE_0] if open_result is not None else [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
