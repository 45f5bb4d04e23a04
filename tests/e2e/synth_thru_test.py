"""A MIDI keyboard played through the built-in synthesizer (--thru) on a real JACK server: a client
of the test's own plays into tonestep's JACK MIDI input, and tonestep's sound is recorded. The
keyboard's chord is heard at its pitches on the tone being auditioned, whatever channel it plays
on; its release, and the pedal's, leave silence; notes held across a tone change sound on and are
released; the keyboard's Program Change and Bank Select choose no tone; a keyboard disconnected
mid-chord leaves nothing sounding, and says so; --thru connects a keyboard itself; and beside
PulseAudio on a machine with no ALSA sequencer, one line says no input can be made."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from desktop_audio import MonitorRecorder, PipeWireServer, PulseAudioServer
from desktop_audio_test import pipewire_jack_env
from harness import (ANALYSER, BINARY, JACK_POLL_INTERVAL, TIMEOUT, AudioRecorder, JackServer, PipedTonestep, Terminal,
                     end_process, read_line, read_to_end, record_for, run_jack_tool, wait_until)
from soundfont import make_soundfont

KEYBOARD_TOOL = os.environ.get("JACK_MIDI_KEYBOARD", "build/tests/jack_midi_keyboard")
OUR_INPUT = "tonestep:keyboard"
CONNECT_LINE = (b"tonestep: no MIDI keyboard found on JACK (no physical MIDI capture port); connect one with: "
                b"jack_connect KEYBOARD tonestep:keyboard\n")


def pitch(note, semitones=0):
    """The frequency of a note of the test SoundFont's sine, on a preset tuned that far up."""
    return 440.0 * 2 ** ((note + semitones - 69) / 12)


# Tone 0 plays the sine at its note; tone 1 a fifth higher, so that which tone a note sounds on is
# heard in its pitch.
FIFTH = 7
HEARD_DBFS = -40
# A pitch that does not sound reads this far below the weakest that does.
ABSENT_BELOW_DB = 40
NEAR_SILENCE_DBFS = -60.0
SOUNDING_SECONDS = 0.8
RING_OUT_SECONDS = 1.2


class Keyboard:
    """The test's MIDI keyboard: a JACK client whose port plays what play() is given; physical,
    a port as a keyboard's driver makes."""

    def __init__(self, server, name="keys", physical=False, prefix=()):
        self.port = f"{name}:out"
        self.process = subprocess.Popen([*prefix, KEYBOARD_TOOL, name, *(["--physical"] if physical else [])],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=server.env, start_new_session=True)
        try:
            if read_line(self.process.stdout) != b"# ready\n":
                raise AssertionError("the test's keyboard did not start")
        except BaseException:
            self.stop()
            raise

    def play(self, *events):
        """Plays each event (its bytes in hex) in a cycle of its own, once the one before has gone."""
        for event in events:
            self.process.stdin.write(event.encode() + b"\n")
            self.process.stdin.flush()
            answer = read_line(self.process.stdout)
            if not answer.startswith(b"sent "):
                raise AssertionError(f"the test's keyboard did not send {event}: {answer!r}")

    def stop(self):
        if self.process.stdin and not self.process.stdin.closed:
            self.process.stdin.close()
        end_process(self.process)
        self.process.stdout.close()


class KeyboardThroughTheBuiltInSynthesizer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory(prefix="tonestep-synth-thru-")
        cls.soundfont = os.path.join(cls.directory.name, "sines.sf2")
        make_soundfont(cls.soundfont, [("Sine", 0, 0, 0), ("Sine a fifth up", 0, 1, FIFTH)])

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def setUp(self):
        self.server = JackServer("synth-thru", rate=44100)
        self.addCleanup(self.server.stop)
        self.recorder = AudioRecorder(self.server)
        self.addCleanup(self.recorder.stop)
        self.keyboard = Keyboard(self.server)
        self.addCleanup(self.keyboard.stop)
        self.tonestep = PipedTonestep(self, [BINARY, "-s", self.soundfont, "--thru"], self.server.env)
        self.recorder.wait_for_tonestep_at_the_speakers()
        # With no keyboard of the machine's own, the input waits for one to be connected.
        wait_until(lambda: self.tonestep.read_errors() == CONNECT_LINE, "the line on connecting a keyboard")
        self.connect()

    def connect(self):
        connected = run_jack_tool(["jack_connect", self.keyboard.port, OUR_INPUT], self.server.env)
        self.assertIsNotNone(connected)
        wait_until(lambda: self.keyboard.port in self.server.connections(OUR_INPUT),
                   "the keyboard to be connected", interval=JACK_POLL_INTERVAL)

    def select_tone(self, keys, lines):
        """Presses the keys (each a tone's start, or the release of the tone sounding) and reads
        the lines they print."""
        self.tonestep.press(keys)
        for line in lines:
            self.assertEqual(self.tonestep.read_line(), line)

    def levels_while(self, seconds, frequencies):
        """The level of each frequency over the next seconds of sound, its first quarter second
        left out for the notes' attack."""
        start = self.recorder.frames()
        record_for(self.recorder, seconds)
        stretch = (start + self.recorder.seconds(0.25), self.recorder.frames() - self.recorder.seconds(0.05))
        output = subprocess.run([ANALYSER, self.recorder.file.name, str(self.recorder.rate), "--levels",
                                 ",".join(str(f) for f in frequencies), *(str(f) for f in stretch)],
                                capture_output=True, text=True, check=True, timeout=TIMEOUT).stdout
        return dict(zip(frequencies, (float(level) for level in output.split())))

    def peak_after_ring_out(self):
        """The peak of the sound once RING_OUT_SECONDS have passed: below NEAR_SILENCE_DBFS when
        nothing sounds on."""
        released = self.recorder.frames()
        record_for(self.recorder, RING_OUT_SECONDS + 0.2)
        [(peak, _, _)] = self.recorder.measure(
            [(released + self.recorder.seconds(RING_OUT_SECONDS), released + self.recorder.seconds(RING_OUT_SECONDS + 0.2))])
        return peak

    def assert_heard_alone(self, levels, heard):
        weakest = min(levels[frequency] for frequency in heard)
        for frequency, level in levels.items():
            with self.subTest(hz=round(frequency, 1)):
                if frequency in heard:
                    self.assertGreater(level, HEARD_DBFS, f"{frequency:.1f} Hz is heard: {levels}")
                else:
                    self.assertLess(level, weakest - ABSENT_BELOW_DB, f"{frequency:.1f} Hz is not heard: {levels}")

    def quit(self, errors=CONNECT_LINE):
        self.tonestep.press(b"q")
        self.assertEqual(self.tonestep.process.wait(timeout=TIMEOUT), 0)
        self.assertEqual(self.tonestep.errors + read_to_end(self.tonestep.process.stderr), errors)

    def test_a_chord_from_any_channel_sounds_on_the_tone_and_its_release_and_the_pedals_leave_silence(self):
        self.select_tone(b"abcd", [b"tone no 0 \n", b"tone no 1 \n"])  # tone 1 selected, nothing sounding
        chord = [60, 64, 67]
        # On the keyboard's channel 5, while the tone sounds on channel 1: heard on tone 1, a fifth up.
        self.keyboard.play(*(f"94 {note:02x} 64" for note in chord))
        on_the_tone = [pitch(note, FIFTH) for note in chord]
        elsewhere = [pitch(note) for note in chord[:2]] + [pitch(69, FIFTH)]
        self.assert_heard_alone(self.levels_while(SOUNDING_SECONDS, on_the_tone + elsewhere), on_the_tone)
        # Released by a note-off, a note-on of velocity 0, and a note-off with running status.
        self.keyboard.play("84 3c 40", "94 40 00", "84 43 00")
        self.assertLess(self.peak_after_ring_out(), NEAR_SILENCE_DBFS, "every note of the chord is released")

        # Held by the sustain pedal past their note-offs, until it is lifted.
        self.keyboard.play("b4 40 7f", "94 3c 64 40 64", "84 3c 00 40 00")
        self.assertGreater(self.levels_while(SOUNDING_SECONDS, [pitch(60, FIFTH)])[pitch(60, FIFTH)], HEARD_DBFS,
                           "the pedal holds the notes")
        self.keyboard.play("b4 40 00")
        self.assertLess(self.peak_after_ring_out(), NEAR_SILENCE_DBFS, "the pedal's release ends the notes")
        self.quit()

    def test_notes_held_across_a_tone_change_sound_on_and_the_keyboards_own_tone_changes_are_not_taken(self):
        self.select_tone(b"ab", [b"tone no 0 \n"])
        self.keyboard.play("90 3c 64")  # C4 on tone 0
        self.select_tone(b"c", [b"tone no 1 \n"])  # tone 1 sounds its A4, a fifth up
        self.keyboard.play("90 3e 64")  # D4 on tone 1: a fifth up is A4
        held, new, tone = pitch(60), pitch(62, FIFTH), pitch(69, FIFTH)
        self.assert_heard_alone(self.levels_while(SOUNDING_SECONDS, [held, new, tone, pitch(60, FIFTH), pitch(62)]),
                                [held, new, tone])
        self.select_tone(b"d", [])
        self.keyboard.play("80 3c 00", "80 3e 00")
        self.assertLess(self.peak_after_ring_out(), NEAR_SILENCE_DBFS, "the held note is released where it sounds")

        # A Bank Select and a Program Change to a program the SoundFont lacks, SysEx (a GM reset),
        # clock and active sensing: none of it reaches the synthesizer, which plays on tone 1.
        self.keyboard.play("b0 00 01", "b0 20 01", "c0 05", "f0 7e 7f 09 01 f7", "f8", "fe", "90 45 64")
        self.assert_heard_alone(self.levels_while(SOUNDING_SECONDS, [pitch(69, FIFTH), pitch(69)]), [pitch(69, FIFTH)])
        self.keyboard.play("80 45 00")
        self.assertLess(self.peak_after_ring_out(), NEAR_SILENCE_DBFS)
        self.quit()

    def test_a_keyboard_disconnected_mid_chord_leaves_nothing_sounding_and_says_so_and_another_plays(self):
        self.keyboard.play("90 3c 64", "90 40 64", "b0 40 7f")
        self.assertGreater(self.levels_while(SOUNDING_SECONDS, [pitch(60)])[pitch(60)], HEARD_DBFS)
        self.assertIsNotNone(run_jack_tool(["jack_disconnect", self.keyboard.port, OUR_INPUT], self.server.env))
        self.assertLess(self.peak_after_ring_out(), NEAR_SILENCE_DBFS, "the notes and the pedal are released")
        gone = (b"tonestep: a keyboard was disconnected from tonestep:keyboard; what it held was released; "
                b"the run goes on\n")
        wait_until(lambda: self.tonestep.read_errors() == CONNECT_LINE + gone, "the line on the keyboard's going")
        # Connected again, it plays again.
        self.connect()
        self.keyboard.play("90 43 64")
        self.assertGreater(self.levels_while(SOUNDING_SECONDS, [pitch(67)])[pitch(67)], HEARD_DBFS)
        # The end while the note is held: released with the rest before the reset, and the run ends.
        self.quit(CONNECT_LINE + gone)

    def test_a_flood_of_notes_and_a_long_sysex_stick_no_note_and_leave_the_keys_answering(self):
        # Ten events of a thousand note-ons each followed by its note-off, in running status,
        # across the keyboard: two thousand messages in each of ten cycles in a row.
        keys = [24 + i % 84 for i in range(1000)]
        flood = "90 " + " ".join(f"{key:02x} 64 {key:02x} 00" for key in keys)
        self.keyboard.play(*[flood] * 10)
        # A SysEx as long as the test's keyboard sends in one event, a clock among its bytes.
        self.keyboard.play("f0 " + "01 " * 2000 + "f8 " + "02 " * 2000 + "f7")
        self.assertLess(self.peak_after_ring_out(), NEAR_SILENCE_DBFS, "no note of the flood sounds on")
        self.keyboard.play("90 48 64")
        self.assertGreater(self.levels_while(SOUNDING_SECONDS, [pitch(72)])[pitch(72)], HEARD_DBFS,
                           "the keyboard plays on")
        self.tonestep.press(b"ab")  # a tone, and its release
        self.assertEqual(self.tonestep.read_line(), b"tone no 0 \n", "the keys are answered")
        self.quit()

    def test_the_server_killed_while_the_keyboard_holds_a_chord_is_told_and_q_still_ends_the_run_at_once(self):
        self.keyboard.play("90 3c 64 40 64")
        record_for(self.recorder, 0.3)
        self.server.process.kill()
        self.server.process.wait(timeout=TIMEOUT)
        wait_until(lambda: b"JACK server has stopped" in self.tonestep.read_errors(), "the server's loss to be told")
        quit_asked = time.monotonic()
        self.tonestep.press(b"q")
        self.assertEqual(self.tonestep.process.wait(timeout=TIMEOUT), 0)
        self.assertLess(time.monotonic() - quit_asked, 1.5)
        self.assertEqual(self.tonestep.errors + read_to_end(self.tonestep.process.stderr),
                         CONNECT_LINE + b"tonestep: the JACK server has stopped or dropped tonestep; run tonestep "
                         b"again once it runs\n")


class KeyboardFoundByTheBuiltInSynthesizer(unittest.TestCase):
    """--thru connects a keyboard itself: the machine's first (a physical port), or the one it names."""

    def play_a_note(self, thru, keyboard_name, physical):
        server = JackServer("synth-thru-found", rate=44100)
        self.addCleanup(server.stop)
        recorder = AudioRecorder(server)
        self.addCleanup(recorder.stop)
        keyboard = Keyboard(server, keyboard_name, physical)
        self.addCleanup(keyboard.stop)
        directory = tempfile.TemporaryDirectory(prefix="tonestep-synth-thru-")
        self.addCleanup(directory.cleanup)
        soundfont = os.path.join(directory.name, "sine.sf2")
        make_soundfont(soundfont, [("Sine", 0, 0, 0)])
        tonestep = PipedTonestep(self, [BINARY, "-s", soundfont, thru], server.env)
        recorder.wait_for_tonestep_at_the_speakers()
        wait_until(lambda: keyboard.port in server.connections(OUR_INPUT), "tonestep to connect the keyboard",
                   interval=JACK_POLL_INTERVAL)
        start = recorder.frames()
        keyboard.play("90 45 64")
        record_for(recorder, SOUNDING_SECONDS)
        [(peak, fundamental, _)] = recorder.measure([(start + recorder.seconds(0.25), recorder.frames())])
        self.assertGreater(peak, HEARD_DBFS)
        self.assertAlmostEqual(fundamental, 440.0, delta=5)
        tonestep.press(b"q")
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
        self.assertEqual(read_to_end(tonestep.process.stderr), b"")

    def test_the_first_physical_keyboard_is_connected_with_no_input_named(self):
        self.play_a_note("--thru", "usb-keyboard", physical=True)

    def test_the_keyboard_named_is_connected_though_it_is_no_physical_port(self):
        self.play_a_note("--thru=soft-keys", "soft-keys", physical=False)


class KeyboardWhileStopped(unittest.TestCase):
    def test_what_it_holds_is_released_when_the_program_stops_and_it_plays_again_once_continued(self):
        server = JackServer("synth-thru-stopped", rate=44100)
        self.addCleanup(server.stop)
        recorder = AudioRecorder(server)
        self.addCleanup(recorder.stop)
        keyboard = Keyboard(server, "usb-keyboard", physical=True)
        self.addCleanup(keyboard.stop)
        directory = tempfile.TemporaryDirectory(prefix="tonestep-synth-thru-")
        self.addCleanup(directory.cleanup)
        soundfont = os.path.join(directory.name, "sine.sf2")
        make_soundfont(soundfont, [("Sine", 0, 0, 0)])
        terminal = Terminal(server.env, as_foreground_job=True, arguments=["-s", soundfont, "--thru"])
        self.addCleanup(terminal.close)
        recorder.wait_for_tonestep_at_the_speakers()
        wait_until(lambda: keyboard.port in server.connections(OUR_INPUT), "tonestep to connect the keyboard",
                   interval=JACK_POLL_INTERVAL)
        keyboard.play("90 3c 64")  # held through the stop: its note-off never reaches tonestep
        record_for(recorder, 0.5)
        os.kill(terminal.pid, signal.SIGTSTP)
        wait_until(lambda: terminal.state() == "T", "tonestep to stop")
        keyboard.play("80 3c 00")
        os.kill(terminal.pid, signal.SIGCONT)
        wait_until(lambda: keyboard.port in server.connections(OUR_INPUT), "the keyboard to be connected again",
                   interval=JACK_POLL_INTERVAL)
        released = recorder.frames()
        record_for(recorder, RING_OUT_SECONDS + 0.2)
        [(after, _, _)] = recorder.measure([(released + recorder.seconds(RING_OUT_SECONDS), recorder.frames())])
        self.assertLess(after, NEAR_SILENCE_DBFS, "the note held when the program stopped is released")
        start = recorder.frames()
        keyboard.play("90 45 64")
        record_for(recorder, SOUNDING_SECONDS)
        [(peak, fundamental, _)] = recorder.measure([(start + recorder.seconds(0.25), recorder.frames())])
        self.assertGreater(peak, HEARD_DBFS, "the keyboard plays again")
        self.assertAlmostEqual(fundamental, 440.0, delta=5)
        terminal.press(b"q")
        self.assertEqual(terminal.wait_for_exit(), 0)
        self.assertEqual(read_to_end(terminal.process.stderr), b"")


class ThroughPipeWiresJack(unittest.TestCase):
    """Under pw-jack the synthesizer's client and its keyboard port are PipeWire's, whose libjack
    locks where JACK's does not: the keyboard is looked at outside the process thread."""

    def test_a_keyboard_on_pipewires_jack_is_connected_by_name_heard_and_released(self):
        server = PipeWireServer()
        self.addCleanup(server.stop)
        recorder = MonitorRecorder(server)
        self.addCleanup(recorder.stop)
        keyboard = Keyboard(server, "soft-keys", prefix=server.jack_command([]))
        self.addCleanup(keyboard.stop)
        directory = tempfile.TemporaryDirectory(prefix="tonestep-synth-thru-")
        self.addCleanup(directory.cleanup)
        soundfont = os.path.join(directory.name, "sine.sf2")
        make_soundfont(soundfont, [("Sine", 0, 0, 0)])
        tonestep = PipedTonestep(self, server.jack_command([BINARY, "-s", soundfont, "--thru=soft-keys"]),
                                 pipewire_jack_env(server))

        def connected():
            try:
                return keyboard.port in subprocess.run(server.jack_command(["jack_lsp", "-c", OUR_INPUT]),
                                                       env=server.env, capture_output=True, text=True,
                                                       timeout=5).stdout
            except subprocess.TimeoutExpired:
                return False
        wait_until(connected, "tonestep to connect the keyboard")
        start = recorder.frames()
        keyboard.play("90 45 64")
        wait_until(lambda: recorder.frames() > start + recorder.seconds(SOUNDING_SECONDS), "the note to be recorded")
        [(peak, fundamental, _)] = AudioRecorder.measure(recorder, [(start, recorder.frames())])
        self.assertGreater(peak, HEARD_DBFS)
        self.assertAlmostEqual(fundamental, 440.0, delta=5)
        keyboard.play("80 45 00")
        released = recorder.frames()
        wait_until(lambda: recorder.frames() > released + recorder.seconds(RING_OUT_SECONDS + 0.2),
                   "the release to be recorded")
        [(after, _, _)] = AudioRecorder.measure(
            recorder, [(released + recorder.seconds(RING_OUT_SECONDS), recorder.frames())])
        self.assertLess(after, NEAR_SILENCE_DBFS)
        tonestep.press(b"q")
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
        self.assertEqual(tonestep.errors + read_to_end(tonestep.process.stderr), b"")


class NoInputBesideTheDesktopsSound(unittest.TestCase):
    """Beside PulseAudio, the keyboard's input would be the ALSA sequencer's; on a machine
    without one (as this one is), one line says so and the run goes on."""

    def test_one_line_says_no_input_can_be_made_and_the_tones_still_sound(self):
        server = PulseAudioServer()
        self.addCleanup(server.stop)
        tonestep = PipedTonestep(self, [BINARY, "--thru"], server.env)
        tonestep.press(b"abq")
        self.assertEqual(tonestep.read_line(), b"tone no 0 \n")
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
        self.assertEqual(tonestep.errors + read_to_end(tonestep.process.stderr),
                         b"tonestep: no MIDI input can be made beside the built-in synthesizer: there is no ALSA "
                         b"sequencer, and its sound does not go through JACK; the run goes on without --thru\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
