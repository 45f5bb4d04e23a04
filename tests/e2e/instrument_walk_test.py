"""The real binary playing an instrument's named tones to a real JACK server, with a MIDI recorder
standing in for the instrument: the Bank Selects and Program Changes of each tone as its document
gives them, its names, the mode's System Exclusive first, and the instrument a port's own name
says it is.

What a document names is read here again, on its own, with Python's XML reader, so that the
program's reader is checked against another."""

import glob
import os
import re
import shutil
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from harness import BINARY, RESET, TIMEOUT, JackServer, MidiMonitor, run_piped

INSTALLED = "/usr/share/ardour*/patchfiles"
GS_RESET = bytes.fromhex("f0 41 10 42 12 40 00 7f 00 41 f7")
NOTE_ON, NOTE_OFF = bytes([0x90, 0x45, 0x64]), bytes([0x90, 0x45, 0x00])

# An instrument of our own, in the user's folder: two banks, one selected by its MSB alone and
# one by MSB and LSB, a patch that selects its own bank, and a drum bank given controller 120,
# which is All Sound Off and no bank select. Channel 10 has a name set of its own.
OWN_DOCUMENT = """<?xml version="1.0" encoding="UTF-8"?>
<MIDINameDocument>
  <Author>tonestep's tests</Author>
  <MasterDeviceNames>
    <Manufacturer>Testworks</Manufacturer>
    <Model>TW-99 Module</Model>
    <CustomDeviceMode Name="Default">
      <ChannelNameSetAssignments>
        <ChannelNameSetAssign Channel="1" NameSet="Tones"/>
        <ChannelNameSetAssign Channel="10" NameSet="Kits"/>
      </ChannelNameSetAssignments>
    </CustomDeviceMode>
    <ChannelNameSet Name="Tones">
      <AvailableForChannels>
        <AvailableChannel Channel="1" Available="true"/>
      </AvailableForChannels>
      <PatchBank Name="Preset">
        <MIDICommands><ControlChange Control="0" Value="81"/></MIDICommands>
        <PatchNameList>
          <Patch Number="1" Name="Bright Piano" ProgramChange="0"/>
          <Patch Number="5" Name="Glass Pad" ProgramChange="4"/>
          <Patch Number="6" Name="Warm Strings" ProgramChange="5">
            <PatchMIDICommands>
              <ControlChange Control="0" Value="87"/>
              <ControlChange Control="32" Value="3"/>
              <ProgramChange Number="5"/>
            </PatchMIDICommands>
          </Patch>
        </PatchNameList>
      </PatchBank>
      <PatchBank Name="Variation">
        <MIDICommands>
          <ControlChange Control="0" Value="81"/>
          <ControlChange Control="32" Value="2"/>
        </MIDICommands>
        <UsesPatchNameList Name="Variation tones"/>
      </PatchBank>
    </ChannelNameSet>
    <ChannelNameSet Name="Kits">
      <AvailableForChannels>
        <AvailableChannel Channel="10" Available="true"/>
      </AvailableForChannels>
      <PatchBank Name="Drums">
        <MIDICommands><ControlChange Control="120" Value="0"/></MIDICommands>
        <PatchNameList>
          <Patch Number="1" Name="Studio Kit" ProgramChange="0"/>
        </PatchNameList>
      </PatchBank>
    </ChannelNameSet>
    <PatchNameList Name="Variation tones">
      <Patch Number="127" Name="Air Choir" ProgramChange="126"/>
    </PatchNameList>
  </MasterDeviceNames>
</MIDINameDocument>
"""
# An instrument of drum kits as a Cakewalk file marks them (its Drum line), selected by their
# Bank Select MSB alone.
DRUMS_CAKEWALK = (".Patch Names\r\n[Kits]\r\n0=Studio Kit\r\n8=Room Kit\r\n.Instrument Definitions\r\n"
                  "[Test Drums]\r\nBankSelMethod=1\r\nPatch[0]=Kits\r\nDrum[*,*]=1\r\n")
DRUM_ON, DRUM_OFF = bytes([0x99, 0x45, 0x64]), bytes([0x99, 0x45, 0x00])

# Each tone of channel 1 as the recorder must receive its selection, and its line with -N.
OWN_TONES = [
    ([bytes([0xB0, 0, 81]), bytes([0xC0, 0])], "tone no 0 bank 81 Bright Piano"),
    ([bytes([0xB0, 0, 81]), bytes([0xC0, 4])], "tone no 4 bank 81 Glass Pad"),
    ([bytes([0xB0, 0, 87]), bytes([0xB0, 32, 3]), bytes([0xC0, 5])], "tone no 5 bank 87:3 Warm Strings"),
    ([bytes([0xB0, 0, 81]), bytes([0xB0, 32, 2]), bytes([0xC0, 126])], "tone no 126 bank 81:2 Air Choir"),
]


def controls(commands):
    found = {}
    for change in commands.findall("ControlChange") if commands is not None else []:
        found[int(change.get("Control"))] = int(change.get("Value"))
    return found


def document_tones(path, channel):
    """(MSB or None, LSB or None, program, name) of each tone the document names on a channel
    counted from 1, in its order."""
    master = ElementTree.parse(path).getroot().find("MasterDeviceNames")
    lists = {names.get("Name"): names for names in master.findall("PatchNameList")}
    modes = master.findall("CustomDeviceMode")
    mode = next((m for m in modes if m.get("Name") == "Default"), modes[0])
    set_name = next(assign.get("NameSet") for assign in mode.iter("ChannelNameSetAssign")
                    if int(assign.get("Channel")) == channel)
    name_set = next(s for s in master.findall("ChannelNameSet") if s.get("Name") == set_name)
    tones = []
    for bank in name_set.findall("PatchBank"):
        bank_controls = controls(bank.find("MIDICommands"))
        patches = bank.find("PatchNameList")
        if patches is None:
            patches = lists[bank.find("UsesPatchNameList").get("Name")]
        for patch in patches.findall("Patch"):
            own = patch.find("PatchMIDICommands")
            selects = dict(bank_controls)
            selects.update(controls(own))
            program = patch.get("ProgramChange")
            if program is None:
                program = own.find("ProgramChange").get("Number")
            tones.append((selects.get(0), selects.get(32), int(program), patch.get("Name")))
    return tones


def selection(tone):
    msb, lsb, program, _ = tone
    messages = [bytes([0xB0, 0, msb])] if msb is not None else []
    messages += [bytes([0xB0, 32, lsb])] if lsb is not None else []
    return messages + [bytes([0xC0, program])]


def line_of(tone):
    msb, lsb, program, name = tone
    bank = "" if msb is None else f"bank {msb}" + ("" if lsb is None else f":{lsb}") + " "
    return f"tone no {program} {bank}{name}"


def installed(file_name):
    found = sorted(glob.glob(os.path.join(INSTALLED, file_name)))
    return found[-1] if found else None


def own_instruments(test, server):
    """A home of the test's own, removed at its end, with OWN_DOCUMENT among the user's instrument
    documents and DRUMS_CAKEWALK beside them: the environment that finds them, and the drums' file."""
    home = tempfile.mkdtemp(prefix="tonestep-instruments-")
    test.addCleanup(shutil.rmtree, home)
    folder = os.path.join(home, "data", "tonestep", "instruments")
    os.makedirs(folder)
    with open(os.path.join(folder, "Testworks_TW_99.midnam"), "w") as document:
        document.write(OWN_DOCUMENT)
    drums = os.path.join(home, "drums.ins")
    with open(drums, "w", newline="") as document:
        document.write(DRUMS_CAKEWALK)
    env = dict(server.env, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"))
    return env, drums


class InstrumentsThroughJack(unittest.TestCase):
    def setUp(self):
        self.server = JackServer("instrument-walk")
        self.addCleanup(self.server.stop)
        self.env, self.drums = own_instruments(self, self.server)

    def recorder(self, name):
        recorder = MidiMonitor(self.server, name)
        self.addCleanup(recorder.stop)
        return recorder

    def walk(self, recorder, turns, arguments, errors=""):
        """Steps through turns tones on the recorder's port; the messages it received and the
        tone lines printed, once standard error has said what it must."""
        before = len(recorder.messages())
        finished = run_piped(b"ab" * turns + b"q", self.env, arguments=["-d", recorder.port, *arguments])
        self.assertEqual((finished.returncode, finished.stderr.decode()), (0, errors))
        lines = finished.stdout.decode().splitlines()
        self.assertEqual(lines[0], "push any key,quit->q ")
        return recorder.wait_for(before + 1)[before:], lines[1:]

    def refused_walk(self, recorder, arguments):
        """A walk that ends before its prompt with status 2: its line; nothing reaches the recorder."""
        before = len(recorder.messages())
        finished = run_piped(b"abq", self.env, arguments=["-d", recorder.port, "-a", *arguments])
        self.assertEqual((finished.returncode, finished.stdout), (2, b""))
        self.assertEqual(recorder.messages()[before:], [])
        return finished.stderr.decode()

    def assert_turns(self, received, tones):
        """The messages of each turn in order: its selection, the note, its release; then the reset."""
        expected = [message for tone in tones for message in selection(tone) + [NOTE_ON, NOTE_OFF]] + RESET
        self.assertEqual([m.hex(" ") for m in received], [m.hex(" ") for m in expected])

    def test_a_port_named_after_a_model_is_that_instrument_without_being_told(self):
        recorder = self.recorder("TW-99 Module")
        listing = run_piped(b"", self.env, arguments=["--list"])
        self.assertEqual((listing.returncode, listing.stderr), (0, b""))
        self.assertRegex(listing.stdout.decode(),
                         r"(?m)^0: TW-99 Module:input \[JACK\] \(default\) .*Testworks TW-99 Module")

        received, lines = self.walk(recorder, len(OWN_TONES) + 1, ["-a", "-N"])
        tones = OWN_TONES + OWN_TONES[:1]  # after the last tone comes the first again
        self.assertEqual(lines, [line for _, line in tones])
        expected = [m for selects, _ in tones for m in selects + [NOTE_ON, NOTE_OFF]] + RESET
        self.assertEqual([m.hex(" ") for m in received], [m.hex(" ") for m in expected])

    def test_names_are_the_instruments_own_on_the_channel_played(self):
        recorder = self.recorder("TW-99 Module")
        # Channel 10's bank is given controller 120 (All Sound Off): it is never sent.
        received, lines = self.walk(recorder, 2, ["-a", "-N", "-c", "10"])
        self.assertEqual(lines, ["tone no 0 Studio Kit", "tone no 0 Studio Kit"])
        self.assertEqual(received[:3], [bytes([0xC9, 0]), bytes([0x99, 0x45, 0x64]), bytes([0x99, 0x45, 0])])
        self.assertFalse([m for m in received[:-len(RESET)] if m[0] & 0xF0 == 0xB0], received)
        # Without -a, the names of the bank played: a program it does not name has no name, and
        # no General MIDI name stands in for it.
        _, lines = self.walk(recorder, 3, ["-N", "-b", "81", "-f", "3"])
        self.assertEqual(lines, ["tone no 3 ", "tone no 4 Glass Pad", "tone no 5 "])

    def test_an_sc_88_pro_by_its_name_every_tone_bank_by_bank_with_its_mode_first(self):
        document = installed("Roland_SC_88_Pro.midnam")
        if document is None:
            self.skipTest("ardour-data's MIDNAM documents are not installed")
        tones = document_tones(document, 1)
        banks = []
        for tone in tones:
            if tone[:2] not in banks:
                banks.append(tone[:2])
        # Enough turns to cross from the first bank into the third.
        turns = next(i for i, tone in enumerate(tones) if tone[:2] == banks[2]) + 2
        recorder = self.recorder("usb-midi-cable")
        received, lines = self.walk(recorder, turns, ["-i", "sc-88pro", "-a", "-N", "-m", "gs"])
        self.assertEqual(received[0], GS_RESET)
        self.assert_turns(received[1:], tones[:turns])
        self.assertEqual(lines, [line_of(tone) for tone in tones[:turns]])

    def test_a_jv_1080_port_walks_its_documents_banks_and_prints_its_names(self):
        document = installed("Roland_JV_1080.midnam")
        if document is None:
            self.skipTest("ardour-data's MIDNAM documents are not installed")
        tones = document_tones(document, 1)
        second_bank = next(i for i, tone in enumerate(tones) if tone[:2] != tones[0][:2])
        turns = second_bank + 3
        recorder = self.recorder("JV-1080")
        listing = run_piped(b"", self.env, arguments=["--list"]).stdout.decode()
        self.assertRegex(listing, r"(?m)^0: JV-1080:input \[JACK\] \(default\) .*Roland JV-1080")
        received, lines = self.walk(recorder, turns, ["-a", "-N"])
        self.assert_turns(received, tones[:turns])
        self.assertEqual(lines, [line_of(tone) for tone in tones[:turns]])

    def test_a_jv_1080_port_without_a_bank_select_names_nothing_and_says_how_to_choose_a_bank(self):
        document = installed("Roland_JV_1080.midnam")
        if document is None:
            self.skipTest("ardour-data's MIDNAM documents are not installed")
        tones = document_tones(document, 1)
        recorder = self.recorder("JV-1080")
        # Every bank of its document sends a Bank Select (User is 80): with none sent, the
        # instrument plays whatever bank it is in, and none of its names is sure to be that tone's.
        self.assertFalse([tone for tone in tones if (tone[0] or 0) == 0 and (tone[1] or 0) == 0])
        first_bank = f"{tones[0][0]}:{tones[0][1]}"
        told = (f"tonestep: Roland JV-1080 names no tones in the bank it plays with no Bank Select, and none is "
                f"sent: no names are printed; choose a bank with -b (such as -b {first_bank}), or step through "
                "every tone with -a\n")
        received, lines = self.walk(recorder, 2, ["-N"], errors=told)
        self.assertEqual(lines, ["tone no 0 ", "tone no 1 "])
        self.assertEqual([m.hex(" ") for m in received],
                         [m.hex(" ") for m in [bytes([0xC0, 0]), NOTE_ON, NOTE_OFF, bytes([0xC0, 1]), NOTE_ON,
                                               NOTE_OFF] + RESET])
        # Given a bank, the names are that bank's, as it is sent.
        chosen = next(tone for tone in tones if tone[:2] != tones[0][:2])
        msb, lsb, program, name = chosen
        received, lines = self.walk(recorder, 1, ["-N", "-b", f"{msb}:{lsb}", "-f", str(program)])
        self.assertEqual(lines, [f"tone no {program} {name}"])
        self.assert_turns(received, [chosen])

    def test_an_sc_88_pro_without_a_bank_select_names_the_tones_of_its_own_map_it_starts_in(self):
        document = installed("Roland_SC_88_Pro.midnam")
        if document is None:
            self.skipTest("ardour-data's MIDNAM documents are not installed")
        tones = document_tones(document, 1)
        # Every tone sends the LSB of a map: its own, 3, first, then the SC-88's and the SC-55's.
        # MSB 0 of its own map is what it starts in.
        self.assertEqual([{tone[1] for tone in tones}, tones[0][:2]], [{1, 2, 3}, (0, 3)])
        starting = {tone[2]: tone[3] for tone in reversed(tones) if tone[:2] == (0, 3)}
        recorder = self.recorder("usb-midi-cable")
        received, lines = self.walk(recorder, 2, ["-i", "sc-88pro", "-N"])
        self.assertEqual(lines, [f"tone no 0 {starting[0]}", f"tone no 1 {starting[1]}"])
        self.assertEqual([m.hex(" ") for m in received],
                         [m.hex(" ") for m in [bytes([0xC0, 0]), NOTE_ON, NOTE_OFF, bytes([0xC0, 1]), NOTE_ON,
                                               NOTE_OFF] + RESET])

    def test_a_cakewalk_instrument_of_drum_kits_plays_them_on_channel_10(self):
        instrument = f"{self.drums}:Test Drums"
        kits = [(0, "Studio Kit"), (8, "Room Kit"), (0, "Studio Kit")]
        recorder = self.recorder("drum-module")
        received, lines = self.walk(recorder, len(kits), ["-i", instrument, "-a", "-N"])
        self.assertEqual(lines, [f"tone no {program} bank 0 {name}" for program, name in kits])
        expected = [m for program, _ in kits for m in [bytes([0xB9, 0, 0]), bytes([0xC9, program]), DRUM_ON, DRUM_OFF]]
        self.assertEqual([m.hex(" ") for m in received], [m.hex(" ") for m in expected + RESET])
        # Without -a, the programs of the bank it is in, on the channel its names are those of.
        received, lines = self.walk(recorder, 2, ["-i", instrument, "-N"])
        self.assertEqual(lines, ["tone no 0 Studio Kit", "tone no 1 "])
        expected = [bytes([0xC9, 0]), DRUM_ON, DRUM_OFF, bytes([0xC9, 1]), DRUM_ON, DRUM_OFF]
        self.assertEqual([m.hex(" ") for m in received], [m.hex(" ") for m in expected + RESET])
        # Given another channel, it names nothing there, and says where it does.
        self.assertEqual(self.refused_walk(recorder, ["-i", instrument, "-c", "1"]),
                         "tonestep: Test Drums names no tones on channel 1; it names tones on channel 10; "
                         "choose one with -c\n")

    def test_an_instrument_naming_nothing_on_the_channel_says_which_channels_it_names_tones_on(self):
        if installed("Roland_MT_32.midnam") is None:
            self.skipTest("ardour-data's MIDNAM documents are not installed")
        self.assertEqual(self.refused_walk(self.recorder("usb-midi-cable"), ["-i", "mt-32"]),
                         "tonestep: Roland MT-32 names no tones on channel 1; it names tones on channels 2-10; "
                         "choose one with -c\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
