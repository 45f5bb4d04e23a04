"""Tone names from a document, as the real binary prints them on its tone lines and mark lines:
whole when they are as long as a maker's, cut with a mark when they are longer, and never
holding what turns a line around or breaks it."""

import os
import shutil
import tempfile
import unittest

from harness import JackServer, MidiMonitor, run_piped

LONG_NAME = "Layered " + "pad " * 48  # 200 characters, past what a line shows
SHOWN_CHARACTERS = 80
CUT_MARK = "..."


def midnam(tones):
    """A MIDNAM document whose channel 1 names these tones (name, program)."""
    patches = "".join(f'          <Patch Number="{program + 1}" Name="{name}" ProgramChange="{program}"/>\n'
                      for name, program in tones)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<MIDINameDocument>\n  <MasterDeviceNames>\n'
            "    <Manufacturer>Testmaker</Manufacturer>\n    <Model>Names-1</Model>\n"
            '    <ChannelNameSet Name="Tones">\n      <AvailableForChannels>\n'
            '        <AvailableChannel Channel="1" Available="true"/>\n      </AvailableForChannels>\n'
            '      <PatchBank Name="Preset">\n        <PatchNameList>\n'
            f"{patches}"
            "        </PatchNameList>\n      </PatchBank>\n    </ChannelNameSet>\n"
            "  </MasterDeviceNames>\n</MIDINameDocument>\n")


# (what, the name in the document, the name on the line)
CASES = [
    ("as the maker wrote it", "Warm Strings", "Warm Strings"),
    ("longer than a line shows", LONG_NAME, LONG_NAME[:SHOWN_CHARACTERS] + CUT_MARK),
    # Shown raw, U+202E would make the line read "tone no 2 Piano 9 on enot".
    ("a right-to-left override", "Piano \u202e9 on", "Piano ?9 on"),
    ("an isolate and a line separator", "Bass\u2067 1\u2028tone no 99", "Bass? 1?tone no 99"),
]


class ShownNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="shown-names-")
        cls.document = os.path.join(cls.home, "names.midnam")
        with open(cls.document, "w", encoding="utf-8") as f:
            f.write(midnam([(name, program) for program, (_, name, _) in enumerate(CASES)]))
        cls.server = JackServer("shown-names")
        try:
            cls.monitor = MidiMonitor(cls.server)
        except BaseException:
            cls.server.stop()
            raise
        cls.env = dict(cls.server.env, HOME=cls.home, XDG_DATA_HOME=os.path.join(cls.home, "data"),
                       XDG_CACHE_HOME=os.path.join(cls.home, "cache"))

    @classmethod
    def tearDownClass(cls):
        cls.monitor.stop()
        cls.server.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def run_tonestep(self, arguments, keys):
        finished = run_piped(keys, self.env, arguments=["-i", self.document, *arguments])
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        return finished.stdout.decode("utf-8").splitlines()

    def test_tone_lines_show_each_name_as_text_and_cut_one_too_long(self):
        lines = self.run_tonestep(["-N"], b"a" * 2 * len(CASES) + b"q")
        self.assertEqual(lines[1:], [f"tone no {program} {shown}" for program, (_, _, shown) in enumerate(CASES)])

    def test_a_walk_and_its_marks_show_the_same(self):
        # Right then m, tone by tone; the walk starts at its first tone.
        keys = b" m" + b"\x1b[Cm" * (len(CASES) - 1) + b"q"
        lines = self.run_tonestep(["-a", "-N", "-k"], keys)
        tone_lines = [line for line in lines if line.startswith("tone no ") and not line.endswith("marked")]
        self.assertEqual(tone_lines, [f"tone no {program} {shown}" for program, (_, _, shown) in enumerate(CASES)])
        marks = [line.split("\t", 1)[1] for line in lines if line.startswith("marked: ")]
        self.assertEqual(marks, [shown for _, _, shown in CASES])


if __name__ == "__main__":
    unittest.main()
