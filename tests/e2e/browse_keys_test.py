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
import unittest

from harness import BINARY, RESET, JackServer, MidiMonitor, wait_until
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
        "  ?                these keys",
        "  q                quit"]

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
    Case("banks up and down without -a: the MSB wraps, the program and -b's LSB stay", ["-b", "127:3"], [
        Step(["Up"], ["tone no 0 "], tone(0, 0, 3)),
        Step(["Right"], ["tone no 1 "], then(1, 0, 3)),
        Step(["Down"], ["tone no 1 "], then(1, 127, 3)),
        Step(["Down"], ["tone no 1 "], then(1, 126, 3)),
        Step(["q"], [], [NOTE_OFF]),
    ]),
    Case("banks without -b start from 0", [], [
        Step(["Down"], ["tone no 0 "], tone(0, 127)),
        Step(["Up", "Up"], ["tone no 0 ", "tone no 0 "], then(0, 0) + then(0, 1)),
        Step(["q"], [], [NOTE_OFF]),
    ]),
    Case("digits and Enter choose a program; a number that is none is passed over", ["-b", "3"], [
        Step(["Enter"], [], []),  # nothing sounds yet: nothing to play again
        Step(["4", "2", "Enter"], ["tone no 42 "], tone(42, 3)),
        Step(["2", "0", "0", "Enter", "1", "2", "7", "Enter"], ["tone no 127 "], then(127, 3)),  # 200: none
        Step(["0", "0", "1", "2", "Enter", "0", "0", "7", "Enter"], ["tone no 7 "], then(7, 3)),  # 4 digits: none
        Step(["1", "2", "x", "Enter"], ["tone no 7 "], then(7, 3)),  # x drops the digits: Enter alone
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
        Step(["Up", "m"], ["tone no 1 ", "tone no 1 marked"], then(1, 1)),  # bank 1 has no General MIDI name
        Step(["q"], ["marked: -f 0{device}\tAcoustic Grand Piano", "marked: -f 1{device}\tBright Acoustic Piano",
                     "marked: -b 1 -f 1{device}"], [NOTE_OFF]),
    ]),
    Case("a mark on another channel and bank says so", ["-c", "2", "-b", "5:3", "-f", "9"], [
        Step(["Space", "m", "q"], ["tone no 9 ", "tone no 9 marked", "marked: -b 5:3 -f 9 -c 2{device}"],
             [bytes([0xB1, 0, 5]), bytes([0xB1, 32, 3]), bytes([0xC1, 9]), bytes([0x91, NOTE, 100]),
              bytes([0x91, NOTE, 0])]),
    ]),
    Case("with -a, each key moves through the walk's tones and banks", ["-i", "{instrument}", "-a", "-N"], [
        Step(["Left"], ["tone no 20 bank 8:0 Lead"], tone(20, 8, 0)),  # before the first: the last
        Step(["Right"], ["tone no 0 bank 0:0 Piano"], then(0, 0, 0)),
        Step(["Up"], ["tone no 0 bank 1:1 Piano Vari"], then(0, 1, 1)),
        Step(["Right"], ["tone no 7 bank 1:1 Strings Vari"], then(7, 1, 1)),
        Step(["3", "Enter"], ["tone no 0 bank 1:1 Piano Vari"], then(0, 1, 1)),  # nearer 0 than 7
        Step(["Up", "Up"], ["tone no 20 bank 8:0 Lead", "tone no 0 bank 0:0 Piano"], then(20, 8, 0) + then(0, 0, 0)),
        Step(["7", "Enter"], ["tone no 4 bank 0:0 Pad"], then(4, 0, 0)),  # as near 4 as 10: the lower
        Step(["1", "2", "7", "Enter"], ["tone no 10 bank 0:0 Organ"], then(10, 0, 0)),
        Step(["Down"], ["tone no 20 bank 8:0 Lead"], then(20, 8, 0)),
        Step(["Down", "m"], ["tone no 0 bank 1:1 Piano Vari", "tone no 0 marked"], then(0, 1, 1)),
        Step(["q"], ["marked: -b 1:1 -f 0{device} -i {instrument}\tPiano Vari"], [NOTE_OFF]),
    ]),
    Case("with -a, -b and -f choose where the walk begins", ["-i", "{instrument}", "-a", "-b", "1:1", "-f", "5"], [
        Step(["Down"], ["tone no 0 "], tone(0, 0, 0)),
        Step(["Right", "Right"], ["tone no 4 ", "tone no 10 "], then(4, 0, 0) + then(10, 0, 0)),
        Step(["Enter", "m", "q"], ["tone no 10 ", "tone no 10 marked",
                                   "marked: -b 0:0 -f 10{device} -i {instrument}\tOrgan"], then(10, 0, 0) + [NOTE_OFF]),
    ]),
    Case("with -a, the first tone of its own", ["-i", "{instrument}", "-a", "-b", "1:1", "-f", "5"], [
        Step(["Right", "Left"], ["tone no 7 ", "tone no 0 "], tone(7, 1, 1) + then(0, 1, 1)),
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


def expected_messages(case):
    return [message for step in case.steps for message in step.messages]


def run_steps(test, window, case, words, newline):
    """Types the case's keys, each step once the lines of the steps before it are written, and
    waits for the program to end; returns its exit status."""
    window.wait_for_output(PROMPT + newline)
    written = [PROMPT]
    for step in case.steps:
        window.press(*step.keys)
        written += [line.format(**words) for line in step.lines]
        output = window.wait_for_stdout(lambda output, count=len(written): output.count(newline.encode()) >= count,
                                        f"the lines of {step.keys}")
        test.assertEqual(output.decode().split(newline)[:len(written)], written, f"after {step.keys}")
    return window.wait_for_exit()


MONITOR = "midi monitor"  # a name with a space, which a mark's -d must quote
WORDS = {"device": " -d 'midi monitor'", "instrument": "walk.midnam"}


class BrowsingKeysInATerminal(unittest.TestCase):
    def setUp(self):
        self.server = JackServer("browse-keys")
        self.addCleanup(self.server.stop)
        self.directory = tempfile.mkdtemp(prefix="tonestep-browse-")
        self.addCleanup(shutil.rmtree, self.directory)
        with open(os.path.join(self.directory, WORDS["instrument"]), "w") as document:
            document.write(walk_midnam())
        self.env = dict(self.server.env, XDG_DATA_HOME=os.path.join(self.directory, "data"),
                        XDG_CACHE_HOME=os.path.join(self.directory, "cache"))

    def start(self, arguments):
        monitor = MidiMonitor(self.server, MONITOR)
        self.addCleanup(monitor.stop)
        arguments = [argument.format(**WORDS) for argument in arguments]
        window = TmuxWindow([os.path.abspath(BINARY), "-k", "-d", MONITOR, *arguments], self.env,
                            directory=self.directory)
        self.addCleanup(window.close)
        return monitor, window

    def test_each_key_sequence_prints_its_tones_and_sends_their_messages(self):
        for case in BROWSING:
            with self.subTest(case.name):
                monitor, window = self.start(case.arguments)
                try:
                    status = run_steps(self, window, case, WORDS, "\n")
                    self.assertEqual((status, window.stderr()), (0, b""))
                    expected = expected_messages(case) + RESET
                    self.assertEqual([m.hex(" ") for m in monitor.wait_for(len(expected))],
                                     [m.hex(" ") for m in expected])
                    before, after = window.terminal_settings()
                    self.assertEqual(after, before, "the terminal is left as it was found")
                finally:
                    # The next case's monitor takes the same name, which must then be free.
                    window.close()
                    monitor.stop()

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
