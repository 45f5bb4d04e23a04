"""--thru on the real ALSA sequencer of a real kernel, in the QEMU guest that vm_test.py boots: a
keyboard's bytes written into a virtual MIDI cable, which the kernel turns into the events a USB
keyboard's port sends, or a program of the guest (aplaymidi) playing into tonestep's own input;
what reaches the instrument read as raw bytes at another cable's other end. Re-channelled
exactly, held notes and pedals released where they went, at every end and when the keyboard
goes; --inputs lists and marks."""

import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from sequencer import (Process, RawMidiReader, Recorder, card_number, clients_text, load_module, run_tool, sends_to,
                       unload_module, wait_for_client)
from harness import BINARY, RESET, TIMEOUT, PipedTonestep, wait_until

ENV = dict(os.environ, JACK_NO_START_SERVER="1")
INSTRUMENT, KEYBOARD = "16:0", "17:0"  # the first two cables' ports
KEYBOARD_CLIENT = "Virtual Raw MIDI 0-1"

# A keyboard's playing, as its MIDI line carries it, running status and real-time bytes among
# it, and each message as tonestep must send it on when the tone sounds on channel 3: every
# channel's messages there; Program Change, Bank Select, SysEx and clock not at all.
SCRIPT = [
    ("90 3c 64", "92 3c 64"),  # a note on channel 1
    ("94 40 50", "92 40 50"),  # channel 5
    ("9f 43 40", "92 43 40"),  # channel 16
    ("e0 00 48", "e2 00 48"),  # pitch bend
    ("b4 01 40", "b2 01 40"),  # the mod wheel, on channel 5
    ("b0 40 7f", "b2 40 7f"),  # the sustain pedal down
    ("c0 05", None),  # Program Change
    ("b0 00 01 20 02", None),  # Bank Select, MSB and LSB in running status
    ("f0 7e 7f 09 01 f7", None),  # SysEx
    ("f8 fa f8", None),  # clock, start
    ("a4 40 30", "a2 40 30"),  # polyphonic pressure
    ("d0 20", "d2 20"),  # channel pressure
    ("80 3c 00", "82 3c 00"),  # note-off
    ("94 40 00", "92 40 00"),  # a Note On of velocity 0
    ("80 30 00", None),  # a note-off of a note never started
]
# What is left held at the end of the script, released at the end: the pedal (keyboard
# channel 1), then the note of channel 16.
LEFT_HELD = ["b2 40 00", "92 43 00"]


def hex_list(messages):
    return [m.hex(" ") for m in messages]


def own_port(name):
    """The address of tonestep's port of that name, or None."""
    client = None
    for line in clients_text().splitlines():
        match = re.match(r'^Client\s+(\d+) : "(.*)" \[', line)
        if match:
            client = match.group(1) if match.group(2) == "tonestep" else None
            continue
        match = re.match(r'^\s+Port\s+(\d+) : "(.*)" \(', line)
        if match and client is not None and match.group(2) == name:
            return f"{client}:{match.group(1)}"
    return None


def standard_midi_file(events):
    """A format 0 Standard MIDI File of (delta ticks, message bytes) at 96 ticks a quarter note of
    half a second."""
    track = b""
    for delta, message in events + [(0, bytes.fromhex("ff 2f 00"))]:
        quantity = delta & 0x7F
        delta >>= 7
        while delta:
            quantity = (quantity << 8) | 0x80 | (delta & 0x7F)
            delta >>= 7
        while True:
            track += bytes([quantity & 0xFF])
            if quantity & 0x80:
                quantity >>= 8
            else:
                break
        track += message
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(track)) + track


class Thru(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        load_module("snd-seq-dummy")
        load_module("snd-virmidi")
        wait_for_client("Virtual Raw MIDI 0-3")
        cls.card = card_number("VirMIDI")

    @classmethod
    def tearDownClass(cls):
        unload_module("snd-virmidi")

    def setUp(self):
        self.instrument = RawMidiReader(self.card, 0)
        self.addCleanup(lambda: self.instrument.stop())
        # The keyboard: what is written into the second cable comes out of its port, 17:0.
        self.keys = os.open(f"/dev/snd/midiC{self.card}D1", os.O_WRONLY)
        self.addCleanup(os.close, self.keys)

    def play(self, *hex_bytes):
        os.write(self.keys, bytes.fromhex(" ".join(hex_bytes)))

    def tonestep(self, arguments, first_line=b"tone no 0 \n"):
        """tonestep playing to the first cable with the keyboard of the second, once its first
        note sounds and the keyboard is connected."""
        tonestep = PipedTonestep(self, [BINARY, "-d", INSTRUMENT, *arguments], ENV, typed_at_start=b"a")
        self.assertEqual(tonestep.read_line(), first_line)
        # The tone line is printed before its messages are sent: a keyboard played at once
        # could come before them.
        wait_until(lambda: any(m.endswith(" 45 64") for m in hex_list(self.instrument.messages())),
                   "the first tone's note")
        wait_until(lambda: own_port("keyboard in") in sends_to(KEYBOARD_CLIENT), "the keyboard to be connected")
        return tonestep

    def received(self, expected):
        """The bytes at the instrument, once as many as expected have come."""
        return hex_list(self.instrument.wait_for(len(expected)))

    def test_a_keyboards_playing_reaches_the_instrument_on_the_tones_channel_and_nothing_else(self):
        tonestep = self.tonestep(["-c", "3", f"--thru={KEYBOARD}"])
        own = ["c2 00", "92 45 64"]
        self.play(*(played for played, _ in SCRIPT))
        forwarded = [sent for _, sent in SCRIPT if sent is not None]
        self.assertEqual(self.received(own + forwarded), own + forwarded)
        tonestep.press(b"bq")
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
        expected = own + forwarded + ["92 45 00"] + LEFT_HELD + hex_list(RESET)
        self.assertEqual(self.received(expected), expected)
        self.assertEqual(tonestep.read_errors(), b"")

    def test_a_tone_change_leaves_held_notes_and_the_pedal_where_they_went_and_every_end_releases_them(self):
        # A walk of a tone on channel 1 and a drum kit on channel 10.
        instrument = os.path.join(tempfile.mkdtemp(), "mixed.ins")
        with open(instrument, "w", newline="") as document:
            document.write(".Patch Names\r\n[Tones]\r\n0=Piano\r\n[Kits]\r\n0=Studio Kit\r\n"
                           ".Instrument Definitions\r\n[Mixed]\r\nBankSelMethod=1\r\nPatch[0]=Tones\r\n"
                           "Patch[8]=Kits\r\nDrum[8,*]=1\r\n")
        for end in ("q", "TERM"):
            with self.subTest(end=end):
                self.instrument.stop()
                self.instrument = RawMidiReader(self.card, 0)
                tonestep = self.tonestep(["-i", f"{instrument}:Mixed", "-a", "-N", f"--thru={KEYBOARD}"],
                                         first_line=b"tone no 0 bank 0 Piano\n")
                try:
                    self.walk_and_end(tonestep, end)
                finally:
                    tonestep.close()

    def walk_and_end(self, tonestep, end):
        piano = ["b0 00 00", "c0 00", "90 45 64"]
        self.play("90 3c 64", "b0 40 7f")  # a note and the pedal, on the piano's channel
        held = piano + ["90 3c 64", "b0 40 7f"]
        self.assertEqual(self.received(held), held)
        tonestep.press(b"bc")
        self.assertRegex(tonestep.read_line().decode(), r"^tone no 0 bank \d+ channel 10 Studio Kit\n$")
        # The piano's note released, the kit's Bank Select and Program Change, its note.
        wait_until(lambda: "99 45 64" in hex_list(self.instrument.messages()), "the kit's note")
        kit = hex_list(self.instrument.messages())[len(held):]
        self.assertEqual((kit[0], kit[-1]), ("90 45 00", "99 45 64"))
        self.assertTrue(all(m[:2] in ("b9", "c9") for m in kit[1:-1]), kit)
        # A note on the kit, then the note and the pedal from before let go: where they went;
        # the pedal pressed again: where the tone now sounds.
        self.play("90 40 64", "80 3c 00", "b0 40 00", "b0 40 7f")
        played = ["99 40 64", "80 3c 00", "b0 40 00", "b9 40 7f"]
        self.assertEqual(self.received(held + kit + played), held + kit + played)
        # The test note ends first, by its key or as the run ends.
        if end == "q":
            tonestep.press(b"dq")
            status = 0
        else:
            tonestep.process.send_signal(signal.SIGTERM)
            status = 128 + signal.SIGTERM
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), status)
        # The kit's note and the pedal pressed on it, both still held, released on 10.
        expected = held + kit + played + ["99 45 00", "99 40 00", "b9 40 00"] + hex_list(RESET)
        self.assertEqual(self.received(expected), expected)
        self.assertEqual(tonestep.read_errors(), b"")

    def test_a_keyboard_that_goes_has_its_notes_released_in_one_line_and_the_run_goes_on(self):
        tonestep = self.tonestep([f"--thru={KEYBOARD}"])
        own = ["c0 00", "90 45 64"]
        # A program of the guest plays into tonestep's input, and ends while its notes are held.
        song = os.path.join(tempfile.mkdtemp(), "held.mid")
        with open(song, "wb") as f:
            f.write(standard_midi_file([(0, bytes.fromhex("90 3c 64")), (0, bytes.fromhex("94 40 64")),
                                        (96 * 120, bytes.fromhex("80 3c 00"))]))
        player = Process(["aplaymidi", "-p", own_port("keyboard in"), song])
        self.addCleanup(player.stop)
        held = own + ["90 3c 64", "90 40 64"]
        self.assertEqual(self.received(held), held)
        player.signal(signal.SIGKILL)
        released = held + ["90 3c 00", "90 40 00"]
        self.assertEqual(self.received(released), released)
        wait_until(lambda: tonestep.read_errors() != b"", "the line telling the keyboard has gone")
        self.assertRegex(tonestep.read_errors().decode(),
                         r"^tonestep: the MIDI keyboard aplaymidi:aplaymidi \d+:0 has gone \(unplugged, its program "
                         r"ended, or disconnected\): its notes are released; connect one again with aconnect "
                         r"KEYBOARD \d+:0\n$")
        # The run goes on, and the keyboard still connected plays.
        tonestep.press(b"bc")
        self.assertEqual(tonestep.read_line(), b"tone no 1 \n")
        self.play("91 30 64", "81 30 00")
        expected = released + ["90 45 00", "c0 01", "90 45 64", "90 30 64", "80 30 00"]
        self.assertEqual(self.received(expected), expected)
        tonestep.press(b"dq")
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
        self.assertEqual(len(tonestep.read_errors().splitlines()), 1)

    def test_a_keyboard_connected_and_disconnected_a_hundred_times_sticks_no_note(self):
        tonestep = self.tonestep([f"--thru={KEYBOARD}"])
        ours = own_port("keyboard in")
        for _ in range(100):
            self.play("90 3c 64")
            self.assertEqual(run_tool("aconnect", "-d", KEYBOARD, ours).returncode, 0)
            self.assertEqual(run_tool("aconnect", KEYBOARD, ours).returncode, 0)
        self.play("80 3c 00")
        tonestep.press(b"bq")
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
        messages = self.instrument.wait_for(len(RESET))
        # Every note started ends, each before the next starts.
        sounding = set()
        for message in messages:
            if message[0] & 0xF0 == 0x90 and message[2] > 0:
                self.assertNotIn(message[:2], sounding)
                sounding.add(message[:2])
            elif message[0] & 0xF0 in (0x80, 0x90):
                sounding.discard(message[:2])
        self.assertEqual(sounding, set())
        self.assertEqual(hex_list(messages[-len(RESET):]), hex_list(RESET))
        gone = tonestep.read_errors().decode().splitlines()
        self.assertEqual(len(gone), 100, gone[:3])

    def test_ten_thousand_messages_a_second_and_a_megabyte_of_sysex_lose_nothing(self):
        tonestep = self.tonestep(["-c", "2", f"--thru={KEYBOARD}"])
        own = ["c1 00", "91 45 64"]
        # A second of a keyboard's controller sweeps, a megabyte of SysEx in the middle, sent as
        # fast as a USB keyboard sends a dump (200 KB a second): the sequencer holds at most 2,000
        # cells for tonestep, about 56 KB, so a megabyte written in one go is more than an
        # emulated guest on a busy host takes in time, and no keyboard sends one so.
        sweep = [f"b0 07 {value % 128:02x}" for value in range(10000)]
        for start in range(0, len(sweep), 50):  # 50 every 5 ms
            self.play(*sweep[start:start + 50])
            if start == 5000:
                self.play("f0")
                for _ in range((1 << 20) // 8192):
                    self.play("00 " * 8192)
                    time.sleep(0.04)
                self.play("f7")
            time.sleep(0.005)
        expected = own + [f"b1 07 {value % 128:02x}" for value in range(10000)]
        self.assertEqual(self.received(expected), expected)
        tonestep.press(b"bq")
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
        self.assertEqual(tonestep.read_errors(), b"")

    def test_an_instrument_that_stops_reading_while_the_keyboard_plays_loses_nothing(self):
        recorder = Recorder()
        self.addCleanup(recorder.stop)
        tonestep = PipedTonestep(self, [BINARY, "-d", recorder.address, f"--thru={KEYBOARD}"], ENV,
                                 typed_at_start=b"a")
        self.assertEqual(tonestep.read_line(), b"tone no 0 \n")
        wait_until(lambda: own_port("keyboard in") in sends_to(KEYBOARD_CLIENT), "the keyboard to be connected")
        own = ["c0 00", "90 45 64"]
        self.assertEqual(hex_list(recorder.wait_for(len(own))), own)
        # Far more than the recorder's pool holds, played while it is stopped.
        recorder.signal(signal.SIGSTOP)
        sweep = [f"b3 07 {value % 128:02x}" for value in range(1000)]
        for start in range(0, len(sweep), 50):
            self.play(*sweep[start:start + 50])
            time.sleep(0.005)
        time.sleep(0.5)
        recorder.signal(signal.SIGCONT)
        expected = own + [f"b0 07 {value % 128:02x}" for value in range(1000)]
        self.assertEqual(hex_list(recorder.wait_for(len(expected))), expected)
        self.assertFalse(recorder.overrun())
        tonestep.press(b"bq")
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
        self.assertEqual(tonestep.read_errors(), b"")

    def test_inputs_lists_the_ports_a_keyboard_plays_from_and_marks_the_one_thru_takes(self):
        ports = [("Midi Through:Midi Through Port-0", "14:0")] + [
            (f"Virtual Raw MIDI 0-{index}:VirMIDI 0-{index}", f"{16 + index}:0") for index in range(4)]
        for arguments, marked in [([], (1, "default")), (["--thru=VirMIDI 0-2"], (3, "chosen")),
                                  (["--thru=19:0"], (4, "chosen")), (["--thru=2"], (2, "chosen"))]:
            with self.subTest(arguments=arguments):
                finished = subprocess.run([BINARY, "--inputs", *arguments], capture_output=True, env=ENV,
                                          stdin=subprocess.DEVNULL, timeout=TIMEOUT)
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                expected = [f"{number}: {name} [{address}]" + (f" ({marked[1]})" if number == marked[0] else "")
                            for number, (name, address) in enumerate(ports)]
                self.assertEqual(finished.stdout.decode().splitlines(), expected)

    def test_with_no_keyboard_one_line_says_how_to_connect_one_and_the_input_stays(self):
        tonestep = self.tonestep_without_keyboard()
        ours = own_port("keyboard in")
        errors = tonestep.read_errors().decode()
        self.assertEqual(errors, f"tonestep: no MIDI input no-such-keyboard (tonestep --inputs lists them); connect "
                                 f"one to tonestep's input with aconnect KEYBOARD {ours}\n")
        self.assertEqual(run_tool("aconnect", KEYBOARD, ours).returncode, 0)
        self.play("90 3c 64")
        expected = ["c0 00", "90 45 64", "90 3c 64"]
        self.assertEqual(self.received(expected), expected)
        tonestep.press(b"bq")
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
        expected += ["90 45 00", "90 3c 00"] + hex_list(RESET)
        self.assertEqual(self.received(expected), expected)

    def tonestep_without_keyboard(self):
        tonestep = PipedTonestep(self, [BINARY, "-d", INSTRUMENT, "--thru=no-such-keyboard"], ENV,
                                 typed_at_start=b"a")
        self.assertEqual(tonestep.read_line(), b"tone no 0 \n")
        wait_until(lambda: tonestep.read_errors() != b"", "the line saying no keyboard was found")
        return tonestep


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
