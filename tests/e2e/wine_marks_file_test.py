"""The marks file (--marks) of tonestep.exe under Wine, named by a Windows path, with an
instrument from a Cakewalk file the test writes: the marks of that instrument and device walked
alone (--marked), one unmarked and its line alone taken out; a mark made kept for the next run,
beside another program's CR LF lines; the stand-in winmm.dll recording the MIDI calls."""

import os
import sys
import unittest

from browse_keys_test import NOTE_OFF, PROMPT, then, tone, walk_cakewalk
from wine_browse_keys_test import calls, opened, reset_and_closed
from wine_harness import ProgramDirectory, WineConsole, crlf_lines, keep_a_server_running, wine_env


def setUpModule():
    keep_a_server_running()


OURS = ' -d "usb midi" -i walk.ins'
PAD = f"marked: -b 0:0 -f 4{OURS}\tPad"
STRINGS = f"marked: -b 1:1 -f 7{OURS}\tStrings Vari"
PIANO = f"marked: -b 0:0 -f 0{OURS}\tPiano"
OTHERS = "; another program's\r\nmarked: -b 8:0 -f 20 -i walk.ins\tLead, another device's\r\n"


class MarksFileInWinesConsole(unittest.TestCase):
    def setUp(self):
        self.program = ProgramDirectory(with_recorder=True)
        self.addCleanup(self.program.cleanup)
        with open(os.path.join(self.program.path, "walk.ins"), "wb") as f:
            f.write(walk_cakewalk())
        self.marks = os.path.join(self.program.path, "marks.txt")
        # As a person gives it on Windows: the drive Wine gives the root, backslashes.
        self.windows_path = "Z:" + self.marks.replace("/", "\\")

    def run_keys(self, arguments, keys, last_line):
        console = WineConsole(self.program.exe, wine_env(recording_to=self.program.midi_calls_file),
                              arguments=["-k", "-N", "-a", "-d", "usb midi", "-i", "walk.ins", "--marks",
                                         self.windows_path, *arguments], directory=self.program.path)
        self.addCleanup(console.close)
        console.wait_for_output(PROMPT + "\r\n")
        console.press(*keys)
        console.wait_for_output(last_line + "\r\n")
        console.press("q")
        self.assertEqual((console.wait_for_exit(), console.stderr()), (0, b""))
        return console.stdout()

    def marks_file(self):
        with open(self.marks, "rb") as f:
            return f.read().decode()

    def test_marked_tones_walked_alone_an_unmark_and_a_mark_kept_for_the_next_run(self):
        with open(self.marks, "wb") as f:
            f.write((OTHERS + STRINGS + "\n" + PAD + "\n").encode())
        output = self.run_keys(["--marked"], ["Right", "Right", "m"], "tone no 7 unmarked")
        self.assertEqual(output, crlf_lines(PROMPT, "tone no 4 bank 0:0 Pad", "tone no 7 bank 1:1 Strings Vari",
                                            "tone no 7 unmarked", PAD))
        self.assertEqual(self.program.midi_calls(),
                         opened() + calls(tone(4, 0, 0) + then(7, 1, 1) + [NOTE_OFF]) + reset_and_closed())
        self.assertEqual(self.marks_file(), OTHERS + PAD + "\n")

        output = self.run_keys([], ["Right", "m"], "tone no 0 marked")
        self.assertEqual(output, crlf_lines(PROMPT, "tone no 0 bank 0:0 Piano", "tone no 0 marked", PAD, PIANO))
        self.assertEqual(self.marks_file(), OTHERS + PAD + "\n" + PIANO + "\n")
        self.assertEqual(sorted(os.listdir(self.program.path)),
                         sorted(["marks.txt", "marks.txt.lock", "midi-calls.txt", "tonestep.exe", "walk.ins",
                                 "winmm.dll"]))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
