"""A chord (-n with several notes) on the real binary playing to a real JACK server: the messages
that reach the device, each tone's Program Change and then its notes in the order given,
released together; and its sound from the built-in synthesizer, every note of it heard, and no
other."""

import os
import subprocess
import sys
import tempfile
import unittest

from harness import (ANALYSER, BINARY, PROMPT, RESET, RIGHT, TIMEOUT, AudioRecorder, JackServer, MidiMonitor,
                     PipedTonestep, read_to_end, record_for, run_piped)
from soundfont import make_soundfont

BROWSE_PROMPT = b"push Space or Right for the next tone, ? for the keys, q to quit\n"

CHORDS = [
    # -n and the other options, the notes in the order they are sent, channel (from 0), velocity
    (["-n", "C4,E4,G4"], [60, 64, 67], 0, 100),
    (["-n", "G4,60,E4"], [67, 60, 64], 0, 100),  # as given, not sorted; names mixed with numbers
    (["-n", "C4,62,E4,F4,67,A4,71,C5"], [60, 62, 64, 65, 67, 69, 71, 72], 0, 100),  # eight, the most
    (["-n", "0,C#3,Bb2,127"], [0, 49, 46, 127], 0, 100),  # sharps, flats and both ends
    (["--note=C4,E4", "-c", "3", "-v", "90"], [60, 64], 2, 90),
    (["-n", "60"], [60], 0, 100),  # one note, as ever
]


def chord_on(program, notes, channel, velocity):
    return [bytes([0xC0 | channel, program])] + [bytes([0x90 | channel, note, velocity]) for note in notes]


def chord_off(notes, channel):
    return [bytes([0x90 | channel, note, 0]) for note in notes]


class ChordMessagesThroughJack(unittest.TestCase):
    def setUp(self):
        self.server = JackServer("chord-midi")
        self.addCleanup(self.server.stop)

    def run_case(self, arguments, keys, expected):
        """Runs tonestep with the keys, playing to a monitor of its own; its standard output,
        once the messages are the ones expected."""
        monitor = MidiMonitor(self.server)
        try:
            finished = run_piped(keys, self.server.env, arguments=arguments)
            self.assertEqual((finished.returncode, finished.stderr), (0, b""))
            self.assertEqual(monitor.wait_for(len(expected)), expected)
            self.assertEqual(monitor.dropped_messages(), "")
        finally:
            monitor.stop()
        return finished.stdout

    def test_each_tone_sends_its_program_then_the_notes_in_order_and_the_next_key_releases_them_all(self):
        for arguments, notes, channel, velocity in CHORDS:
            with self.subTest(arguments=arguments):
                expected = []
                for program in (0, 1):
                    expected += chord_on(program, notes, channel, velocity) + chord_off(notes, channel)
                stdout = self.run_case(arguments, b"abcdq", expected + RESET)
                self.assertEqual(stdout, PROMPT + b"tone no 0 \ntone no 1 \n")

    def test_a_chord_still_sounding_at_the_end_of_the_input_is_released_before_the_reset(self):
        arguments, notes, channel, velocity = CHORDS[0]
        self.run_case(arguments, b"a", chord_on(0, notes, channel, velocity) + chord_off(notes, channel) + RESET)

    def test_browsing_releases_the_chord_before_the_next_tone_and_at_a_dot_and_at_q(self):
        keys = [
            # key, whether it releases a sounding chord, the tone it then selects (None: none)
            (b" ", False, 0),
            (RIGHT, True, 1),
            (b"\r", True, 1),  # this tone again
            (b"x", False, None),  # ignored: the chord sounds on
            (b".", True, None),  # silence
            (b" ", False, 2),  # nothing sounds to be released
            (b"q", True, None),
        ]
        for arguments, notes, channel, velocity in CHORDS:
            with self.subTest(arguments=arguments):
                expected, lines = [], b""
                for _, releases, program in keys:
                    if releases:
                        expected += chord_off(notes, channel)
                    if program is not None:
                        expected += chord_on(program, notes, channel, velocity)
                        lines += b"tone no %d \n" % program
                stdout = self.run_case(["-k", *arguments], b"".join(key for key, _, _ in keys), expected + RESET)
                self.assertEqual(stdout, BROWSE_PROMPT + lines)


C4, E4, G4, A4 = 261.63, 329.63, 392.00, 440.00
HEARD_DBFS = -40
# A note that does not sound reads this far below the weakest that does: the filter that
# measures one pitch lets little of another a few semitones away through.
ABSENT_BELOW_DB = 40
SOUNDING_SECONDS = 0.8
AFTER_RELEASE_SECONDS = 1.3
NEAR_SILENCE_DBFS = -60.0


def levels_dbfs(recorder, stretch, frequencies):
    """The level of each frequency in a stretch of frames (first, end) of the recording."""
    output = subprocess.run([ANALYSER, recorder.file.name, str(recorder.rate), "--levels",
                             ",".join(str(frequency) for frequency in frequencies), *(str(f) for f in stretch)],
                            capture_output=True, text=True, check=True, timeout=TIMEOUT).stdout
    return dict(zip(frequencies, (float(level) for level in output.split())))


class ChordHeardFromTheBuiltInSynthesizer(unittest.TestCase):
    """The built-in synthesizer playing a SoundFont of a single sine, so that each note sounds as
    one pure pitch, through a JACK server, recorded by a client of the test's."""

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory(prefix="tonestep-chord-")
        cls.soundfont = os.path.join(cls.directory.name, "sine.sf2")
        make_soundfont(cls.soundfont, [("Sine", 0, 0, 0)])

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def play_tone_0(self, arguments, frequencies):
        """Plays tone 0 with the arguments, then releases it; the level of each frequency while
        it sounds, and the peak a second after its release."""
        server = JackServer("chord-sound", rate=44100)
        self.addCleanup(server.stop)
        recorder = AudioRecorder(server)
        self.addCleanup(recorder.stop)
        tonestep = PipedTonestep(self, [BINARY, "-s", self.soundfont, *arguments], server.env)
        recorder.wait_for_tonestep_at_the_speakers()
        tonestep.press(b"a")
        self.assertEqual(tonestep.read_line(), b"tone no 0 \n")
        start = recorder.frames()
        record_for(recorder, SOUNDING_SECONDS)
        release = recorder.frames()
        tonestep.press(b"b")
        record_for(recorder, AFTER_RELEASE_SECONDS)
        tonestep.press(b"q")
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
        self.assertEqual(read_to_end(tonestep.process.stderr), b"")
        levels = levels_dbfs(recorder, (start + recorder.seconds(0.25), release - recorder.seconds(0.05)),
                             frequencies)
        [(peak_after, _, _)] = recorder.measure(
            [(release + recorder.seconds(1.0), release + recorder.seconds(1.2))])
        return levels, peak_after

    def assert_heard_alone(self, levels, heard):
        weakest = min(levels[frequency] for frequency in heard)
        for frequency, level in levels.items():
            with self.subTest(hz=frequency):
                if frequency in heard:
                    self.assertGreater(level, HEARD_DBFS, f"{frequency} Hz is heard: {levels}")
                else:
                    self.assertLess(level, weakest - ABSENT_BELOW_DB, f"{frequency} Hz is not heard: {levels}")

    def test_each_note_of_the_chord_sounds_at_its_pitch_in_place_of_the_test_note_until_released(self):
        levels, peak_after = self.play_tone_0(["-n", "C4,E4,G4"], [C4, E4, G4, A4])
        self.assert_heard_alone(levels, [C4, E4, G4])
        # Equally loud: each a note of its own at the velocity, not one leaking into another.
        self.assertLess(max(levels[f] for f in (C4, E4, G4)) - min(levels[f] for f in (C4, E4, G4)), 6, levels)
        self.assertLess(peak_after, NEAR_SILENCE_DBFS, "every note of the chord is released")

    def test_a_single_note_sounds_without_the_others_of_the_chord(self):
        levels, peak_after = self.play_tone_0(["-n", "C4"], [C4, E4, G4])
        self.assert_heard_alone(levels, [C4])
        self.assertLess(peak_after, NEAR_SILENCE_DBFS)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
