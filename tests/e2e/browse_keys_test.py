"""The browsing keys (-k) typed into a real terminal: tonestep in a tmux window, playing to a
private JACK server with a MIDI recorder as the device. Each key sequence of the table gives the
tone lines it must print and the MIDI bytes that must reach the device; the same table drives
tonestep.exe in Wine's console (wine_browse_keys_test.py), so that the two stay alike."""

import collections
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

from harness import BINARY, RESET, JackServer, MidiMonitor, wait_until
from instrument_walk_test import document_tones, installed, line_of, selection
from tmux_window import TmuxWindow

PROMPT = "push Space or Right for the next tone, ? for the keys, q to quit"
HELP = ["keys:",
        "  Right, Space     the next tone",
        "  Left, Backspace  the previous tone",
        "  Up, Down         the next, the previous bank",
        "  digits, Enter    that program",
        "  Enter            this tone again",
        "  .                silence",
        "  m                mark this tone, or unmark it",
        "  /, words, Enter  the next tone whose name holds the words",
        "  n                the next tone they find",
        "  ?                these keys",
        "  q, Ctrl+C        quit"]

# An instrument of three banks, each selected by MSB and LSB, whose programs leave gaps: a
# number typed is then played as the nearest program its bank has. The same tones are written
# as a MIDNAM document for Linux and as a Cakewalk file for Windows, which reads no MIDNAM.
WALK_BANKS = [
    # MSB, LSB, the bank's programs and their names
    (0, 0, [(0, "Piano"), (4, "Pad"), (10, "Organ")]),
    (1, 1, [(0, "Piano Vari"), (7, "Strings Vari")]),
    (8, 0, [(20, "Lead")]),
]


def walk_midnam():
    banks = ""
    for msb, lsb, programs in WALK_BANKS:
        patches = "".join(f'<Patch Number="{program + 1}" Name="{name}" ProgramChange="{program}"/>'
                          for program, name in programs)
        banks += (f'<PatchBank Name="Bank {msb}:{lsb}"><MIDICommands><ControlChange Control="0" Value="{msb}"/>'
                  f'<ControlChange Control="32" Value="{lsb}"/></MIDICommands>'
                  f'<PatchNameList>{patches}</PatchNameList></PatchBank>\n')
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<MIDINameDocument>
  <Author>tonestep's tests</Author>
  <MasterDeviceNames>
    <Manufacturer>Testworks</Manufacturer>
    <Model>Walk Module</Model>
    <CustomDeviceMode Name="Default">
      <ChannelNameSetAssignments><ChannelNameSetAssign Channel="1" NameSet="Tones"/></ChannelNameSetAssignments>
    </CustomDeviceMode>
    <ChannelNameSet Name="Tones">
      <AvailableForChannels><AvailableChannel Channel="1" Available="true"/></AvailableForChannels>
{banks}    </ChannelNameSet>
  </MasterDeviceNames>
</MIDINameDocument>
"""


def walk_cakewalk():
    lists = "".join(f"[Bank {msb}:{lsb}]\r\n" + "".join(f"{program}={name}\r\n" for program, name in programs)
                    for msb, lsb, programs in WALK_BANKS)
    patches = "".join(f"Patch[{msb * 128 + lsb}]=Bank {msb}:{lsb}\r\n" for msb, lsb, _ in WALK_BANKS)
    return (f"; tonestep's tests\r\n.Patch Names\r\n{lists}.Instrument Definitions\r\n[Walk Module]\r\n"
            f"{patches}").encode()


NOTE = 69
NOTE_ON, NOTE_OFF = bytes([0x90, NOTE, 100]), bytes([0x90, NOTE, 0])


def tone(program, msb=None, lsb=None, on=(NOTE_ON,)):
    """A tone as it reaches the device while no note sounds: its Bank Select, its Program Change,
    its note."""
    selects = [bytes([0xB0, 0, msb])] if msb is not None else []
    selects += [bytes([0xB0, 32, lsb])] if lsb is not None else []
    return selects + [bytes([0xC0, program]), *on]


def then(program, msb=None, lsb=None):
    """The note sounding released, then the tone."""
    return [NOTE_OFF, *tone(program, msb, lsb)]


# Keys as tmux names them, typed in one go; the lines they print; the MIDI messages they send.
Step = collections.namedtuple("Step", "keys lines messages")
# In the lines and arguments, {device} stands for the words with which the platform's run
# chooses its device (" -d 'midi monitor'" on Linux), {instrument} for the walk's file.
Case = collections.namedtuple("Case", "name arguments steps")

CHORD_ON = [bytes([0x90, note, 100]) for note in (60, 64, 67)]
CHORD_OFF = [bytes([0x90, note, 0]) for note in (60, 64, 67)]
BURST = 50

BROWSING = [
    Case("next and previous, wrapping at both ends", [], [
        Step(["Left"], ["tone no 127 "], tone(127)),  # before the first tone: the one before program 0
        Step(["Right"], ["tone no 0 "], then(0)),
        Step(["Space"], ["tone no 1 "], then(1)),
        Step(["BSpace"], ["tone no 0 "], then(0)),
        Step(["BSpace"], ["tone no 127 "], then(127)),
        Step(["q"], [], [NOTE_OFF]),
    ]),
    Case("the first tone is -f's, the one before it its program less one", ["-f", "126"], [
        Step(["BSpace"], ["tone no 125 "], tone(125)),
        Step(["Right", "Right"], ["tone no 126 ", "tone no 127 "], then(126) + then(127)),
        Step(["Right"], ["tone no 0 "], then(0)),
        Step(["q"], [], [NOTE_OFF]),
    ]),
    # Each line shows the Bank Select that is sent, with or without -N.
    Case("banks up and down without -a: the MSB wraps, the program and -b's LSB stay", ["-b", "127:3"], [
        Step(["Up"], ["tone no 0 bank 0:3 "], tone(0, 0, 3)),
        Step(["Right"], ["tone no 1 bank 0:3 "], then(1, 0, 3)),
        Step(["Down"], ["tone no 1 bank 127:3 "], then(1, 127, 3)),
        Step(["Down"], ["tone no 1 bank 126:3 "], then(1, 126, 3)),
        Step(["q"], [], [NOTE_OFF]),
    ]),
    Case("banks without -b start from 0", [], [
        Step(["Down"], ["tone no 0 bank 127 "], tone(0, 127)),
        Step(["Up", "Up"], ["tone no 0 bank 0 ", "tone no 0 bank 1 "], then(0, 0) + then(0, 1)),
        Step(["q"], [], [NOTE_OFF]),
    ]),
    Case("an LSB alone is shown as -b takes it", ["-b", "-:5", "-f", "3"], [
        Step(["Space"], ["tone no 3 bank -:5 "], tone(3, lsb=5)),
        Step(["Up"], ["tone no 3 bank 1:5 "], then(3, 1, 5)),
        Step(["q"], [], [NOTE_OFF]),
    ]),
    Case("digits and Enter choose a program; a number that is none is passed over", ["-b", "3"], [
        Step(["Enter"], [], []),  # nothing sounds yet: nothing to play again
        Step(["4", "2", "Enter"], ["tone no 42 bank 3 "], tone(42, 3)),
        Step(["2", "0", "0", "Enter", "1", "2", "7", "Enter"], ["tone no 127 bank 3 "], then(127, 3)),  # 200: none
        Step(["0", "0", "1", "2", "Enter", "0", "0", "7", "Enter"], ["tone no 7 bank 3 "], then(7, 3)),  # 4 digits
        Step(["1", "2", "x", "Enter"], ["tone no 7 bank 3 "], then(7, 3)),  # x drops the digits: Enter alone
        Step(["q"], [], [NOTE_OFF]),
    ]),
    Case("Enter plays the tone again, . silences it", [], [
        Step(["Right"], ["tone no 0 "], tone(0)),
        Step(["Enter"], ["tone no 0 "], then(0)),
        Step([".", "."], [], [NOTE_OFF]),  # the second has nothing left to release
        Step(["Enter"], ["tone no 0 "], tone(0)),
        Step(["Right", "."], ["tone no 1 "], then(1) + [NOTE_OFF]),
        Step(["q"], [], []),
    ]),
    Case("keys that mean nothing are passed over and the note sounds on; ? tells the keys", [], [
        Step(["Right"], ["tone no 0 "], tone(0)),
        # Escape is followed by a key that means nothing either, whether the two are read as
        # one key (Alt+x) or as two.
        Step(["F1", "Home", "DC", "PPage", "Tab", "Q", "Escape", "x", "?"], HELP, []),
        Step(["m"], ["tone no 0 marked"], []),
        Step(["q"], ["marked: -f 0{device}\tAcoustic Grand Piano"], [NOTE_OFF]),
    ]),
    Case("marks are told at the end, in the order marked, with what plays them again", ["-N"], [
        Step(["m"], [], []),  # nothing sounds yet: nothing to mark
        Step(["Right", "Right", "m"], ["tone no 0 Acoustic Grand Piano", "tone no 1 Bright Acoustic Piano",
                                       "tone no 1 marked"], tone(0) + then(1)),
        Step(["Left", "m"], ["tone no 0 Acoustic Grand Piano", "tone no 0 marked"], then(0)),
        Step(["Right", "m", "m"], ["tone no 1 Bright Acoustic Piano", "tone no 1 unmarked", "tone no 1 marked"],
             then(1)),
        Step(["Up", "m"], ["tone no 1 bank 1 ", "tone no 1 marked"], then(1, 1)),  # no General MIDI name there
        Step(["q"], ["marked: -f 0{device}\tAcoustic Grand Piano", "marked: -f 1{device}\tBright Acoustic Piano",
                     "marked: -b 1 -f 1{device}"], [NOTE_OFF]),
    ]),
    Case("a mark on another channel and bank says so", ["-c", "2", "-b", "5:3", "-f", "9"], [
        Step(["Space", "m", "q"], ["tone no 9 bank 5:3 ", "tone no 9 marked", "marked: -b 5:3 -f 9 -c 2{device}"],
             [bytes([0xB1, 0, 5]), bytes([0xB1, 32, 3]), bytes([0xC1, 9]), bytes([0x91, NOTE, 100]),
              bytes([0x91, NOTE, 0])]),
    ]),
    # Up and Down keep the program, in the next or previous bank that has it; where none other
    # has it, the first tone of the next or previous bank.
    Case("with -a, each key moves through the walk's tones and banks", ["-i", "{instrument}", "-a", "-N"], [
        Step(["Left"], ["tone no 20 bank 8:0 Lead"], tone(20, 8, 0)),  # before the first: the last
        Step(["Right"], ["tone no 0 bank 0:0 Piano"], then(0, 0, 0)),
        Step(["Up"], ["tone no 0 bank 1:1 Piano Vari"], then(0, 1, 1)),
        Step(["Right"], ["tone no 7 bank 1:1 Strings Vari"], then(7, 1, 1)),
        Step(["3", "Enter"], ["tone no 0 bank 1:1 Piano Vari"], then(0, 1, 1)),  # nearer 0 than 7
        # Bank 8:0 has no program 0: passed over, both ways.
        Step(["Up", "Up"], ["tone no 0 bank 0:0 Piano", "tone no 0 bank 1:1 Piano Vari"],
             then(0, 0, 0) + then(0, 1, 1)),
        Step(["Down"], ["tone no 0 bank 0:0 Piano"], then(0, 0, 0)),
        Step(["7", "Enter"], ["tone no 4 bank 0:0 Pad"], then(4, 0, 0)),  # as near 4 as 10: the lower
        Step(["1", "2", "7", "Enter"], ["tone no 10 bank 0:0 Organ"], then(10, 0, 0)),
        Step(["Down"], ["tone no 20 bank 8:0 Lead"], then(20, 8, 0)),  # no other bank has 10
        Step(["Up"], ["tone no 0 bank 0:0 Piano"], then(0, 0, 0)),  # nor 20: the next bank's first
        Step(["Left", "Down", "m"], ["tone no 20 bank 8:0 Lead", "tone no 0 bank 1:1 Piano Vari", "tone no 0 marked"],
             then(20, 8, 0) + then(0, 1, 1)),
        Step(["q"], ["marked: -b 1:1 -f 0{device} -i {instrument}\tPiano Vari"], [NOTE_OFF]),
    ]),
    Case("with -a, -b and -f choose where the walk begins", ["-i", "{instrument}", "-a", "-b", "1:1", "-f", "5"], [
        Step(["Down"], ["tone no 0 bank 0:0 "], tone(0, 0, 0)),
        Step(["Right", "Right"], ["tone no 4 bank 0:0 ", "tone no 10 bank 0:0 "], then(4, 0, 0) + then(10, 0, 0)),
        Step(["Enter", "m", "q"], ["tone no 10 bank 0:0 ", "tone no 10 marked",
                                   "marked: -b 0:0 -f 10{device} -i {instrument}\tOrgan"], then(10, 0, 0) + [NOTE_OFF]),
    ]),
    Case("with -a, the first tone of its own", ["-i", "{instrument}", "-a", "-b", "1:1", "-f", "5"], [
        Step(["Right", "Left"], ["tone no 7 bank 1:1 ", "tone no 0 bank 1:1 "], tone(7, 1, 1) + then(0, 1, 1)),
        Step(["q"], [], [NOTE_OFF]),
    ]),
    Case("a chord's notes start in the order given and are released together", ["-n", "C4,E4,G4"], [
        Step(["Right"], ["tone no 0 "], tone(0, on=CHORD_ON)),
        Step(["Right"], ["tone no 1 "], CHORD_OFF + tone(1, on=CHORD_ON)),
        Step(["."], [], CHORD_OFF),
        Step(["q"], [], []),
    ]),
    Case(f"{BURST} arrows typed as fast as the terminal takes them: each tone once, in order", [], [
        Step(["Right"], ["tone no 0 "], tone(0)),
        Step(["Right"] * BURST, [f"tone no {n} " for n in range(1, BURST + 1)],
             [message for n in range(1, BURST + 1) for message in then(n)]),
        Step(["q"], [], [NOTE_OFF]),
    ]),
]


# Keys that Wine's console keeps for itself and never gives the program as keys, so that they are
# typed in a terminal on Linux only; on Windows _getch gives Ctrl+C as the same code, 3.
TERMINAL_ONLY = [
    Case("Ctrl+C ends the run as q does, and the marks are told", [], [
        Step(["Right", "m"], ["tone no 0 ", "tone no 0 marked"], tone(0)),
        Step(["4", "C-c"], ["marked: -f 0{device}\tAcoustic Grand Piano"], [NOTE_OFF]),  # digits or not
    ]),
]


def expected_messages(case):
    return [message for step in case.steps for message in step.messages]


# Among a step's keys: the keys before it are typed, and the rest a moment after, so that an
# Escape before it is read as a key of its own, not as the start of an Alt key with the next
# (the terminal's wait for the rest of a sequence is 50 ms here; Wine's console has its own).
PAUSE = None
PAUSE_SECONDS = 0.5


def press_keys(window, keys):
    groups = [[]]
    for key in keys:
        if key is PAUSE:
            groups.append([])
        else:
            groups[-1].append(key)
    for number, group in enumerate(groups):
        if number > 0:
            time.sleep(PAUSE_SECONDS)
        if group:
            window.press(*group)


def run_steps(test, window, case, words, newline):
    """Types the case's keys, each step once the lines of the steps before it are written, and
    waits for the program to end; returns its exit status."""
    window.wait_for_output(PROMPT + newline)
    written = [PROMPT]
    for step in case.steps:
        press_keys(window, step.keys)
        written += [line.format(**words) for line in step.lines]
        output = window.wait_for_stdout(lambda output, count=len(written): output.count(newline.encode()) >= count,
                                        f"the lines of {step.keys}")
        test.assertEqual(output.decode().split(newline)[:len(written)], written, f"after {step.keys}")
    return window.wait_for_exit()


def check_case(test, monitor, window, case):
    """Types the case's keys into tonestep's terminal, then checks that it ended by itself, that
    the device received the case's messages and the reset, and that the terminal is as found;
    the window and the monitor are ended on every path, since the next case's monitor takes the
    same name, which must then be free."""
    try:
        status = run_steps(test, window, case, WORDS, "\n")
        test.assertEqual((status, window.stderr()), (0, b""))
        expected = expected_messages(case) + RESET
        test.assertEqual([m.hex(" ") for m in monitor.wait_for(len(expected))], [m.hex(" ") for m in expected])
        before, after = window.terminal_settings()
        test.assertEqual(after, before, "the terminal is left as it was found")
    finally:
        window.close()
        monitor.stop()


MONITOR = "midi monitor"  # a name with a space, which a mark's -d must quote
WORDS = {"device": " -d 'midi monitor'", "instrument": "walk.midnam"}


class WalkInATerminal:
    """For a test case: a private JACK server, the walk's document in a folder of its own, and
    tonestep started with -k in a tmux window there, a MIDI recorder as its device."""

    def setUp(self):
        self.server = JackServer("browse-keys")
        self.addCleanup(self.server.stop)
        self.directory = tempfile.mkdtemp(prefix="tonestep-browse-")
        self.addCleanup(shutil.rmtree, self.directory)
        with open(os.path.join(self.directory, WORDS["instrument"]), "w") as document:
            document.write(walk_midnam())
        self.env = dict(self.server.env, XDG_DATA_HOME=os.path.join(self.directory, "data"),
                        XDG_CACHE_HOME=os.path.join(self.directory, "cache"))

    def start(self, arguments, output_on_screen=False):
        monitor = MidiMonitor(self.server, MONITOR)
        self.addCleanup(monitor.stop)
        arguments = [argument.format(**WORDS) for argument in arguments]
        window = TmuxWindow([os.path.abspath(BINARY), "-k", "-d", MONITOR, *arguments], self.env,
                            output_on_screen=output_on_screen, directory=self.directory)
        self.addCleanup(window.close)
        return monitor, window


class BrowsingKeysInATerminal(WalkInATerminal, unittest.TestCase):
    def test_each_key_sequence_prints_its_tones_and_sends_their_messages(self):
        for case in BROWSING + TERMINAL_ONLY:
            with self.subTest(case.name):
                monitor, window = self.start(case.arguments)
                check_case(self, monitor, window, case)

    def test_sigterm_releases_the_note_tells_the_marks_and_resets_the_device(self):
        monitor, window = self.start([])
        window.wait_for_output(PROMPT + "\n")
        window.press("Right", "m", "Right")
        window.wait_for_output("tone no 1 \n")
        program = wait_until(lambda: tonestep_in(window.pane_process()), "tonestep to run")
        os.kill(program, signal.SIGTERM)
        self.assertEqual(window.wait_for_exit(), 128 + signal.SIGTERM)
        self.assertEqual(window.stdout().decode().splitlines(),
                         [PROMPT, "tone no 0 ", "tone no 0 marked", "tone no 1 ",
                          "marked: -f 0 -d 'midi monitor'\tAcoustic Grand Piano"])
        self.assertEqual(window.stderr(), b"")
        expected = tone(0) + then(1) + [NOTE_OFF] + RESET
        self.assertEqual([m.hex(" ") for m in monitor.wait_for(len(expected))], [m.hex(" ") for m in expected])
        before, after = window.terminal_settings()
        self.assertEqual(after, before, "the terminal is left as it was found")


def literal(line):
    """A line as the table's lines are written, whose braces stand for words."""
    return line.replace("{", "{{").replace("}", "}}")


def bank_number(tone):
    """A tone's bank as its numbers sort: MSB, then LSB, a controller not sent first."""
    msb, lsb, _, _ = tone
    return (-1 if msb is None else msb, -1 if lsb is None else lsb)


def bank_moved(tones, current, step):
    """The tone an instrument's bank button reaches from tones[current] (step 1 for Up, -1 for
    Down): the same program in the next bank by number that has it, round, or where no other
    bank has it, the first tone of the next bank."""
    program, bank = tones[current][2], bank_number(tones[current])
    holding = sorted({bank_number(tone) for tone in tones if tone[2] == program})
    if len(holding) > 1:
        target = holding[(holding.index(bank) + step) % len(holding)]
        return next(i for i, tone in enumerate(tones) if bank_number(tone) == target and tone[2] == program)
    banks = sorted({bank_number(tone) for tone in tones})
    target = banks[(banks.index(bank) + step) % len(banks)]
    return next(i for i, tone in enumerate(tones) if bank_number(tone) == target)


class BanksOfInstalledInstruments(unittest.TestCase):
    """Up and Down through Ardour's documents of real instruments, each started at a tone with
    -b and -f, and pressed until the banks have come round."""

    CASES = [
        # file, -i, channel, -b, -f; the issue's own: Orchestra 2, in 9:3, and Up
        ("Roland_SC_88_Pro.midnam", "sc-88pro", 1, "9:3", 48),
        # a drum kit only its own map has: the next map's first kit
        ("Roland_SC_88_Pro.midnam", "sc-88pro", 10, "0:3", 2),
        # banks told apart by their LSB: Preset D, then the expansion's banks
        ("Roland_JV_1080.midnam", "jv 1080", 1, "81:3", 5),
    ]

    def setUp(self):
        self.server = JackServer("browse-banks")
        self.addCleanup(self.server.stop)
        directory = tempfile.mkdtemp(prefix="tonestep-banks-")
        self.addCleanup(shutil.rmtree, directory)
        self.env = dict(self.server.env, XDG_DATA_HOME=os.path.join(directory, "data"),
                        XDG_CACHE_HOME=os.path.join(directory, "cache"))

    def test_up_and_down_keep_the_program_in_the_banks_that_have_it_in_the_order_of_their_numbers(self):
        for file_name, instrument, channel, bank, first in self.CASES:
            document = installed(file_name)
            if document is None:
                self.skipTest("ardour-data's MIDNAM documents are not installed")
            with self.subTest(file_name, channel=channel, bank=bank, first=first):
                tones = document_tones(document, channel)
                msb, lsb = (int(number) for number in bank.split(":"))
                start = next(i for i, tone in enumerate(tones)
                             if tone[:2] == (msb, lsb) and tone[2] >= first)
                # Up until the banks that have the first tone's program come round to it again (to
                # every bank once, where none other has it), then Down as many times.
                holding = {bank_number(tone) for tone in tones if tone[2] == tones[start][2]}
                presses = (len(holding) if len(holding) > 1 else len({bank_number(tone) for tone in tones})) + 1
                ups, current = [], start
                for _ in range(presses):
                    current = bank_moved(tones, current, 1)
                    ups.append(current)
                downs = []
                for _ in range(presses):
                    current = bank_moved(tones, current, -1)
                    downs.append(current)

                monitor = MidiMonitor(self.server, MONITOR)
                self.addCleanup(monitor.stop)
                window = TmuxWindow([os.path.abspath(BINARY), "-k", "-N", "-d", MONITOR, "-i", instrument, "-a",
                                     "-c", str(channel), "-b", bank, "-f", str(first)], self.env)
                self.addCleanup(window.close)
                status_byte = channel - 1
                on = lambda messages: [bytes([m[0] | status_byte, *m[1:]]) for m in messages]
                steps = [Step(["Space"], [literal(line_of(tones[start]))], on(selection(tones[start]) + [NOTE_ON])),
                         *[Step([key] * presses, [literal(line_of(tones[i])) for i in reached],
                                on([m for i in reached for m in [NOTE_OFF, *selection(tones[i]), NOTE_ON]]))
                           for key, reached in (("Up", ups), ("Down", downs))],
                         Step(["q"], [], on([NOTE_OFF]))]
                check_case(self, monitor, window, Case(file_name, [], steps))


def tonestep_in(process):
    """The process ID of tonestep among the process's descendants, or None."""
    try:
        with open(f"/proc/{process}/task/{process}/children") as f:
            children = [int(child) for child in f.read().split()]
    except OSError:
        return None
    for child in children:
        try:
            if os.readlink(f"/proc/{child}/exe") == os.path.realpath(BINARY):
                return child
        except OSError:
            continue
        found = tonestep_in(child)
        if found is not None:
            return found
    return None


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
