"""No MIDI port anywhere: device 0 is the built-in synthesizer. The real binary plays through a
real JACK server, its sound is recorded and measured; and without a SoundFont or an audio
output, one line says what is missing and the run goes on."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import (BINARY, PROMPT, TIMEOUT, AudioRecorder, JackServer, PipedTonestep, no_server_env, read_to_end,
                     record_for, run_piped, wait_until)

TEST_NOTE_HZ = 440.0
NEAR_SILENCE_DBFS = -60.0
# Tones of clearly different instruments: piano, organ, violin.
MEASURED_TONES = (0, 19, 40)
SOUNDING_SECONDS = 0.8
AFTER_RELEASE_SECONDS = 1.3
# Some of the tones stepped through on the way ring on for seconds after their release, as
# bells and harps do: a measured tone waits until they have died away.
BEFORE_MEASURED_SECONDS = 1.5


def timbre_distance_db(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


class TonesAreHeard:
    """The test of what the built-in synthesizer plays, for a TestCase whose setUp gives a
    recorder of the audio output and calls start_tonestep."""

    def start_tonestep(self, command, env):
        self.tonestep = PipedTonestep(self, command, env)

    def press(self, key):
        self.tonestep.press(key)

    def start_tone(self, program):
        self.press(b"a")
        self.assertEqual(self.tonestep.read_line(), b"tone no %d \n" % program)

    def test_tones_sound_at_440_hz_each_with_its_own_timbre_and_fall_silent_after_release_and_q(self):
        self.recorder.wait_for_tonestep_at_the_speakers()

        sounding, silent = {}, []
        for program in range(max(MEASURED_TONES) + 1):
            if program in MEASURED_TONES:
                record_for(self.recorder, BEFORE_MEASURED_SECONDS)
            self.start_tone(program)
            if program not in MEASURED_TONES:
                self.press(b"a")
                continue
            start = self.recorder.frames()
            record_for(self.recorder, SOUNDING_SECONDS)
            self.press(b"a")
            release = self.recorder.frames()
            sounding[program] = (start + self.recorder.seconds(0.25), release - self.recorder.seconds(0.05))
            silent.append(release)
            record_for(self.recorder, AFTER_RELEASE_SECONDS)
        self.press(b"q")
        quit_at = self.recorder.frames()
        self.assertEqual(self.tonestep.process.wait(timeout=TIMEOUT), 0)
        silent.append(quit_at)
        record_for(self.recorder, AFTER_RELEASE_SECONDS)
        self.assertEqual(read_to_end(self.tonestep.process.stderr), b"")

        stretches = list(sounding.values()) + [
            (at + self.recorder.seconds(1.0), at + self.recorder.seconds(1.2)) for at in silent]
        measured = self.recorder.measure(stretches)
        profiles = {}
        for program, (peak, fundamental, profile) in zip(sounding, measured):
            with self.subTest(program=program):
                self.assertGreater(peak, -40, "the tone is heard")
                self.assertAlmostEqual(fundamental, TEST_NOTE_HZ, delta=TEST_NOTE_HZ * 0.02)
            profiles[program] = profile
        for first in MEASURED_TONES:
            for second in MEASURED_TONES:
                if first < second:
                    self.assertGreater(timbre_distance_db(profiles[first], profiles[second]), 5,
                                       f"programs {first} and {second} sound alike")
        for what, (peak, _, _) in zip(["release of %d" % p for p in MEASURED_TONES] + ["q"],
                                      measured[len(sounding):]):
            with self.subTest(one_second_after=what):
                self.assertLess(peak, NEAR_SILENCE_DBFS)


class BuiltInSynthesizerThroughJack(TonesAreHeard, unittest.TestCase):
    # Not the synthesizer's own rate: it must play at the server's, or every pitch is off.
    RATE = 44100

    def setUp(self):
        self.server = JackServer("synth-audio", rate=self.RATE)
        self.addCleanup(self.server.stop)
        self.recorder = AudioRecorder(self.server)
        self.addCleanup(self.recorder.stop)
        self.start_tonestep([BINARY], self.server.env)


class DebiansSf3SoundFontAlone(unittest.TestCase):
    """Debian's SF3 SoundFont, /usr/share/sounds/sf3/default-GM.sf3 (the sf3-soundfont-gm
    alternative, which libfluidsynth3 takes in place of timgm6mb-soundfont), on a machine that
    has no other: here the SF3 of musescore-general-soundfont-small."""

    SF3 = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3"
    ORGAN = 19  # a tone that holds its level while it sounds

    def setUp(self):
        unshare = unshare_command()
        if unshare is None:
            self.skipTest("cannot make a mount namespace here to show tonestep only the SF3 SoundFont")
        self.assertTrue(os.path.isfile(self.SF3), f"no {self.SF3}: install musescore-general-soundfont-small")
        # In a mount namespace of its own, tonestep sees in /usr/share/sounds only a directory of
        # the test's, where sf3/default-GM.sf3 is the SF3 file.
        sounds = tempfile.TemporaryDirectory(prefix="tonestep-sounds-")
        self.addCleanup(sounds.cleanup)
        os.mkdir(os.path.join(sounds.name, "sf3"))
        open(os.path.join(sounds.name, "sf3", "default-GM.sf3"), "w").close()
        show_only_the_sf3 = ('mount --bind "$1" "$2/sf3/default-GM.sf3" && mount --rbind "$2" /usr/share/sounds && '
                             'shift 2 && exec "$0" "$@"')
        self.command = unshare + ["sh", "-c", show_only_the_sf3, os.path.abspath(BINARY), self.SF3, sounds.name]
        self.server = JackServer("synth-sf3", rate=44100)
        self.addCleanup(self.server.stop)

    def test_list_shows_it_as_the_built_in_synthesizers_soundfont(self):
        listed = subprocess.run(self.command + ["--list"], capture_output=True, env=self.server.env, timeout=TIMEOUT)
        self.assertEqual((listed.returncode, listed.stderr), (0, b""))
        self.assertEqual(listed.stdout,
                         b"0: built-in synthesizer [SoundFont /usr/share/sounds/sf3/default-GM.sf3, plays through JACK] "
                         b"(default)\n")

    def test_its_tone_sounds_at_440_hz_and_falls_silent_after_release(self):
        recorder = AudioRecorder(self.server)
        self.addCleanup(recorder.stop)
        tonestep = PipedTonestep(self, self.command + ["-f", str(self.ORGAN)], self.server.env)
        recorder.wait_for_tonestep_at_the_speakers()
        tonestep.press(b"a")
        self.assertEqual(tonestep.read_line(), b"tone no %d \n" % self.ORGAN)
        # An SF3 file's samples are compressed: the note waits while the SoundFont's first tones
        # are decoded, which takes seconds on a busy machine.
        tenth = recorder.seconds(0.1)

        def sounding_since():
            end = recorder.frames()
            # A recording younger than a tenth of a second has no last tenth to measure yet.
            if end < tenth:
                return None
            [(peak, _, _)] = recorder.measure([(end - tenth, end)])
            return end if peak > -40 else None
        onset = wait_until(sounding_since, "the note to sound", interval=0.1)
        wait_until(lambda: recorder.frames() > onset + recorder.seconds(0.6), "the note to sound on")
        tonestep.press(b"b")
        release = recorder.frames()
        wait_until(lambda: recorder.frames() > release + recorder.seconds(1.2), "the release to ring out")
        tonestep.press(b"q")
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
        self.assertEqual(read_to_end(tonestep.process.stderr), b"")
        sounding = (onset, onset + recorder.seconds(0.5))
        after_release = (release + recorder.seconds(1.0), release + recorder.seconds(1.2))
        (peak, fundamental, _), (peak_after, _, _) = recorder.measure([sounding, after_release])
        self.assertGreater(peak, -40, "the tone is heard")
        self.assertAlmostEqual(fundamental, TEST_NOTE_HZ, delta=TEST_NOTE_HZ * 0.02)
        self.assertLess(peak_after, NEAR_SILENCE_DBFS)


def unshare_command():
    """A way to run a command in a mount namespace of its own, or None."""
    for command in (["unshare", "--mount"], ["unshare", "--mount", "--map-root-user"]):
        probe = subprocess.run(command + ["true"], capture_output=True, timeout=TIMEOUT)
        if probe.returncode == 0:
            return command
    return None


def installed_soundfont():
    for name in ("default-GM.sf2", "FluidR3_GM.sf2", "TimGM6mb.sf2"):
        path = os.path.join("/usr/share/sounds/sf2", name)
        if os.path.isfile(path):
            return path
    return None


class WhatIsMissingIsSaidInOneLine(unittest.TestCase):
    def run_with_soundfonts(self, soundfonts, keys=b"abq"):
        """tonestep, with a JACK server for its audio, seeing in /usr/share/sounds/sf2 only the
        given files (name: contents, or the path of a file to copy)."""
        unshare = unshare_command()
        if unshare is None:
            self.skipTest("cannot make a mount namespace here to put SoundFonts of the test's own in place")
        server = JackServer("synth-soundfonts")
        self.addCleanup(server.stop)
        staged = tempfile.TemporaryDirectory(prefix="tonestep-soundfonts-")
        self.addCleanup(staged.cleanup)
        for name, contents in soundfonts.items():
            if isinstance(contents, bytes):
                with open(os.path.join(staged.name, name), "wb") as f:
                    f.write(contents)
            else:
                shutil.copyfile(contents, os.path.join(staged.name, name))
        put_in_place = ('mount -t tmpfs none /usr/share/sounds && mkdir /usr/share/sounds/sf2 && '
                        'cp -a "$1"/. /usr/share/sounds/sf2/ && exec "$0"')
        return subprocess.run(unshare + ["sh", "-c", put_in_place, os.path.abspath(BINARY), staged.name],
                              input=keys, capture_output=True, env=server.env, timeout=TIMEOUT)

    def test_without_a_soundfont_the_run_goes_on_silently(self):
        finished = self.run_with_soundfonts({})
        self.assertEqual((finished.returncode, finished.stdout), (0, PROMPT + b"tone no 0 \n"))
        self.assertEqual(finished.stderr.decode(),
                         "tonestep: no MIDI output device found; connect a MIDI instrument, or install "
                         "fluid-soundfont-gm\n")

    def test_a_soundfont_that_cannot_be_loaded_is_passed_over_for_the_next_one(self):
        good = installed_soundfont()
        self.assertIsNotNone(good, "no General MIDI SoundFont installed")
        finished = self.run_with_soundfonts({"default-GM.sf2": b"RIFF\x10\x00\x00\x00sfbkLIST", "TimGM6mb.sf2": good})
        self.assertEqual((finished.returncode, finished.stdout, finished.stderr),
                         (0, PROMPT + b"tone no 0 \n", b""))

    def test_when_no_soundfont_can_be_loaded_one_line_says_so_and_the_run_goes_on_silently(self):
        finished = self.run_with_soundfonts({"default-GM.sf2": b"not a SoundFont", "TimGM6mb.sf2": b""},
                                            keys=b"abQcq")
        self.assertEqual((finished.returncode, finished.stdout), (0, PROMPT + b"tone no 0 \ntone no 1 \n"))
        self.assertRegex(finished.stderr.decode(),
                         r"^tonestep: cannot load the SoundFont /usr/share/sounds/sf2/default-GM.sf2; reinstall "
                         r"fluid-soundfont-gm\n$")

    def test_without_an_audio_output_the_run_goes_on_silently(self):
        finished = run_piped(b"abQcq", no_server_env())
        self.assertEqual((finished.returncode, finished.stdout), (0, PROMPT + b"tone no 0 \ntone no 1 \n"))
        self.assertEqual(finished.stderr.decode(),
                         "tonestep: no MIDI device and no audio output; connect an instrument or start PipeWire, "
                         "PulseAudio or JACK\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
