"""The browsing keys (-k) of tonestep.exe typed into Wine's console in a real terminal, with the
stand-in winmm.dll recording its MIDI calls: the very key sequences of the Linux test
(browse_keys_test.py), with the same tone lines and the same messages, as winmm words; and a
run that steps on its own (-t), whose wait for a key has a deadline."""

import os
import sys
import time
import unittest

from browse_keys_test import BROWSING, NOTE_OFF, PROMPT, expected_messages, run_steps, then, tone, walk_cakewalk
from browse_search_test import SEARCHES
from wine_harness import ProgramDirectory, WineConsole, crlf_lines, keep_a_server_running, run_without_console, wine_env


def setUpModule():
    keep_a_server_running()


# Device 1, chosen by a name with a space, which a mark's -d must quote as Windows does.
DEVICE = ["-d", "usb midi"]
WORDS = {"device": ' -d "usb midi"', "instrument": "walk.ins"}


def calls(messages, device=1):
    """The winmm calls that send the messages to the device, each packed into a word as
    midiOutShortMsg takes it, status in the low byte; the stand-in names device 1 in each call,
    device 0 in none."""
    on_device = f" device={device}" if device else ""
    return [f"midiOutShortMsg{on_device} 0x{int.from_bytes(message, 'little'):08x}" for message in messages]


def opened(device=1):
    return [f"midiOutOpen device={device} callback=0x0 instance=0x0 flags=0x00000000"]


def reset_and_closed(device=1):
    on_device = f" device={device}" if device else ""
    return [f"midiOutReset{on_device}", f"midiOutClose{on_device}"]


class BrowsingKeysInWinesConsole(unittest.TestCase):
    def start(self, arguments):
        program = ProgramDirectory(with_recorder=True)
        self.addCleanup(program.cleanup)
        with open(os.path.join(program.path, WORDS["instrument"]), "wb") as f:
            f.write(walk_cakewalk())
        console = WineConsole(program.exe, wine_env(recording_to=program.midi_calls_file),
                              arguments=arguments, directory=program.path)
        self.addCleanup(console.close)
        return program, console

    def test_each_key_sequence_prints_its_tones_and_sends_their_messages_as_on_linux(self):
        # The searches too (/ and n), in the walk of a Cakewalk file.
        for case in BROWSING + SEARCHES:
            with self.subTest(case.name):
                arguments = ["-k", *DEVICE, *[argument.format(**WORDS) for argument in case.arguments]]
                program, console = self.start(arguments)
                try:
                    status = run_steps(self, console, case, WORDS, "\r\n")
                    self.assertEqual((status, console.stderr()), (0, b""))
                    self.assertEqual(program.midi_calls(),
                                     opened() + calls(expected_messages(case)) + reset_and_closed())
                finally:
                    console.close()

    def test_a_mark_names_a_device_chosen_by_its_number_by_its_name_where_that_picks_it(self):
        cases = [
            # device 1's name, the words of the mark that choose the device
            ("Stand-in USB MIDI Out", ' -d "Stand-in USB MIDI Out"'),
            # The first device whose name holds it is device 0: only the number picks device 1.
            ("Stand-in Wavetable Synth", " -d 1"),
        ]
        for name, device in cases:
            with self.subTest(name=name):
                program = ProgramDirectory(with_recorder=True)
                self.addCleanup(program.cleanup)
                console = WineConsole(program.exe, wine_env(recording_to=program.midi_calls_file,
                                                            TONESTEP_WINMM_DEVICE_1_NAME=name),
                                      arguments=["-k", "-d", "1"], directory=program.path)
                self.addCleanup(console.close)
                console.wait_for_output(PROMPT + "\r\n")
                console.press("Right", "m", "q")
                self.assertEqual((console.wait_for_exit(), console.stderr()), (0, b""))
                self.assertEqual(console.stdout(), crlf_lines(PROMPT, "tone no 0 ", "tone no 0 marked",
                                                              f"marked: -f 0{device}\tAcoustic Grand Piano"))
                self.assertEqual(program.midi_calls(), opened() + calls(tone(0) + [NOTE_OFF]) + reset_and_closed())

    def test_with_an_interval_the_next_tone_comes_on_its_own_and_q_still_quits(self):
        interval = 0.3
        program, console = self.start(["-k", "-t", str(interval)])
        console.wait_for_output(PROMPT + "\r\n")
        prompt_seen = time.monotonic()
        console.wait_for_output("tone no 2 \r\n")
        # Never early: three intervals have passed, less what seeing the prompt took.
        self.assertGreater(time.monotonic() - prompt_seen, interval * 2)
        console.press("q")
        self.assertEqual((console.wait_for_exit(), console.stderr()), (0, b""))
        lines = console.stdout().decode().split("\r\n")
        tones = len(lines) - 2  # the prompt, and what follows the last line's end
        self.assertGreaterEqual(tones, 3)
        self.assertEqual(lines, [PROMPT] + [f"tone no {n} " for n in range(tones)] + [""])
        messages = tone(0) + [m for n in range(1, tones) for m in then(n)] + [NOTE_OFF]
        self.assertEqual(program.midi_calls(), opened(0) + calls(messages, device=0) + reset_and_closed(0))

    def test_with_an_interval_and_no_console_it_ends_at_once_with_status_1_and_one_line(self):
        # A wait with a deadline looks for keys without waiting on the console: with none to
        # look at, it must not time out for ever.
        cases = [
            (["-t", "0.3"], "push any key,quit->q "),
            (["-k", "-t", "0.3"], PROMPT),
        ]
        for arguments, prompt in cases:
            with self.subTest(arguments=arguments):
                program = ProgramDirectory(with_recorder=True)
                self.addCleanup(program.cleanup)
                finished = run_without_console(program.exe, wine_env(recording_to=program.midi_calls_file),
                                               arguments)
                self.assertEqual((finished.returncode, finished.stdout), (1, crlf_lines(prompt)))
                self.assertRegex(finished.stderr.decode(), r"^tonestep: cannot read keys without a console; [^\n]*\n$")
                self.assertEqual(program.midi_calls(), opened(0) + reset_and_closed(0))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
