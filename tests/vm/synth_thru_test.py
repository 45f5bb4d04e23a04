"""--thru into the built-in synthesizer beside ALSA audio, in the QEMU guest that vm_test.py boots:
its sound goes to a looped-back sound card, whose other side is recorded, and the keyboard is a
virtual MIDI cable of the kernel (a hardware port, as a USB keyboard's is), which --thru takes by
itself and reads through a sequencer client of tonestep's own. The keyboard's chord, played on
another channel than the tone's, is heard at its pitches, and its release leaves silence."""

import os
import subprocess
import tempfile
import unittest

from sequencer import card_number, load_module, sends_to, unload_module, wait_for_client
from harness import ANALYSER, BINARY, TIMEOUT, PipedTonestep, end_process, wait_until
from soundfont import make_soundfont
from alsa_sequencer_test import tonestep_env
from alsa_thru_test import own_port

ENV = tonestep_env()
RATE = 48000
HEARD_DBFS = -40
ABSENT_BELOW_DB = 40
NEAR_SILENCE_DBFS = -60.0


def pitch(note):
    return 440.0 * 2 ** ((note - 69) / 12)


class KeyboardIntoTheBuiltInSynthesizerOnAlsa(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The looped-back card first, so that it is card 0, ALSA's default device.
        load_module("snd-aloop")
        load_module("snd-seq-dummy")
        load_module("snd-virmidi")
        wait_for_client("Virtual Raw MIDI 1-0")
        cls.loopback = card_number("Loopback")
        cls.cables = card_number("VirMIDI")

    @classmethod
    def tearDownClass(cls):
        unload_module("snd-virmidi")
        unload_module("snd-aloop")

    def setUp(self):
        self.assertEqual(self.loopback, 0, "the looped-back card must be the default one")
        directory = tempfile.TemporaryDirectory(prefix="synth-thru-")
        self.addCleanup(directory.cleanup)
        self.soundfont = os.path.join(directory.name, "sine.sf2")
        make_soundfont(self.soundfont, [("Sine", 0, 0, 0)])
        self.recording = os.path.join(directory.name, "recording.f32")
        # What is written into the first cable comes out of its sequencer port, as a keyboard's playing.
        self.keys = os.open(f"/dev/snd/midiC{self.cables}D0", os.O_WRONLY)
        self.addCleanup(os.close, self.keys)

    def frames(self):
        try:
            return os.path.getsize(self.recording) // 8
        except FileNotFoundError:
            return 0

    def record_for(self, seconds):
        target = self.frames() + int(seconds * RATE)
        wait_until(lambda: self.frames() >= target, f"{seconds} s more to be recorded", timeout=60)

    def levels(self, first, end, frequencies):
        output = subprocess.run([ANALYSER, self.recording, str(RATE), "--levels", ",".join(str(f) for f in frequencies),
                                 str(first), str(end)], capture_output=True, text=True, check=True,
                                timeout=TIMEOUT).stdout
        return dict(zip(frequencies, (float(level) for level in output.split())))

    def peak(self, first, end):
        output = subprocess.run([ANALYSER, self.recording, str(RATE), str(first), str(end)], capture_output=True,
                                text=True, check=True, timeout=TIMEOUT).stdout
        return float(output.split()[0])

    def test_a_chord_from_a_keyboard_port_sounds_on_the_tone_and_its_release_leaves_silence(self):
        tonestep = PipedTonestep(self, [BINARY, "-s", self.soundfont, "--thru"], ENV, typed_at_start=b"ab")
        self.assertEqual(tonestep.read_line(), b"tone no 0 \n")
        wait_until(lambda: own_port("keyboard in") in sends_to("Virtual Raw MIDI 1-0"),
                   "tonestep to connect the keyboard")
        capture = subprocess.Popen(["arecord", "-q", "-D", f"plughw:{self.loopback},1,0", "-f", "FLOAT_LE", "-c", "2",
                                    "-r", str(RATE), "-t", "raw", self.recording], stdin=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(end_process, capture)
        wait_until(lambda: self.frames() > 0, "the recording to start", timeout=60)
        # Tone 0's own note has rung out by now; the chord on the keyboard's channel 5.
        self.record_for(1.0)
        chord = [60, 64, 67]
        os.write(self.keys, bytes.fromhex("94 3c 64 40 64 43 64"))
        pressed = self.frames()
        self.record_for(1.0)
        played = self.levels(pressed + RATE // 4, self.frames() - RATE // 20, [pitch(n) for n in chord] + [pitch(69)])
        # Released by a note-off, and by Note Ons of velocity 0 in running status.
        os.write(self.keys, bytes.fromhex("84 3c 00 94 40 00 43 00"))
        released = self.frames()
        self.record_for(1.4)
        after = self.peak(released + int(1.2 * RATE), released + int(1.4 * RATE))
        tonestep.press(b"q")
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
        self.assertEqual(tonestep.read_errors(), b"")

        weakest = min(played[pitch(n)] for n in chord)
        self.assertGreater(weakest, HEARD_DBFS, played)
        self.assertLess(played[pitch(69)], weakest - ABSENT_BELOW_DB, played)
        self.assertLess(after, NEAR_SILENCE_DBFS, "the chord is released")


if __name__ == "__main__":
    unittest.main()
