"""The real binary listing the tones a walk would reach (--tones) and walking only those whose
names hold some words (--only), with a private JACK server and MIDI recorders as the devices:
each listed line, played back after the run's own options, selects that tone at a recorder, and
nothing is sent while the tones are listed.

The tones a document names are read here again with Python's XML reader, and a SoundFont's
presets from its headers, so that the program's readers are checked against others."""

import os
import re
import shlex
import subprocess
import sys
import unittest

from harness import BINARY, RESET, TIMEOUT, JackServer, MidiMonitor, no_server_env, run_piped
from instrument_walk_test import document_tones, installed, own_instruments
from soundfont import preset_names

FLUID_R3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
GS_RESET = bytes.fromhex("f0 41 10 42 12 40 00 7f 00 41 f7")
PERCUSSION_BANK = 128
# The families of eight programs each of the General MIDI sound set.
GENERAL_MIDI_FAMILIES = ["Piano", "Chromatic Percussion", "Organ", "Guitar", "Bass", "Strings", "Ensemble", "Brass",
                         "Reed", "Pipe", "Synth Lead", "Synth Pad", "Synth Effects", "Ethnic", "Percussive",
                         "Sound Effects"]
NO_DEVICE_TONES = ("tonestep: --tones needs to know the device's tones: name its instrument with -i (see "
                   "'tonestep --instruments'), or play the built-in synthesizer\n")

# The own document's tones on channel 1, as --tones lists them.
OWN_LINES = ["-b 81 -f 0\tBright Piano", "-b 81 -f 4\tGlass Pad", "-b 87:3 -f 5\tWarm Strings",
             "-b 81:2 -f 126\tAir Choir"]


def options_of(msb, lsb, program, channel=None):
    """The options a line gives a tone: its Bank Select, its program, and its channel (counted
    from 1) where that is not the first."""
    bank = ""
    if msb is not None or lsb is not None:
        bank = "-b " + ("-" if msb is None else str(msb)) + ("" if lsb is None else f":{lsb}") + " "
    return f"{bank}-f {program}" + ("" if channel in (None, 1) else f" -c {channel}")


def document_lines(tones):
    return [f"{options_of(msb, lsb, program)}\t{name}" for msb, lsb, program, name in tones]


def soundfont_lines(path, style="gs"):
    """A SoundFont's presets as a walk of the built-in synthesizer reaches them in a mode's style:
    the melodic ones by bank and program, then the drum kits on channel 10."""
    presets = preset_names(path)
    melodic = sorted((bank, program) for bank, program in presets if bank < PERCUSSION_BANK)
    if style == "gm":
        melodic = [(bank, program) for bank, program in melodic if bank == 0]
    lines = []
    for bank, program in melodic:
        selects = {"gs": (bank, None), "xg": (0, bank), "gm": (None, None)}[style]
        lines.append(f"{options_of(*selects, program)}\t{presets[(bank, program)]}")
    drums = sorted(program for bank, program in presets if bank == PERCUSSION_BANK)
    return lines + [f"{options_of(None, None, program, 10)}\t{presets[(PERCUSSION_BANK, program)]}"
                    for program in drums]


def word_starts(name):
    """The lower-case rest of a name's letters and digits from each place a word of it begins:
    after a character that is neither, where a small letter meets a capital, where letters meet
    digits."""
    letters, starts, before = "", [], None
    for c in name:
        kind = "digit" if c.isdigit() else "small" if c.islower() else "capital" if c.isupper() else None
        if kind is not None and c.isascii():
            if before is None or (before == "small" and kind == "capital") or ((before == "digit") != (kind == "digit")):
                starts.append(len(letters))
            letters += c.lower()
        before = kind if c.isascii() else None
    return [letters[start:] for start in starts]


def holds(name, typed):
    rests = word_starts(name)
    return all(any(rest.startswith(word) for rest in rests) for word in re.findall(r"[a-z0-9]+", typed.lower()))


def expected_turns(line, channel_of_run=1):
    """What a run given the line's options sends for one key and its release, then the reset."""
    words = shlex.split(line.split("\t")[0])
    options = dict(zip(words[::2], words[1::2]))
    channel = int(options.get("-c", channel_of_run)) - 1
    messages = []
    if "-b" in options:
        msb, _, lsb = options["-b"].partition(":")
        if msb != "-":
            messages.append(bytes([0xB0 | channel, 0, int(msb)]))
        if lsb:
            messages.append(bytes([0xB0 | channel, 32, int(lsb)]))
    messages.append(bytes([0xC0 | channel, int(options["-f"])]))
    return messages + [bytes([0x90 | channel, 0x45, 0x64]), bytes([0x90 | channel, 0x45, 0])] + RESET


def spread(lines, most=12):
    """Some lines from all over a listing, its first and last among them."""
    step = max(1, len(lines) // most)
    return sorted(set(lines[::step] + lines[-1:]), key=lines.index)


class ListedTones(unittest.TestCase):
    def setUp(self):
        self.server = JackServer("tone-listing")
        self.addCleanup(self.server.stop)
        self.env, self.drums = own_instruments(self, self.server)

    def recorder(self, name):
        recorder = MidiMonitor(self.server, name)
        self.addCleanup(recorder.stop)
        return recorder

    def listed(self, arguments, env=None, status=0, errors=""):
        """The lines --tones prints; standard error as expected."""
        finished = run_piped(b"", env or self.env, arguments=[*arguments, "--tones"])
        self.assertEqual((finished.returncode, finished.stderr.decode()), (status, errors))
        return finished.stdout.decode().splitlines()

    def assert_played_back(self, recorder, lines, run_options):
        """Each line, given after the run's own options, selects its tone at the recorder."""
        for line in lines:
            with self.subTest(line=line):
                before = len(recorder.messages())
                finished = run_piped(b"abq", self.env, arguments=["-d", recorder.port, *run_options,
                                                                  *shlex.split(line.split("\t")[0])])
                self.assertEqual(finished.returncode, 0, finished.stderr)
                expected = expected_turns(line)
                received = recorder.wait_for(before + len(expected))[before:]
                self.assertEqual([m.hex(" ") for m in received], [m.hex(" ") for m in expected])

    def test_the_tones_of_an_sc_88_pro_and_a_jv_1080_are_their_documents_and_each_line_plays_its_tone(self):
        recorder = self.recorder("usb-midi-cable")
        for file_name, name in (("Roland_SC_88_Pro.midnam", "sc-88pro"), ("Roland_JV_1080.midnam", "jv-1080")):
            document = installed(file_name)
            if document is None:
                self.skipTest("ardour-data's MIDNAM documents are not installed")
            with self.subTest(instrument=name):
                expected = document_lines(document_tones(document, 1))
                # Listed with the device and a mode given: neither is opened nor sent anything.
                before = recorder.messages()
                lines = self.listed(["-i", name, "-d", recorder.port, "-m", "gs"])
                self.assertEqual(lines, expected)
                self.assertEqual(recorder.messages(), before)
                self.assert_played_back(recorder, spread(lines), ["-i", name])

    def test_a_walk_from_a_bank_and_program_is_listed_from_where_it_starts_round_to_the_tone_before(self):
        document = installed("Roland_SC_88_Pro.midnam")
        if document is None:
            self.skipTest("ardour-data's MIDNAM documents are not installed")
        expected = document_lines(document_tones(document, 1))
        start = next(i for i, line in enumerate(expected) if line.startswith("-b 8:3 -f ") and
                     int(line.split()[3]) >= 5)
        self.assertEqual(self.listed(["-i", "sc-88pro", "-b", "8:3", "-f", "5"]), expected[start:] + expected[:start])

    def test_the_soundfonts_presets_in_each_modes_style_with_no_audio_output_to_open(self):
        if not os.path.exists(FLUID_R3):
            self.skipTest("fluid-soundfont-gm is not installed")
        env = no_server_env()
        everything = soundfont_lines(FLUID_R3)
        cases = [
            # the options, the lines
            ([], everything),
            (["-m", "xg"], soundfont_lines(FLUID_R3, "xg")),
            (["-m", "gm"], soundfont_lines(FLUID_R3, "gm")),
            # Given a channel: the drum kits alone on 10, the melodic presets alone elsewhere.
            (["-c", "10"], [line for line in everything if " -c 10\t" in line]),
            (["-c", "2"], [line.replace("\t", " -c 2\t") for line in everything if " -c 10\t" not in line]),
        ]
        for options, expected in cases:
            with self.subTest(options=options):
                self.assertEqual(self.listed(["-s", FLUID_R3, *options], env=env), expected)
        # A walk with no audio output to play through does not start.
        walked = run_piped(b"abq", env, arguments=["-s", FLUID_R3, "-a"])
        self.assertEqual(walked.returncode, 1)
        recorder = self.recorder("sound-module")
        self.assert_played_back(recorder, spread(everything), [])

    def test_a_device_named_after_a_model_lists_its_documents_tones_without_being_opened(self):
        recorder = self.recorder("TW-99 Module")
        self.assertEqual(self.listed([]), OWN_LINES)
        self.assertEqual(self.listed(["-d", "TW-99", "-c", "10"]), ["-f 0 -c 10\tStudio Kit"])
        self.assertEqual(recorder.messages(), [])
        self.assert_played_back(recorder, OWN_LINES, [])

    def test_a_cakewalk_instrument_of_drum_kits_lists_them_on_channel_10(self):
        lines = self.listed(["-i", f"{self.drums}:Test Drums"])
        self.assertEqual(lines, ["-b 0 -f 0 -c 10\tStudio Kit", "-b 0 -f 8 -c 10\tRoom Kit"])
        self.assert_played_back(self.recorder("drum-module"), lines, ["-i", f"{self.drums}:Test Drums"])

    def test_no_tones_to_list_is_one_line_and_status_2(self):
        if installed("Roland_MT_32.midnam") is None:
            self.skipTest("ardour-data's MIDNAM documents are not installed")
        recorder = self.recorder("plain-cable")
        cases = [
            # the options, the line
            (["-d", "plain-cable"], NO_DEVICE_TONES),
            (["-i", "mt-32"], "tonestep: Roland MT-32 names no tones on channel 1; it names tones on channels "
                              "2-10; choose one with -c\n"),
            (["-i", f"{self.drums}:Test Drums", "-c", "1"],
             "tonestep: Test Drums names no tones on channel 1; it names tones on channel 10; choose one with -c\n"),
        ]
        for options, line in cases:
            with self.subTest(options=options):
                self.assertEqual(self.listed(options, status=2, errors=line), [])
        self.assertEqual(recorder.messages(), [])

    def test_a_reader_that_goes_away_ends_the_listing_quietly_with_status_1(self):
        finished = run_piped(b"", self.env, arguments=["-i", "TW-99", "--tones"])
        self.assertEqual(finished.returncode, 0)
        reader, writer = os.pipe()
        os.close(reader)
        try:
            ended = subprocess.run([BINARY, "-i", "TW-99", "--tones"], stdin=subprocess.DEVNULL, stdout=writer,
                                   stderr=subprocess.PIPE, env=self.env, timeout=TIMEOUT)
        finally:
            os.close(writer)
        self.assertEqual((ended.returncode, ended.stderr), (1, b""))


class OnlyTheTonesNamed(unittest.TestCase):
    setUp = ListedTones.setUp
    recorder = ListedTones.recorder
    listed = ListedTones.listed

    def test_words_choose_the_tones_whose_names_hold_every_one_in_any_order(self):
        cases = [
            # the words, the lines of the own document listed
            ("pad", ["-b 81 -f 4\tGlass Pad"]),
            ("PAD", ["-b 81 -f 4\tGlass Pad"]),
            ("pad glass", ["-b 81 -f 4\tGlass Pad"]),
            ("gl.-pa", ["-b 81 -f 4\tGlass Pad"]),
            ("a", ["-b 81:2 -f 126\tAir Choir"]),
            ("air  choir", ["-b 81:2 -f 126\tAir Choir"]),
            ("airchoir", ["-b 81:2 -f 126\tAir Choir"]),
            ("b", ["-b 81 -f 0\tBright Piano"]),
            ("s", ["-b 87:3 -f 5\tWarm Strings"]),
            ("i", []),  # inside a word, not at its beginning
            ("warm pad", []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                if expected:
                    self.assertEqual(self.listed(["-i", "TW-99", "--only", words]), expected)
                else:
                    line = f"tonestep: no tone's name holds '{words}'; give fewer words, or shorter beginnings of words\n"
                    self.assertEqual(self.listed(["-i", "TW-99", "--only", words], status=2, errors=line), [])

    def test_the_tones_of_an_sc_88_pro_and_a_jv_1080_that_hold_the_words_are_those_of_their_documents(self):
        for file_name, name, words in (("Roland_SC_88_Pro.midnam", "sc-88pro", ("str", "Str. SLOW", "piano 2", "12-str")),
                                       ("Roland_JV_1080.midnam", "jv-1080", ("str ens", "choir", "ens str"))):
            document = installed(file_name)
            if document is None:
                self.skipTest("ardour-data's MIDNAM documents are not installed")
            lines = document_lines(document_tones(document, 1))
            for typed in words:
                with self.subTest(instrument=name, words=typed):
                    expected = [line for line in lines if holds(line.split("\t")[1], typed)]
                    self.assertGreater(len(expected), 1)
                    self.assertEqual(self.listed(["-i", name, "--only", typed]), expected)

    def test_a_general_midi_family_finds_the_soundfonts_first_bank_programs_of_that_family(self):
        if not os.path.exists(FLUID_R3):
            self.skipTest("fluid-soundfont-gm is not installed")
        lines = soundfont_lines(FLUID_R3)

        def text_of(line):
            """The name, and of a program of bank 0 its family's name too."""
            options, name = line.split("\t")
            words = options.split()
            program = int(words[words.index("-f") + 1])
            return f"{name} {GENERAL_MIDI_FAMILIES[program // 8]}" if options.startswith("-b 0 -f") else name
        families = [
            # the words, the programs of bank 0 of the family
            ("reed", range(64, 72)), ("Sound Effects", range(120, 128)), ("chrom perc", range(8, 16)),
            ("synth pad", range(88, 96)),
        ]
        for words, programs in families:
            with self.subTest(words=words):
                family = [f"-b 0 -f {program}\t" for program in programs]
                expected = [line for line in lines if holds(text_of(line), words)]
                self.assertEqual(self.listed(["-s", FLUID_R3, "--only", words], env=no_server_env()), expected)
                self.assertTrue(all(any(line.startswith(start) for line in expected) for start in family))

    def test_a_general_midi_family_finds_a_documents_tone_only_when_it_bears_its_general_midi_name(self):
        # vmpk's file: its General MIDI instrument's names are General MIDI's own.
        gmgsxg = "/usr/share/vmpk/gmgsxg.ins"
        if not os.path.exists(gmgsxg):
            self.skipTest("vmpk is not installed")
        saxophones = ["Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax"]
        lines = self.listed(["-i", f"{gmgsxg}:General MIDI", "--only", "reed sax"])
        self.assertEqual([line.split("\t")[1] for line in lines], saxophones)
        # The family of a document's program 0 is no name for a tone called otherwise.
        self.assertEqual(self.listed(["-i", "TW-99", "--only", "piano bright"]), ["-b 81 -f 0\tBright Piano"])
        self.listed(["-i", "TW-99", "--only", "chromatic"], status=2,
                    errors="tonestep: no tone's name holds 'chromatic'; give fewer words, or shorter beginnings of "
                           "words\n")

    def test_a_walk_goes_through_the_tones_named_and_round_again(self):
        recorder = self.recorder("sound-module")
        finished = run_piped(b"ab" * 3 + b"q", self.env,
                             arguments=["-d", recorder.port, "-i", "TW-99", "-a", "-N", "--only", "p"])
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        self.assertEqual(finished.stdout.decode().splitlines(),
                         ["push any key,quit->q ", "tone no 0 bank 81 Bright Piano", "tone no 4 bank 81 Glass Pad",
                          "tone no 0 bank 81 Bright Piano"])
        expected = [message for program in (0, 4, 0)
                    for message in [bytes([0xB0, 0, 81]), bytes([0xC0, program]), bytes([0x90, 0x45, 0x64]),
                                    bytes([0x90, 0x45, 0])]] + RESET
        self.assertEqual([m.hex(" ") for m in recorder.wait_for(len(expected))],
                         [m.hex(" ") for m in expected])

    def test_a_port_named_after_a_model_walks_the_tones_named_as_a_walk_without_words_would(self):
        # The device is looked for before the walk is known, and opened after: as without --only.
        recorder = self.recorder("TW-99 Module")
        for arguments in ([], ["-d", "TW-99"]):
            with self.subTest(arguments=arguments):
                before = len(recorder.messages())
                finished = run_piped(b"ab" * 2 + b"q", self.env, arguments=[*arguments, "-a", "-N", "--only", "s"])
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                self.assertEqual(finished.stdout.decode().splitlines(),
                                 ["push any key,quit->q "] + ["tone no 5 bank 87:3 Warm Strings"] * 2)
                expected = [bytes([0xB0, 0, 87]), bytes([0xB0, 32, 3]), bytes([0xC0, 5]), bytes([0x90, 0x45, 0x64]),
                            bytes([0x90, 0x45, 0])] * 2 + RESET
                received = recorder.wait_for(before + len(expected))[before:]
                self.assertEqual([m.hex(" ") for m in received], [m.hex(" ") for m in expected])

    def test_a_walk_that_keeps_no_tone_ends_in_one_line_before_the_device_is_opened(self):
        # A port named after the model: its document is found by the port's name, as the walk finds it.
        recorder = self.recorder("TW-99 Module")
        for arguments in (["-i", "TW-99"], []):
            with self.subTest(arguments=arguments):
                finished = run_piped(b"abq", self.env,
                                     arguments=["-d", recorder.port, *arguments, "-a", "-m", "gs", "--only", "zq"])
                self.assertEqual((finished.returncode, finished.stdout), (2, b""))
                self.assertEqual(finished.stderr.decode(),
                                 "tonestep: no tone's name holds 'zq'; give fewer words, or shorter beginnings of "
                                 "words\n")
        # Not even the mode's message was sent.
        self.assertEqual(recorder.messages(), [])

    def test_words_beyond_the_bounds_or_of_no_text_are_told_as_text_in_a_line_each(self):
        cases = [
            # the words, the status, the lines on standard error
            ("\x1b]0;x\x07pad", 2, ["tonestep: no tone's name holds '?]0;x?pad'; give fewer words, or shorter "
                                    "beginnings of words"]),
            ("pa\x1bd", 2, ["tonestep: no tone's name holds 'pa?d'; give fewer words, or shorter beginnings of "
                            "words"]),
            ("glass\x1bpad", 0, []),
            ("p" * 10000, 2, ["tonestep: --only: only the first 16 words are looked for, each of its first 64 bytes",
                              "tonestep: no tone's name holds '" + "p" * 80 + "...'; give fewer words, or shorter "
                              "beginnings of words"]),
            ("pad " * 2500, 0, ["tonestep: --only: only the first 16 words are looked for, each of its first 64 "
                                "bytes"]),
            ("\xff\xfe", 2, ["tonestep: --only '??': give words of the names of the tones to walk. Try "
                             "'tonestep --help'."]),
            ("Gla\xffss", 2, ["tonestep: no tone's name holds 'Gla?ss'; give fewer words, or shorter beginnings "
                              "of words"]),
            (" .,;- ", 2, ["tonestep: --only ' .,;- ': give words of the names of the tones to walk. Try "
                           "'tonestep --help'."]),
        ]
        for words, status, errors in cases:
            with self.subTest(words=words[:20]):
                argument = os.fsencode(words) if "\xff" not in words else words.encode("latin-1")
                finished = run_piped(b"", self.env, arguments=[b"-i", b"TW-99", b"--tones", b"--only", argument])
                self.assertEqual(finished.returncode, status)
                self.assertEqual(finished.stderr.decode().splitlines(), errors)
                self.assertEqual(finished.stdout.decode().splitlines(),
                                 ["-b 81 -f 4\tGlass Pad"] if status == 0 else [])

    def test_only_without_a_walk_is_refused(self):
        finished = run_piped(b"abq", self.env, arguments=["-i", "TW-99", "--only", "pad"])
        self.assertEqual((finished.returncode, finished.stdout), (2, b""))
        self.assertEqual(finished.stderr.decode(), "tonestep: --only chooses among the tones of a walk; give it with "
                                                   "-a or --tones. Try 'tonestep --help'.\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
