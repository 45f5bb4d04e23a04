"""A keyboard played through tonestep (--thru) on a private JACK server: a client of the test's
own plays scripted events into tonestep's input port, and the recorder standing in for the
instrument receives what is forwarded, at the frames it was played at."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from harness import (BINARY, RESET, TIMEOUT, JackServer, MidiMonitor, Terminal, end_process, read_line,
                     read_to_end, run_jack_tool, run_piped, turn, wait_until)

PLAYER = os.environ.get("JACK_MIDI_PLAYER", "build/tests/jack_midi_player")
OURS = "tonestep:keyboard"


class Keyboard:
    """jack_midi_player: each block of events is played in one cycle, at its offsets."""

    SENT = re.compile(r"^sent (\d+): (.*)$")

    def __init__(self, server, name="keys", physical=True):
        self.port = f"{name}:out"
        self.process = subprocess.Popen([PLAYER, name] + (["--physical"] if physical else []),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=server.env,
                                        start_new_session=True)
        try:
            self.assert_line("# ready\n")
        except BaseException:
            self.stop()
            raise

    def assert_line(self, expected):
        line = read_line(self.process.stdout).decode()
        if line != expected:
            raise AssertionError(f"the player said {line!r}, not {expected!r}")

    def send(self, blocks):
        """Hands the blocks over without waiting for them to be played."""
        text = "".join("".join(f"{offset}: {data}\n" for offset, data in block) + "go\n" for block in blocks)
        self.process.stdin.write(text.encode())
        self.process.stdin.flush()

    def played(self, block_count):
        """(frame, bytes) of each event of the next block_count blocks played, once played."""
        sent = []
        while block_count:
            line = read_line(self.process.stdout).decode().rstrip("\n")
            if line == "# sent":
                block_count -= 1
                continue
            match = self.SENT.match(line)
            if not match:
                raise AssertionError(f"the player said {line!r}")
            if not match.group(2).startswith("["):
                sent.append((int(match.group(1)), bytes.fromhex(match.group(2))))
        return sent

    def play(self, blocks):
        self.send(blocks)
        return self.played(len(blocks))

    def kill(self):
        self.process.kill()
        self.process.wait(timeout=TIMEOUT)

    def stop(self):
        end_process(self.process)
        self.process.stdin.close()
        self.process.stdout.close()


def note_on(channel, note, velocity=0x64):
    return bytes([0x90 | channel, note, velocity])


def pedal(channel, down):
    return bytes([0xB0 | channel, 64, 0x7F if down else 0])


def sounding(messages):
    """The (channel, note) still sounding and the channels whose sustain pedal is still down,
    after the messages, as an instrument takes them."""
    notes, pedals = set(), set()
    for m in messages:
        kind, channel = m[0] & 0xF0, m[0] & 0x0F
        if kind == 0x90 and m[2] > 0:
            notes.add((channel, m[1]))
        elif kind == 0x80 or kind == 0x90:
            notes.discard((channel, m[1]))
        elif kind == 0xB0 and m[1] == 64:
            (pedals.add if m[2] >= 64 else pedals.discard)(channel)
        elif kind == 0xB0 and m[1] in (120, 123):
            notes = {(c, n) for c, n in notes if c != channel}
    return notes, pedals


class ThruTest(unittest.TestCase):
    server = None

    @classmethod
    def setUpClass(cls):
        cls.server = JackServer("thru")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.recorder = MidiMonitor(self.server, "recorder")
        self.addCleanup(self.recorder.stop)

    def keyboard(self, name="keys", physical=True):
        keyboard = Keyboard(self.server, name, physical)
        self.addCleanup(keyboard.stop)
        return keyboard

    def connected(self, keyboard):
        return keyboard.port in self.server.connections(OURS)

    def tonestep(self, *arguments, keyboard=None):
        terminal = Terminal(self.server.env, arguments=["-d", "recorder", *arguments])
        self.addCleanup(terminal.close)
        wait_until(terminal.waits_for_a_key, "tonestep to wait for a key")
        if keyboard is not None:
            wait_until(lambda: self.connected(keyboard), "tonestep to connect the keyboard", interval=0.05)
        return terminal

    def quit(self, terminal, status=0):
        terminal.press(b"q")
        self.assertEqual(terminal.wait_for_exit(), status)
        return read_to_end(terminal.process.stderr).decode()

    def forwarded_frames(self, count):
        self.recorder.wait_for(count)
        return self.recorder.heard_messages()


class ForwardedAsPlayed(ThruTest):
    # What the keyboard plays on channels 1, 5 and 16 and what the instrument must hear on
    # channel 3 (-c 3): (offset, bytes played, bytes forwarded); a block a cycle.
    SCRIPT = [
        [
            (0, "90 3c 64", ["92 3c 64"]),
            (17, "94 40 64", ["92 40 64"]),
            (17, "9f 43 64", ["92 43 64"]),
            (100, "e4 00 50", ["e2 00 50"]),        # pitch bend
            (101, "b0 01 40", ["b2 01 40"]),        # mod wheel
            (150, "b0 40 7f", ["b2 40 7f"]),        # sustain pedal
            (151, "c0 05", []),                     # Program Change: tonestep's to choose
            (152, "b0 00 01", []),                  # Bank Select, both
            (152, "b0 20 02", []),
            (200, "f0 7e 7f 09 01 f7", []),         # SysEx
            (201, "f8", []),                        # clock
            (255, "90 3e 64 3e 00", ["92 3e 64", "92 3e 00"]),  # running status within an event
        ],
        [
            (0, "80 3c 00", ["82 3c 00"]),
            (5, "84 40 40", ["82 40 40"]),
            (5, "9f 43 00", ["92 43 00"]),          # a Note On of velocity 0 ends the note
            (9, "85 50 00", []),                    # a note-off for a note never started
            (10, "d0 30", ["d2 30"]),               # channel pressure
            (30, "f0 01*100 f7", []),               # a longer SysEx
            (40, "fe", []),                         # active sensing
            (50, "90 3c", []),                      # a message cut short...
            (60, "91 3d 64", ["92 3d 64"]),         # ...by the next status
            (70, "81 3d 00", ["82 3d 00"]),
            (80, "90 45 f8 64", ["92 45 64"]),      # clock inside a message
            (81, "80 45 00", ["82 45 00"]),
            (90, "b0 40 00", ["b2 40 00"]),
        ],
    ]

    def test_channel_messages_reach_the_instrument_re_channelled_at_the_frame_played_and_nothing_else(self):
        keyboard = self.keyboard()
        terminal = self.tonestep("-c", "3", "--thru", keyboard=keyboard)
        sent = keyboard.play([[(offset, played) for offset, played, _ in block] for block in self.SCRIPT])
        expected = []
        sent_at = dict()
        for frame, played in sent:
            sent_at.setdefault(played, frame)
        for block in self.SCRIPT:
            for _, played, forwarded in block:
                expected += [(sent_at[bytes.fromhex(played.replace("*100", ""))] if "*" not in played else None,
                              bytes.fromhex(f)) for f in forwarded]
        heard = self.forwarded_frames(len(expected))
        self.assertEqual([m.hex(" ") for _, m in heard], [m.hex(" ") for _, m in expected])
        # Over a direct connection the thru adds no frame: heard in the cycle played, at its frame.
        self.assertEqual([frame for frame, _ in heard], [frame for frame, _ in expected])
        self.assertEqual(self.quit(terminal), "")
        self.assertEqual(self.recorder.messages()[len(expected):], RESET)
        self.assertEqual(self.recorder.dropped_messages(), "")

    def test_keys_and_keyboard_interleave_in_the_order_heard(self):
        # The stepper's messages are heard a period after they are sent, the keyboard's at once:
        # at the instrument, every message in frame order, none of either lost.
        keyboard = self.keyboard()
        terminal = self.tonestep("--thru", keyboard=keyboard)
        blocks = [[event for offset in range(0, 250, 10) for event in ((offset, "90 30 40"), (offset + 1, "80 30 00"))]] * 40
        keyboard.send(blocks)
        for _ in range(10):
            terminal.press(b"a")
            terminal.press(b"b")
        keyboard.played(len(blocks))
        expected = 2 * 25 * 40 + 10 * 3
        heard = self.forwarded_frames(expected)
        frames = [frame for frame, _ in heard]
        self.assertEqual(frames, sorted(frames, key=lambda f: (f - frames[0]) % 2**32))
        messages = [m for _, m in heard]
        self.assertEqual(len(messages), expected)
        self.assertEqual([m for m in messages if m[1] != 0x30],
                         [m for n in range(10) for m in turn(n)])
        self.assertEqual(sounding(messages), (set(), set()))
        self.assertEqual(self.quit(terminal), "")


class ProgramAsked(ThruTest):
    def test_with_keys_a_program_change_from_the_keyboard_selects_that_program(self):
        # Read in the process callback, it wakes the wait for a key without blocking the cycle.
        keyboard = self.keyboard()
        terminal = self.tonestep("-k", "--thru", keyboard=keyboard)
        keyboard.play([[(0, "c3 05")]])
        wait_until(lambda: bytes([0x90, 0x45, 0x64]) in self.recorder.messages(), "the tone to sound")
        messages = self.recorder.messages()
        self.assertEqual(messages[messages.index(bytes([0xC0, 5])) + 1:], [bytes([0x90, 0x45, 0x64])])
        wait_until(lambda: b"tone no 5" in terminal.drain_output(), "the tone's line")
        self.assertEqual(self.quit(terminal), "")


class HeldNotes(ThruTest):
    # A walk of a piano on channel 1, then a drum kit on channel 10 (the Cakewalk file's Drum line).
    MIXED = (".Patch Names\r\n[Tones]\r\n0=Piano\r\n[Kits]\r\n0=Studio Kit\r\n.Instrument Definitions\r\n"
             "[Mixed]\r\nBankSelMethod=1\r\nPatch[0]=Tones\r\nPatch[8]=Kits\r\nDrum[8,*]=1\r\n")

    def test_a_tone_change_leaves_held_notes_and_pedal_where_they_went_in_a_walk_of_channels_1_and_10(self):
        instrument = tempfile.NamedTemporaryFile(suffix=".ins")
        self.addCleanup(instrument.close)
        instrument.write(self.MIXED.encode())
        instrument.flush()
        keyboard = self.keyboard()
        terminal = self.tonestep("-i", f"{instrument.name}:Mixed", "-a", "--thru", keyboard=keyboard)
        terminal.press(b"a")  # the piano, on channel 1
        keyboard.play([[(0, "90 3c 64"), (1, "b0 40 7f")]])
        terminal.press(b"b")
        terminal.press(b"c")  # the kit, on channel 10
        wait_until(lambda: bytes([0x99, 0x45, 0x64]) in self.recorder.messages(), "the kit to sound")
        keyboard.play([[(0, "80 3c 00"), (1, "b0 40 00"), (2, "90 26 64"), (3, "b0 40 7f")]])
        self.recorder.wait_for(13)
        terminal.press(b"d")
        self.assertEqual(self.quit(terminal), "")
        messages = self.recorder.messages()
        at_kit = messages.index(bytes([0x99, 0x45, 0x64]))
        before, after = messages[:at_kit], messages[at_kit + 1:-len(RESET)]
        self.assertEqual([m for m in before if m[0] & 0x0F == 0 and m[1] in (0x3C, 64)],
                         [note_on(0, 0x3C), pedal(0, True)])
        # The note-off and the pedal's release go to channel 1 where the note and press went; what
        # is played after, to channel 10; at the end, what is held is released before the reset.
        thru_after = [m for m in after if m[1] in (0x3C, 0x26, 64)]
        self.assertEqual(thru_after, [bytes.fromhex("80 3c 00"), pedal(0, False), note_on(9, 0x26), pedal(9, True),
                                      note_on(9, 0x26, 0), pedal(9, False)])
        self.assertEqual(messages[-len(RESET):], RESET)
        self.assertEqual(sounding(messages[:-len(RESET)]), (set(), set()))

    def test_the_end_while_notes_and_pedal_are_held_releases_them_before_the_reset(self):
        ends = [
            # how the run ends, and its status
            ("q", lambda terminal: terminal.press(b"q"), 0),
            ("TERM", lambda terminal: os.kill(terminal.pid, signal.SIGTERM), 128 + signal.SIGTERM),
            ("end of input", None, 0),
        ]
        for end, how, status in ends:
            with self.subTest(end=end):
                try:
                    recorder = MidiMonitor(self.server, "recorder2")
                    self.addCleanup(recorder.stop)
                    keyboard = self.keyboard()
                    held = [[(0, "91 3c 64"), (0, "95 40 64"), (1, "b0 40 7f")]]
                    if how is None:
                        # Piped keys: the keyboard is connected by the time they run out.
                        process = subprocess.Popen([BINARY, "-d", "recorder2", "--thru"], stdin=subprocess.PIPE,
                                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                                   env=self.server.env)
                        self.addCleanup(end_process, process)
                        wait_until(lambda: self.connected(keyboard), "the keyboard to connect", interval=0.05)
                        keyboard.play(held)
                        recorder.wait_for(3)
                        _, errors = process.communicate(b"", timeout=TIMEOUT)
                        self.assertEqual((process.returncode, errors), (status, b""))
                    else:
                        terminal = Terminal(self.server.env, arguments=["-d", "recorder2", "--thru"])
                        self.addCleanup(terminal.close)
                        wait_until(lambda: self.connected(keyboard), "the keyboard to connect", interval=0.05)
                        keyboard.play(held)
                        recorder.wait_for(3)
                        wait_until(terminal.waits_for_a_key, "tonestep to wait for a key")
                        how(terminal)
                        self.assertEqual(terminal.wait_for_exit(), status)
                        self.assertEqual(read_to_end(terminal.process.stderr), b"")
                    messages = recorder.wait_for(6 + len(RESET))
                    self.assertEqual(messages[:3], [note_on(0, 0x3C), note_on(0, 0x40), pedal(0, True)])
                    self.assertCountEqual(messages[3:6], [note_on(0, 0x3C, 0), note_on(0, 0x40, 0), pedal(0, False)])
                    self.assertEqual(messages[6:], RESET)
                finally:
                    self.doCleanups()


class KeyboardGone(ThruTest):
    GONE = (r"^tonestep: the keyboard keys:out was disconnected \(unplugged, its program ended, or the connection "
            r"was removed\); what it held was released; connect it again with: jack_connect keys:out "
            r"tonestep:keyboard\n$")

    def test_a_keyboard_killed_mid_note_has_its_notes_released_one_line_and_the_run_goes_on(self):
        keyboard = self.keyboard()
        terminal = self.tonestep("--thru", keyboard=keyboard)
        keyboard.play([[(0, "90 3c 64"), (0, "b0 40 7f")]])
        self.recorder.wait_for(2)
        keyboard.kill()
        self.assertRegex(read_line(terminal.process.stderr, timeout=4.0).decode(), self.GONE)
        self.assertEqual(self.recorder.wait_for(4)[2:], [note_on(0, 0x3C, 0), pedal(0, False)])
        terminal.press(b"a")
        terminal.press(b"b")
        self.assertEqual(self.quit(terminal), "")
        self.assertEqual(self.recorder.messages()[4:], turn(0) + RESET)

    def test_connections_made_and_removed_a_hundred_times_leave_nothing_sounding_and_keys_answer(self):
        keyboard = self.keyboard()
        terminal = self.tonestep("--thru", keyboard=keyboard)
        lines = 0
        for n in range(100):
            keyboard.play([[(0, f"90 {0x20 + n % 64:02x} 64")]])
            wait_until(lambda: len(self.recorder.messages()) > 2 * n, "the note to be forwarded")
            done = run_jack_tool(["jack_disconnect", keyboard.port, OURS], self.server.env)
            self.assertEqual(done.returncode if done else None, 0)
            self.assertRegex(read_line(terminal.process.stderr, timeout=4.0).decode(), self.GONE)
            lines += 1
            done = run_jack_tool(["jack_connect", keyboard.port, OURS], self.server.env)
            self.assertEqual(done.returncode if done else None, 0)
            wait_until(lambda: self.connected(keyboard), "the keyboard to connect again", interval=0.02)
        terminal.press(b"a")
        terminal.press(b"b")
        self.assertEqual(self.quit(terminal), "")
        messages = self.recorder.messages()
        self.assertEqual(sounding(messages), (set(), set()))
        self.assertEqual(messages[-3 - len(RESET):], turn(0) + RESET)


class Suspended(ThruTest):
    def test_stopped_what_the_keyboard_holds_is_released_and_continued_it_plays_again(self):
        # Stopped, the client lets go of the server: no cycle could release a note later.
        keyboard = self.keyboard()
        terminal = Terminal(self.server.env, as_foreground_job=True, arguments=["-d", "recorder", "--thru"])
        self.addCleanup(terminal.close)
        wait_until(lambda: self.connected(keyboard), "tonestep to connect the keyboard", interval=0.05)
        keyboard.play([[(0, "90 3c 64"), (0, "b0 40 7f")]])
        self.recorder.wait_for(2)
        wait_until(terminal.waits_for_a_key, "tonestep to wait for a key")
        os.kill(terminal.pid, signal.SIGTSTP)
        wait_until(lambda: terminal.state() == "T", "tonestep to stop")
        self.assertEqual(self.recorder.messages()[2:], [note_on(0, 0x3C, 0), pedal(0, False)])
        os.kill(terminal.pid, signal.SIGCONT)
        wait_until(lambda: self.connected(keyboard), "the keyboard to be connected again", interval=0.05)
        keyboard.play([[(0, "90 40 64"), (1, "80 40 00")]])
        self.assertEqual(self.recorder.wait_for(6)[4:], [note_on(0, 0x40), bytes.fromhex("80 40 00")])
        self.assertEqual(self.quit(terminal), "")


class Hostile(ThruTest):
    def test_a_megabyte_of_sysex_and_ten_thousand_messages_a_second_lose_nothing_and_block_no_key(self):
        keyboard = self.keyboard()
        terminal = self.tonestep("--thru", keyboard=keyboard)
        # A megabyte of System Exclusive, in pieces a cycle each, with a note inside it ending it.
        chunk = 16000
        sysex = [[(0, f"f0 01*{chunk}")]] + [[(0, f"01*{chunk}")] for _ in range(1024 * 1024 // chunk)]
        keyboard.play(sysex + [[(0, "01*100 90 3c 64"), (1, "80 3c 00")]])
        self.assertEqual(self.recorder.wait_for(2), [note_on(0, 0x3C), bytes.fromhex("80 3c 00")])
        # Ten thousand messages a second for two seconds, 54 a cycle at 256 frames and 48 kHz,
        # as the keys are pressed.
        period_seconds = self.server.period / self.server.rate
        per_cycle = 54
        cycles = int(2 / period_seconds)
        flood = [[(4 * i, f"9{i % 16:x} {i:02x} 40") if i % 2 == 0 else (4 * i, f"8{(i - 1) % 16:x} {i - 1:02x} 00")
                  for i in range(per_cycle)] for _ in range(cycles)]
        keyboard.send(flood)
        started = time.monotonic()
        terminal.press(b"a")
        terminal.press(b"b")
        answered = time.monotonic() - started
        keyboard.played(cycles)
        self.assertLess(answered, 2.0)
        expected = 2 + per_cycle * cycles + 3
        messages = self.recorder.wait_for(expected)
        self.assertEqual(len(messages), expected)
        self.assertEqual([m for m in messages if m[1] == 0x45], turn(0)[1:])
        self.assertEqual(sounding(messages), (set(), set()))
        self.assertEqual(self.quit(terminal), "")
        self.assertEqual(self.recorder.dropped_messages(), "")


class Inputs(ThruTest):
    def test_inputs_lists_other_clients_midi_outputs_physical_first_marking_the_one_thru_takes(self):
        self.keyboard("alpha", physical=False)
        self.keyboard("keys")
        # Any program may name its port so: shown as text, never obeyed by the terminal.
        self.keyboard("\x1b]0;PWNED\x07", physical=False)
        hostile = "2: ?]0;PWNED?:out"
        cases = [
            # arguments, the lines
            (["--inputs"], ["0: keys:out (default)", "1: alpha:out", hostile]),
            (["--inputs", "--thru=alpha"], ["0: keys:out", "1: alpha:out (chosen)", hostile]),
            (["--inputs", "--thru=1"], ["0: keys:out", "1: alpha:out (chosen)", hostile]),
        ]
        for arguments, lines in cases:
            with self.subTest(arguments=arguments):
                finished = run_piped(b"", self.server.env, arguments=["-d", "recorder", *arguments])
                self.assertEqual((finished.returncode, finished.stderr.decode()), (0, ""))
                self.assertEqual(finished.stdout.decode().splitlines(), lines)

    def test_thru_given_a_name_connects_that_keyboard(self):
        alpha = self.keyboard("alpha", physical=False)
        keys = self.keyboard("keys")
        terminal = self.tonestep("--thru=alpha", keyboard=alpha)
        self.assertNotIn(keys.port, self.server.connections(OURS))
        alpha.play([[(0, "95 3c 64"), (1, "85 3c 00")]])
        keys.play([[(0, "90 40 64")]])
        self.assertEqual(self.recorder.wait_for(2), [note_on(0, 0x3C), bytes.fromhex("80 3c 00")])
        self.assertEqual(self.quit(terminal), "")

    def test_with_no_keyboard_one_line_says_how_to_connect_one_and_the_port_stays(self):
        cases = [
            (["--thru"], r"no MIDI keyboard found on JACK \(no physical MIDI capture port\)"),
            (["--thru=nothing"], r"no MIDI input nothing on JACK \(tonestep --inputs lists them\)"),
        ]
        for arguments, told in cases:
            with self.subTest(arguments=arguments):
                try:
                    terminal = self.tonestep(*arguments)
                    line = read_line(terminal.process.stderr).decode()
                    self.assertRegex(line, f"^tonestep: {told}; connect one with: jack_connect KEYBOARD "
                                           f"tonestep:keyboard\n$")
                    keyboard = self.keyboard("late", physical=False)
                    done = run_jack_tool(["jack_connect", keyboard.port, OURS], self.server.env)
                    self.assertEqual(done.returncode if done else None, 0)
                    wait_until(lambda: self.connected(keyboard), "the keyboard to connect", interval=0.05)
                    before = len(self.recorder.messages())
                    keyboard.play([[(0, "93 3c 64"), (1, "83 3c 00")]])
                    self.assertEqual(self.recorder.wait_for(before + 2)[before:],
                                     [note_on(0, 0x3C), bytes.fromhex("80 3c 00")])
                    self.assertEqual(self.quit(terminal), "")
                finally:
                    self.doCleanups()
                    self.recorder = MidiMonitor(self.server, "recorder")
                    self.addCleanup(self.recorder.stop)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
