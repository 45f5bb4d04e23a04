"""The options that concern the built-in synthesizer, on the real binary playing through a real
JACK server: the SoundFont's own preset names, a bank and the drum kits of channel 10 sounding
at the pitch the SoundFont gives them, a SoundFont of the test's own, and ones that cannot be
used, which are refused before anything sounds."""

import os
import socket
import subprocess
import sys
import tempfile
import unittest

from harness import (BINARY, TIMEOUT, AudioRecorder, JackServer, PipedTonestep, no_server_env, read_to_end, record_for,
                     run_piped)
from soundfont import make_soundfont, preset_names
from synth_audio_test import installed_soundfont, unshare_command

PROMPT = b"push any key,quit->q \n"
SOUNDING_SECONDS = 0.8

# The test's SoundFont: each preset plays a 440 Hz sine at note 69, shifted by whole semitones,
# so that the pitch heard tells which preset sounded.
TEST_PRESETS = [("Fifth Above", 0, 0, 7), ("Bank Eight Sine", 8, 0, 0), ("Octave Below Kit", 128, 0, -12)]


# What the first lines of an instrument document look like: Ardour's MIDNAM documents, and a
# Cakewalk file with its maker's comment ahead of its first section.
MIDNAM_DOCUMENT = (b'\xef\xbb\xbf<?xml version="1.0" encoding="UTF-8"?>\n'
                   b'<!DOCTYPE MIDINameDocument PUBLIC "-//MIDI Manufacturers Association//DTD MIDINameDocument 1.0//EN"'
                   b' "http://www.midi.org/dtds/MIDINameDocument10.dtd">\n'
                   b"<MIDINameDocument>\n  <Author/>\n  <MasterDeviceNames>\n    <Manufacturer>Testmaker</Manufacturer>\n"
                   b"    <Model>Module</Model>\n  </MasterDeviceNames>\n</MIDINameDocument>\n")
CAKEWALK_FILE = (b"; " + b"-" * 70 + b"\r\n; Module instruments\r\n\r\n.Patch Names\r\n\r\n[Module]\r\n0=Piano\r\n"
                 b".Instrument Definitions\r\n\r\n[Module]\r\nPatch[*]=Module\r\n")
INSTRUMENT_DOCUMENT = "%s is an instrument document, not a SoundFont; give it with -i"


def semitones_above_440(semitones):
    return 440.0 * 2 ** (semitones / 12)


class SynthesizerOptions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory(prefix="tonestep-soundfonts-")
        cls.test_soundfont = os.path.join(cls.directory.name, "test.sf2")
        make_soundfont(cls.test_soundfont, TEST_PRESETS)

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def start_server(self):
        server = JackServer("synth-options", rate=44100)
        self.addCleanup(server.stop)
        return server

    def test_names_are_the_preset_names_of_the_soundfont_in_use(self):
        server = self.start_server()
        installed = installed_soundfont()
        self.assertIsNotNone(installed, "no General MIDI SoundFont installed")
        installed_names = preset_names(installed)
        test_names = preset_names(self.test_soundfont)
        cases = [
            # arguments, the names of the SoundFont, bank, first program
            (["-N"], installed_names, 0, 0),
            (["--names", "-f", "126"], installed_names, 0, 126),
            (["-N", "-b", "8"], installed_names, 8, 0),
            (["-N", "-c", "10", "-b", "8"], installed_names, 128, 0),  # the drum channel keeps to its kits
            (["-N", "-s", self.test_soundfont], test_names, 0, 0),
            (["-N", "-s", self.test_soundfont, "-b", "8"], test_names, 8, 0),
            (["-N", "-s", self.test_soundfont, "-c", "10"], test_names, 128, 0),
        ]
        for arguments, names, bank, first in cases:
            with self.subTest(arguments=arguments):
                finished = run_piped(b"abcdq", server.env, arguments=arguments)
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                expected = [f"tone no {program} {names.get((bank, program), '(empty)')}\n".encode()
                            for program in (first, (first + 1) % 128)]
                self.assertEqual(finished.stdout, PROMPT + b"".join(expected))

    def test_all_walks_every_preset_of_the_soundfont_and_comes_round_to_the_first(self):
        server = self.start_server()
        installed = installed_soundfont()
        self.assertIsNotNone(installed, "no General MIDI SoundFont installed")
        for soundfont, arguments in [(installed, []), (self.test_soundfont, ["-s", self.test_soundfont])]:
            with self.subTest(soundfont=os.path.basename(soundfont)):
                presets = preset_names(soundfont)
                # The melodic presets bank by bank, then the drum kits, which sound on channel 10 only.
                melodic = sorted((bank, program) for bank, program in presets if bank < 128)
                kits = sorted(program for bank, program in presets if bank == 128)
                lines = [f"tone no {program} bank {bank} {presets[(bank, program)]}\n" for bank, program in melodic]
                lines += [f"tone no {program} channel 10 {presets[(128, program)]}\n" for program in kits]
                finished = run_piped(b"ab" * (len(lines) + 1) + b"q", server.env, timeout=TIMEOUT * 4,
                                     arguments=["-a", "-N", *arguments])
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                self.assertEqual(finished.stdout.decode("latin-1"), PROMPT.decode() + "".join(lines + lines[:1]))

    def test_a_mode_sets_how_the_synthesizer_reads_bank_select_and_names_what_sounds(self):
        server = self.start_server()
        installed_names = preset_names(installed_soundfont())
        cases = [
            # arguments, the first tone line's name
            (["-m", "gs", "-b", "8", "-f", "4"], installed_names[(8, 4)]),  # a GS variation
            (["-m", "gm", "-b", "8", "-f", "4"], installed_names[(0, 4)]),  # General MIDI ignores Bank Select
            (["-m", "gm2", "-b", "8", "-f", "4"], installed_names[(0, 4)]),
            (["-m", "xg", "-b", "8", "-f", "4"], installed_names[(0, 4)]),
            (["-m", "xg", "-b", "0:8", "-f", "4"], installed_names[(8, 4)]),  # XG's bank is its LSB
            (["-m", "gs", "-c", "10", "-f", "25"], installed_names[(128, 25)]),
        ]
        for arguments, name in cases:
            with self.subTest(arguments=arguments):
                finished = run_piped(b"abq", server.env, arguments=["-N", *arguments])
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                first = int(arguments[-1])
                self.assertEqual(finished.stdout.decode("latin-1"), PROMPT.decode() + f"tone no {first} {name}\n")

    def test_a_mode_selects_the_bank_heard(self):
        cases = [
            # arguments, expected Hz: the test SoundFont's bank 8 plays 440 Hz, its bank 0 a fifth above
            (["-m", "gs", "-b", "8"], 440.0),
            (["-m", "gm", "-b", "8"], semitones_above_440(7)),
            (["-m", "xg", "-b", "0:8"], 440.0),
            (["-m", "xg", "-b", "8"], semitones_above_440(7)),
            (["-m", "gs", "-c", "10", "-b", "8"], semitones_above_440(-12)),
        ]
        for arguments, expected_hz in cases:
            with self.subTest(arguments=arguments):
                peak, fundamental = self.play_one_tone(["-s", self.test_soundfont] + arguments)
                self.assertGreater(peak, -40, "the tone is heard")
                self.assertAlmostEqual(fundamental, expected_hz, delta=expected_hz * 0.02)

    def test_preset_names_are_printed_as_text_never_as_terminal_commands(self):
        cases = [
            # the preset's name as the file holds it, the tone line's name
            (b"\x1b]0;PWNED\x07\x1b[2J", "?]0;PWNED??[2J"),  # the window's title, then a clear screen
            (b"\x1b[31mRed\x9b" b"0m", "?[31mRed?0m"),  # red, then a raw 8-bit CSI
            (b"\xc2\x9b" b"2J C1 CSI", "?2J C1 CSI"),  # CSI as a C1 control in UTF-8
            (b"Tab\tLine\nDel\x7f", "Tab?Line?Del?"),
            ("Caf\u00e9 \u65e5\u672c \U0001f3b9".encode(), "Caf\u00e9 \u65e5\u672c \U0001f3b9"),
        ]
        soundfont = os.path.join(self.directory.name, "hostile-names.sf2")
        make_soundfont(soundfont, [(name, 0, program, 0) for program, (name, _) in enumerate(cases)])
        server = self.start_server()
        finished = run_piped(b"ab" * len(cases) + b"q", server.env, arguments=["-N", "-s", soundfont])
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        self.assertEqual(finished.stdout.decode(), PROMPT.decode() + "".join(
            f"tone no {program} {shown}\n" for program, (_, shown) in enumerate(cases)))

    def test_a_bank_a_note_and_the_drum_kits_sound_at_the_pitch_the_soundfont_gives_them(self):
        cases = [
            # arguments, expected Hz
            ([], semitones_above_440(7)),
            (["-b", "8"], 440.0),
            (["-b", "8", "-n", "A5"], 880.0),
            (["-c", "10", "-b", "8"], semitones_above_440(-12)),
        ]
        for arguments, expected_hz in cases:
            with self.subTest(arguments=arguments):
                peak, fundamental = self.play_one_tone(["-s", self.test_soundfont] + arguments)
                self.assertGreater(peak, -40, "the tone is heard")
                self.assertAlmostEqual(fundamental, expected_hz, delta=expected_hz * 0.02)

    def test_a_walk_given_a_channel_goes_through_the_tones_that_sound_there(self):
        server = self.start_server()
        kit = "tone no 0 Octave Below Kit"
        melodic = ["tone no 0 bank 0 Fifth Above", "tone no 0 bank 8 Bank Eight Sine"]
        cases = [
            # arguments, the lines of a walk round and back to its first tone
            (["-c", "10"], [kit, kit]),  # the drum kits alone, which the percussion channel plays
            (["-c", "2"], melodic + melodic[:1]),
            ([], melodic + ["tone no 0 channel 10 Octave Below Kit"] + melodic[:1]),  # each where it sounds
        ]
        for arguments, lines in cases:
            with self.subTest(arguments=arguments):
                finished = run_piped(b"ab" * len(lines) + b"q", server.env,
                                     arguments=["-s", self.test_soundfont, "-a", "-N", *arguments])
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                self.assertEqual(finished.stdout.decode(), PROMPT.decode() + "".join(line + "\n" for line in lines))
        # What the line names is what is heard: the kit, an octave below 440 Hz.
        peak, fundamental = self.play_one_tone(["-s", self.test_soundfont, "-a", "-N", "-c", "10"],
                                               first_line=kit.encode() + b"\n")
        self.assertGreater(peak, -40, "the tone is heard")
        self.assertAlmostEqual(fundamental, semitones_above_440(-12), delta=semitones_above_440(-12) * 0.02)

    def play_one_tone(self, arguments, first_line=b"tone no 0 "):
        """Plays tone 0 for a while through a server of its own, its line beginning with first_line;
        its peak in dBFS and its pitch."""
        server = JackServer("synth-options", rate=44100)
        recorder = AudioRecorder(server)
        tonestep = None
        try:
            tonestep = PipedTonestep(self, [BINARY, *arguments], server.env)
            recorder.wait_for_tonestep_at_the_speakers()
            tonestep.press(b"a")
            line = tonestep.read_line()
            self.assertTrue(line.startswith(first_line), line)
            start = recorder.frames()
            record_for(recorder, SOUNDING_SECONDS)
            release = recorder.frames()
            tonestep.press(b"bq")
            self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
            self.assertEqual(read_to_end(tonestep.process.stderr), b"")
            [(peak, fundamental, _)] = recorder.measure(
                [(start + recorder.seconds(0.25), release - recorder.seconds(0.05))])
            return peak, fundamental
        finally:
            # Each case's program ends with its case, before its server does.
            if tonestep is not None:
                tonestep.close()
            recorder.stop()
            server.stop()

    def test_a_soundfont_that_cannot_be_used_is_refused_with_status_2_before_anything_opens(self):
        server = self.start_server()
        directory = self.directory.name
        unreadable = os.path.join(directory, "missing.sf2")
        # Files that are no files: opened to be read, a named pipe would wait for a writer for ever.
        named_pipe = os.path.join(directory, "pipe.sf2")
        os.mkfifo(named_pipe)
        socket_file = os.path.join(directory, "socket.sf2")
        listening = socket.socket(socket.AF_UNIX)
        self.addCleanup(listening.close)
        listening.bind(socket_file)
        cases = [
            # file, contents (None: none is made), what the line says
            (unreadable, None, "cannot read the SoundFont"),
            (directory, None, "cannot read the SoundFont"),
            (named_pipe, None, "cannot read the SoundFont %s: it is a named pipe, not a file;"),
            (socket_file, None, "cannot read the SoundFont"),
            ("/dev/zero", None, "cannot read the SoundFont %s: it is a device, not a file;"),
            (os.path.join(directory, "text.sf2"), b"not a SoundFont\n", "is no SoundFont"),
            (os.path.join(directory, "empty.sf2"), b"", "is no SoundFont"),
            # What a SoundFont starts with, and nothing of what should follow.
            (os.path.join(directory, "cut-short.sf2"), b"RIFF\x10\x00\x00\x00sfbkLIST", "is no SoundFont"),
            # Instrument documents, given with -s where -i was meant, whatever their names.
            (os.path.join(directory, "module.midnam"), MIDNAM_DOCUMENT, INSTRUMENT_DOCUMENT),
            (os.path.join(directory, "module.sf2"), MIDNAM_DOCUMENT, INSTRUMENT_DOCUMENT),
            (os.path.join(directory, "module.ins"), CAKEWALK_FILE, INSTRUMENT_DOCUMENT),
            (os.path.join(directory, "cakewalk.sf2"), CAKEWALK_FILE, INSTRUMENT_DOCUMENT),
            # Text with a section's name in it, but no line that opens one.
            (os.path.join(directory, "notes.sf2"), b"about the .Patch Names section\n", "is no SoundFont"),
        ]
        for path, contents, problem in cases:
            if contents is not None:
                with open(path, "wb") as f:
                    f.write(contents)
            for arguments in (["--soundfont", path], ["-l", "-s", path]):
                with self.subTest(arguments=arguments):
                    finished = run_piped(b"abq", server.env, arguments=arguments)
                    self.assertEqual((finished.returncode, finished.stdout), (2, b""))
                    errors = finished.stderr.decode()
                    self.assertEqual(len(errors.splitlines()), 1, errors)
                    self.assertIn(problem.replace("%s", path), errors)
                    self.assertIn(path, errors)
        self.assertFalse([port for port in server.ports() or [] if port.startswith("tonestep:")])

    def test_list_shows_the_soundfont_given_as_the_device_chosen(self):
        server = self.start_server()
        finished = run_piped(b"", server.env, arguments=["--list", "-s", self.test_soundfont])
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        self.assertEqual(finished.stdout.decode(),
                         f"0: built-in synthesizer [SoundFont {self.test_soundfont}, plays through JACK] (chosen)\n")

    def test_without_any_device_list_and_a_device_number_say_so_in_one_line(self):
        unshare = unshare_command()
        if unshare is None:
            self.skipTest("cannot make a mount namespace here to hide the installed SoundFonts")
        # No MIDI port, no JACK server, and no SoundFont for the built-in synthesizer.
        hide_soundfonts = 'mount -t tmpfs none /usr/share/sounds && exec "$0" "$@"'
        advice = "connect a MIDI instrument, or install fluid-soundfont-gm"
        for arguments, status, line in [
                (["--list"], 0, f"tonestep: no MIDI output device found; {advice}"),
                (["-d", "0"], 2, "tonestep: there is no device 0, nor any other; connect an instrument, or install "
                                 "fluid-soundfont-gm")]:
            with self.subTest(arguments=arguments):
                finished = subprocess.run(unshare + ["sh", "-c", hide_soundfonts, os.path.abspath(BINARY), *arguments],
                                          capture_output=True, env=no_server_env(), timeout=TIMEOUT)
                self.assertEqual((finished.returncode, finished.stdout, finished.stderr.decode()),
                                 (status, b"", line + "\n"))
                self.assertLessEqual(len(line), 105)

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
