"""-i and --instruments through the real binary, with instrument documents that the test writes
into the user's own folder (XDG_DATA_HOME) and an index in a cache folder of its own: an
instrument found by name or by file is played with its names, printed as text and cut when they
are longer than a line shows; an ambiguous, absent, malformed or hostile one ends the run with
status 2 and one line, before any device is opened."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import BINARY, TIMEOUT, JackServer, MidiMonitor, run_piped
from soundfont import make_soundfont

MAKER = "Testmaker"


def midnam(models, tones=(("Alpha Piano", 0),), maker=MAKER):
    """A MIDNAM document naming these models, with these tones (name, program) on channel 1."""
    patches = "".join(f'          <Patch Number="{program + 1}" Name="{name}" ProgramChange="{program}"/>\n'
                      for name, program in tones)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<MIDINameDocument>\n  <MasterDeviceNames>\n'
            f"    <Manufacturer>{maker}</Manufacturer>\n"
            + "".join(f"    <Model>{model}</Model>\n" for model in models) +
            '    <CustomDeviceMode Name="Default">\n      <ChannelNameSetAssignments>\n'
            '        <ChannelNameSetAssign Channel="1" NameSet="Tones"/>\n'
            "      </ChannelNameSetAssignments>\n    </CustomDeviceMode>\n"
            '    <ChannelNameSet Name="Tones">\n      <AvailableForChannels>\n'
            '        <AvailableChannel Channel="1" Available="true"/>\n      </AvailableForChannels>\n'
            '      <PatchBank Name="Preset">\n        <PatchNameList>\n'
            f"{patches}"
            "        </PatchNameList>\n      </PatchBank>\n    </ChannelNameSet>\n"
            "  </MasterDeviceNames>\n</MIDINameDocument>\n")


CAKEWALK = ("; two instruments\r\n.Patch Names\r\n[Beta Bank]\r\n0=Beta Organ\r\n1=Beta Bells\r\n"
            ".Instrument Definitions\r\n[Beta One]\r\nPatch[*]=Beta Bank\r\n[Beta Two]\r\nPatch[*]=Beta Bank\r\n")

LONG_NAME = "Layered " + "pad " * 48  # 200 characters, past what a line shows
SHOWN_CHARACTERS = 80
CUT_MARK = "..."
# (what, the name in the document, the name on the line)
SHOWN_NAMES = [
    ("as the maker wrote it", "Warm Strings", "Warm Strings"),
    ("longer than a line shows", LONG_NAME, LONG_NAME[:SHOWN_CHARACTERS] + CUT_MARK),
    # Shown raw, U+202E would make the line read "tone no 2 Piano 9 on enot".
    ("a right-to-left override", "Piano \u202e9 on", "Piano ?9 on"),
    ("an isolate and a line separator", "Bass\u2067 1\u2028tone no 99", "Bass? 1?tone no 99"),
]

ENTITY_BOMB = ('<?xml version="1.0"?>\n<!DOCTYPE lolz [\n<!ENTITY lol "lololololololololol">\n'
               + "".join(f'<!ENTITY lol{i} "{("&lol" + (str(i - 1) if i > 1 else "") + ";") * 10}">\n'
                         for i in range(1, 10)) +
               ']>\n<MIDINameDocument><MasterDeviceNames><Manufacturer>&lol9;</Manufacturer>'
               "<Model>Bomb</Model></MasterDeviceNames></MIDINameDocument>\n")


class InstrumentOption(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="instrument-option-")
        cls.folder = os.path.join(cls.home, "data", "tonestep", "instruments")
        os.makedirs(cls.folder)
        cls.documents = {
            "alpha.midnam": midnam(["Alpha-100"], [("Alpha Piano", 0), ("Alpha Strings", 1)]),
            "alpha_pro.midnam": midnam(["Alpha-100 Pro"]),
            "alpha_vl.midnam": midnam(["Alpha-100VL"]),
            # One model in two documents: no name can tell them apart.
            "gamma.midnam": midnam(["Gamma 7"]),
            "gamma_again.midnam": midnam(["Gamma 7"]),
            "beta.ins": CAKEWALK,
            "broken.midnam": "<MIDINameDocument><MasterDeviceNames>",
            "bomb.midnam": ENTITY_BOMB,
            "hostile.midnam": midnam(["Evil\x1b]0;owned\x07Model"]),
        }
        for name, text in cls.documents.items():
            with open(os.path.join(cls.folder, name), "w", encoding="utf-8", newline="") as f:
                f.write(text)
        # Named by its file only: the catalog's list stays as above.
        cls.names_document = os.path.join(cls.home, "names.midnam")
        with open(cls.names_document, "w", encoding="utf-8") as f:
            f.write(midnam(["Names-1"], [(name, program) for program, (_, name, _) in enumerate(SHOWN_NAMES)]))
        cls.server = JackServer("instrument-option")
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

    def path(self, name):
        return os.path.join(self.folder, name)

    def run_tonestep(self, arguments, keys=b"aq", env=None):
        return run_piped(keys, env or self.env, arguments=arguments)

    def assert_nothing_opened(self, before):
        self.assertFalse([port for port in self.server.ports() or [] if port.startswith("tonestep:")])
        self.assertEqual(self.monitor.messages()[before:], [])

    def test_instruments_lists_each_model_with_its_file(self):
        finished = self.run_tonestep(["--instruments"])
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        lines = finished.stdout.decode().splitlines()
        ours = [line for line in lines if self.folder in line]
        self.assertEqual(ours, [
            # A Cakewalk file names no maker.
            f"\tBeta One\t{self.path('beta.ins')}",
            f"\tBeta Two\t{self.path('beta.ins')}",
            f"{MAKER}\tAlpha-100\t{self.path('alpha.midnam')}",
            f"{MAKER}\tAlpha-100 Pro\t{self.path('alpha_pro.midnam')}",
            f"{MAKER}\tAlpha-100VL\t{self.path('alpha_vl.midnam')}",
            # The terminal never sees the escape a document's name holds.
            f"{MAKER}\tEvil?]0;owned?Model\t{self.path('hostile.midnam')}",
            f"{MAKER}\tGamma 7\t{self.path('gamma.midnam')}",
            f"{MAKER}\tGamma 7\t{self.path('gamma_again.midnam')}",
        ])
        for line in lines:
            self.assertEqual(len(line.split("\t")), 3, line)
        # From the index the first run left, the same.
        self.assertEqual(self.run_tonestep(["--instruments"]).stdout.decode().splitlines(), lines)

    def test_instrument_found_by_name_or_file_is_played_with_its_names(self):
        for argument, name in [("alpha-100", "Alpha Piano"), ("TESTMAKER ALPHA 100", "Alpha Piano"),
                               (self.path("alpha.midnam"), "Alpha Piano"),
                               (self.path("alpha_pro.midnam"), "Alpha Piano"),
                               ("beta one", "Beta Organ"), (f"{self.path('beta.ins')}:Beta Two", "Beta Organ")]:
            with self.subTest(argument=argument):
                before = len(self.monitor.messages())
                finished = self.run_tonestep(["-i", argument, "-N"])
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                self.assertIn(name, finished.stdout.decode())
                self.assertIn(b"\xc0\x00", self.monitor.wait_for(before + 1)[before:])

    def shown_lines(self, arguments, keys):
        finished = self.run_tonestep(["-i", self.names_document, *arguments], keys)
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        return finished.stdout.decode("utf-8").splitlines()

    def test_tone_lines_show_each_name_as_text_and_cut_one_too_long(self):
        lines = self.shown_lines(["-N"], b"a" * 2 * len(SHOWN_NAMES) + b"q")
        self.assertEqual(lines[1:], [f"tone no {program} {shown}" for program, (_, _, shown) in enumerate(SHOWN_NAMES)])

    def test_a_walk_and_its_marks_show_the_names_as_the_tone_lines_do(self):
        # Right then m, tone by tone; the walk starts at its first tone.
        keys = b" m" + b"\x1b[Cm" * (len(SHOWN_NAMES) - 1) + b"q"
        lines = self.shown_lines(["-a", "-N", "-k"], keys)
        tone_lines = [line for line in lines if line.startswith("tone no ") and not line.endswith("marked")]
        self.assertEqual(tone_lines, [f"tone no {program} {shown}" for program, (_, _, shown) in enumerate(SHOWN_NAMES)])
        marks = [line.split("\t", 1)[1] for line in lines if line.startswith("marked: ")]
        self.assertEqual(marks, [shown for _, _, shown in SHOWN_NAMES])

    def test_instrument_that_is_not_one_gives_status_2_and_one_line_before_any_device_is_opened(self):
        bomb = self.path("bomb.midnam")
        cases = [
            ("testmaker alpha", f"'testmaker alpha' matches 3 instruments: {MAKER} Alpha-100, {MAKER} Alpha-100 Pro, "
                      f"{MAKER} Alpha-100VL; name one"),
            ("gamma-7", f"'gamma-7' matches 2 instruments: {MAKER} Gamma 7 ({self.path('gamma.midnam')}), "
                        f"{MAKER} Gamma 7 ({self.path('gamma_again.midnam')}); name one"),
            ("beta", "'beta' matches 2 instruments: Beta One, Beta Two; name one"),
            ("nonesuch-9000", "no installed instrument matches 'nonesuch-9000'; 'tonestep --instruments' lists them"),
            ("\x1b[2J", "no installed instrument matches '?[2J'; 'tonestep --instruments' lists them"),
        ]
        for argument, line in cases:
            with self.subTest(argument=argument):
                before = len(self.monitor.messages())
                finished = self.run_tonestep(["-i", argument])
                self.assertEqual((finished.returncode, finished.stdout, finished.stderr.decode()),
                                 (2, b"", f"tonestep: {line}\n"))
                self.assert_nothing_opened(before)
        # Files that cannot be read: the file as given, and what is wrong, in one line.
        for argument in [self.path("broken.midnam"), bomb, self.path("nothere.midnam"), "nothere.ins",
                         f"{self.path('beta.ins')}:Beta Three", self.folder + "/", self.path("alpha.midnam") + "x/"]:
            with self.subTest(argument=argument):
                before = len(self.monitor.messages())
                finished = self.run_tonestep(["-i", argument])
                shown = argument.split(".ins:")[0] + ".ins" if ".ins:" in argument else argument
                self.assertEqual((finished.returncode, finished.stdout), (2, b""))
                error = finished.stderr.decode()
                self.assertTrue(error.startswith(f"tonestep: {shown}: "), error)
                self.assertEqual(error.count("\n"), 1, error)
                self.assertTrue(error.endswith("\n"), error)
                self.assert_nothing_opened(before)

    def test_a_soundfont_given_in_place_of_a_document_is_told_to_be_given_with_s(self):
        soundfont = os.path.join(self.home, "piano.sf2")
        make_soundfont(soundfont, [("Sine Piano", 0, 0, 0)])
        with open(soundfont, "rb") as f:
            soundfont_bytes = f.read()
        # Larger than any document is read: told by its first bytes alone.
        large = os.path.join(self.home, "large.sf2")
        with open(large, "wb") as f:
            f.write(soundfont_bytes)
            f.truncate(17 * 1024 * 1024)
        renamed = {}
        for name in ("piano.midnam", "piano.ins"):
            renamed[name] = os.path.join(self.home, name)
            with open(renamed[name], "wb") as f:
                f.write(soundfont_bytes)
        cases = [
            # what -i is given, the file the line names
            (soundfont, soundfont),
            (large, large),
            (renamed["piano.midnam"], renamed["piano.midnam"]),
            (renamed["piano.ins"], renamed["piano.ins"]),
            (renamed["piano.ins"] + ":Piano", renamed["piano.ins"]),
        ]
        for argument, named in cases:
            with self.subTest(argument=argument):
                before = len(self.monitor.messages())
                finished = self.run_tonestep(["-i", argument])
                self.assertEqual((finished.returncode, finished.stdout, finished.stderr.decode()),
                                 (2, b"", f"tonestep: {named}: is a SoundFont, not an instrument document; give it "
                                          "with -s\n"))
                self.assert_nothing_opened(before)

    def test_cache_that_cannot_be_written_or_is_damaged_changes_nothing(self):
        expected = self.run_tonestep(["--instruments"]).stdout
        blocked = os.path.join(self.home, "not-a-folder")
        with open(blocked, "w") as f:
            f.write("a file where the cache folder would be")
        damaged = os.path.join(self.home, "damaged-cache")
        os.makedirs(os.path.join(damaged, "tonestep"))
        with open(os.path.join(damaged, "tonestep", "instruments.index"), "wb") as f:
            f.write(b"tonestep instrument index 1\ndocument\t" + self.path("alpha.midnam").encode() +
                    b"\t1\t1\tread\nmodel\tEvil\t\x1b]0;x\x07\n")
        for cache in (blocked, damaged, "relative/cache"):
            with self.subTest(cache=cache):
                env = dict(self.env, XDG_CACHE_HOME=cache)
                finished = subprocess.run([BINARY, "--instruments"], capture_output=True, env=env, timeout=TIMEOUT,
                                          cwd=self.home)
                self.assertEqual((finished.returncode, finished.stdout, finished.stderr), (0, expected, b""))


if __name__ == "__main__":
    unittest.main()
