"""The real binary's command line: bad ones refused before any device is opened, --help and
--version, and on a private JACK server with two MIDI recorders as instruments, the list of
devices, the device chosen and the exact bytes that each option sends."""

import os
import shlex
import subprocess
import sys
import tempfile
import unittest

from harness import (BINARY, RESET, TIMEOUT, JackServer, MidiMonitor, no_server_env, run_piped, unwritable_output,
                     wait_until)

PROMPT = b"push any key,quit->q \n"
COMPLETION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "completion", "tonestep.bash")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
USAGE_HINT = "Try 'tonestep --help'."

# A user's own instrument document, and a Cakewalk file of two instruments, for the completion.
MIDNAM_DOCUMENT = """<?xml version="1.0" encoding="UTF-8"?>
<MIDINameDocument>
  <MasterDeviceNames>
    <Manufacturer>Zyxtone</Manufacturer>
    <Model>Q-7</Model>
    <Model>Q-7 Pro</Model>
    <ChannelNameSet Name="Voices">
      <AvailableForChannels><AvailableChannel Channel="1" Available="true"/></AvailableForChannels>
      <PatchBank Name="Preset">
        <PatchNameList><Patch Number="1" Name="Grand" ProgramChange="0"/></PatchNameList>
      </PatchBank>
    </ChannelNameSet>
  </MasterDeviceNames>
</MIDINameDocument>
"""
CAKEWALK_FILE = (".Patch Names\r\n\r\n[Voices]\r\n0=Grand\r\n\r\n.Instrument Definitions\r\n\r\n"
                 "[Qwv Alpha One]\r\nPatch[*]=Voices\r\n\r\n[Qwv Beta]\r\nPatch[*]=Voices\r\n")


def user_document(test, folder_prefix):
    """MIDNAM_DOCUMENT as a user's own file, in a folder of its own that the test's end removes:
    the folder and the document's path."""
    folder = tempfile.TemporaryDirectory(prefix=folder_prefix)
    test.addCleanup(folder.cleanup)
    document = os.path.join(folder.name, "zyxtone.midnam")
    with open(document, "w") as f:
        f.write(MIDNAM_DOCUMENT)
    return folder.name, document


BAD_COMMAND_LINES = [
    # arguments, the line on standard error between "tonestep: " and ". Try 'tonestep --help'."
    (["--frobnicate"], "unknown option '--frobnicate'"),
    (["-x"], "unknown option '-x'"),
    # A letter in a group that is no option is named alone, in its group, as getopt names it.
    (["-lxst"], "unknown option '-x' in '-lxst'"),
    (["-l=1"], "unknown option '-=' in '-l=1'"),
    (["stray"], "unexpected argument 'stray'"),
    (["--", "--list"], "unexpected argument '--list'"),
    (["--channel"], "option '--channel' needs a value"),
    (["-d"], "option '-d' needs a value"),
    (["--sound"], "option '--soundfont' needs a value"),
    # A flag given a value, even an empty one or one that reads as false, is refused.
    (["--list=garbage"], "option '--list' takes no value"),
    (["--list=0"], "option '--list' takes no value"),
    (["--help=no"], "option '--help' takes no value"),
    (["--version=false"], "option '--version' takes no value"),
    (["--names="], "option '--names' takes no value"),
    # A beginning of more than one long option.
    (["--ve"], "option '--ve' is ambiguous: --velocity or --version"),
    (["--n", "60"], "option '--n' is ambiguous: --note or --names"),
    # An empty value after '=' is the option's value; the next word is not.
    (["--channel=", "3"], "--channel '': give a channel from 1 to 16"),
    (["--device=", "-l"], "--device '': give a number from 'tonestep --list' or a part of a device's name"),
    (["--soundfont", ""], "--soundfont '': give an SF2 or SF3 file"),
    (["--channel", "0"], "--channel '0': give a channel from 1 to 16"),
    (["--channel=17"], "--channel '17': give a channel from 1 to 16"),
    (["-c", "1x"], "--channel '1x': give a channel from 1 to 16"),
    (["--bank", "128"], "--bank '128': give MSB or MSB:LSB, each from 0 to 127"),
    (["-b", "1:"], "--bank '1:': give MSB or MSB:LSB, each from 0 to 127"),
    (["-b", "1:2:3"], "--bank '1:2:3': give MSB or MSB:LSB, each from 0 to 127"),
    (["--note", "H4"], "--note 'H4': give a note from 0 to 127, or a name from C-1 to G9 such as A4, C#3 or Bb2"),
    (["-n", "G#9"],  # 128, one above the highest
     "--note 'G#9': give a note from 0 to 127, or a name from C-1 to G9 such as A4, C#3 or Bb2"),
    (["--velocity", "0"], "--velocity '0': give a velocity from 1 to 127 (0 would release the note)"),
    (["-v", "128"], "--velocity '128': give a velocity from 1 to 127 (0 would release the note)"),
    (["--first", "128"], "--first '128': give a program from 0 to 127"),
    (["-b", "-"], "--bank '-': give MSB or MSB:LSB, each from 0 to 127"),  # "-" is an MSB not sent: LSB needed
    (["-b", "-:128"], "--bank '-:128': give MSB or MSB:LSB, each from 0 to 127"),
    # A chord: each note once, each a note, one comma between two, at most 8.
    (["-n", "C4,60"], "--note 'C4,60': 'C4' and '60' are the same note; give each once"),
    (["--note=C4,E4,C4"], "--note 'C4,E4,C4': 'C4' and 'C4' are the same note; give each once"),
    (["-n", "C4,H4"], "--note 'C4,H4': 'H4' is no note; give a note from 0 to 127, or a name from C-1 to G9 such as "
                      "A4, C#3 or Bb2"),
    (["-n", "C4,,E4"], "--note 'C4,,E4': give the notes separated by single commas"),
    (["-n", "C4,"], "--note 'C4,': give the notes separated by single commas"),
    (["-n", "60,61,62,63,64,65,66,67,68"], "--note '60,61,62,63,64,65,66,67,68': give at most 8 notes"),
    # Seconds from 0.2 to 60 as a person writes them: no sign, exponent or decimal comma.
    (["-t", "0.1"], "--every '0.1': give the seconds from 0.2 to 60, such as 2 or 1.5"),
    (["--every=60.01"], "--every '60.01': give the seconds from 0.2 to 60, such as 2 or 1.5"),
    (["-t", "1e1"], "--every '1e1': give the seconds from 0.2 to 60, such as 2 or 1.5"),
    (["-t", "-1"], "--every '-1': give the seconds from 0.2 to 60, such as 2 or 1.5"),
    (["-t", "0,5"], "--every '0,5': give the seconds from 0.2 to 60, such as 2 or 1.5"),
    (["-t", "."], "--every '.': give the seconds from 0.2 to 60, such as 2 or 1.5"),
    (["-t", "two"], "--every 'two': give the seconds from 0.2 to 60, such as 2 or 1.5"),
    (["--every="], "--every '': give the seconds from 0.2 to 60, such as 2 or 1.5"),
    (["-t"], "option '-t' needs a value"),
    (["--e"], "option '--every' needs a value"),
    (["--keys=yes"], "option '--keys' takes no value"),
    # --thru's input is optional, so it is joined to it: the next word is none of its.
    (["--thru="], "--thru '': give a number from 'tonestep --inputs' or a part of an input's name, or no value for "
                  "the first keyboard"),
    (["--thru", "2"], "unexpected argument '2'; give an input joined to it, as --thru=2 or -T2"),
    (["-kT", "Keystation"], "unexpected argument 'Keystation'; give an input joined to it, as --thru=Keystation or "
                            "-TKeystation"),
    (["--thru=1", "stray"], "unexpected argument 'stray'"),
    (["--inputs=1"], "option '--inputs' takes no value"),
    (["--in"], "option '--in' is ambiguous: --instrument, --instruments or --inputs"),
]

FULL_DISK = "tonestep: cannot write to standard output: No space left on device; free some space on its disk\n"

OUTPUT_ERRORS = [
    # arguments, standard output, the line on standard error ("": none), and whether the device
    # is reset: all end with status 1.
    (["--help"], "/dev/full", FULL_DISK, False),
    (["--version"], "/dev/full", FULL_DISK, False),
    (["--list"], "/dev/full", FULL_DISK, False),
    # A reader that went away before the end, as `tonestep --list | head -n 1` leaves it.
    (["--help"], "closed pipe", "", False),
    (["--version"], "closed pipe", "", False),
    (["--list"], "closed pipe", "", False),
    # A run whose prompt cannot be written ends there, its device reset.
    ([], "/dev/full", FULL_DISK, True),
    ([], "closed pipe", "tonestep: cannot write to standard output: Broken pipe; keep its reader open until "
                        "tonestep ends\n", True),
]


# An ALSA sequencer's address where there is none (its kernel module not loaded, as on the
# hosts these tests run on; the guest of tests/vm has one): the port is looked for among the
# others' names, and the refusal says why none is there.
ADDRESS_WITHOUT_SEQUENCER = [] if os.path.exists("/dev/snd/seq") else [
    (["-d", "128:0"], "no ALSA sequencer, so no port '128:0' (sudo modprobe snd-seq loads it); see 'tonestep --list'"),
]


class CommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = JackServer("command-line")
        try:
            cls.first = MidiMonitor(cls.server, "midi-monitor")
        except BaseException:
            cls.server.stop()
            raise
        try:
            cls.second = MidiMonitor(cls.server, "second-monitor")
        except BaseException:
            cls.first.stop()
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.second.stop()
        cls.first.stop()
        cls.server.stop()

    def run_tonestep(self, arguments, keys=b"abq"):
        return run_piped(keys, self.server.env, arguments=arguments)

    def assert_nothing_sent(self):
        """Since mark(); tonestep has ended, and what it sends reaches the device before it ends."""
        self.assertEqual((self.first.messages()[self.first_before:], self.second.messages()[self.second_before:]),
                         ([], []))

    def setUp(self):
        self.mark()

    def mark(self):
        """From here on, received() gives only what arrives after this moment."""
        self.first_before = len(self.first.messages())
        self.second_before = len(self.second.messages())

    def received(self, monitor, count):
        before = self.first_before if monitor is self.first else self.second_before
        return monitor.wait_for(before + count)[before:]

    def assert_usage_error(self, finished, problem):
        self.assertEqual((finished.returncode, finished.stdout, finished.stderr.decode()),
                         (2, b"", f"tonestep: {problem}. {USAGE_HINT}\n"))

    def test_a_bad_command_line_gives_status_2_and_one_line_before_any_device_is_opened(self):
        for arguments, problem in BAD_COMMAND_LINES:
            with self.subTest(arguments=arguments):
                self.assert_usage_error(self.run_tonestep(arguments), problem)
        # Nothing is opened: no port of tonestep's appeared, and no byte reached either device.
        self.assertFalse([port for port in self.server.ports() or [] if port.startswith("tonestep:")])
        self.assert_nothing_sent()

    def test_standard_output_that_cannot_be_written_gives_status_1_and_a_line_that_fits_the_error(self):
        for arguments, output, problem, reset in OUTPUT_ERRORS:
            with self.subTest(arguments=arguments, output=output):
                self.mark()
                writer = unwritable_output(output)
                try:
                    finished = subprocess.run([BINARY, *arguments], input=b"abq", stdout=writer,
                                              stderr=subprocess.PIPE, env=self.server.env, timeout=TIMEOUT)
                finally:
                    os.close(writer)
                self.assertEqual((finished.returncode, finished.stderr.decode()), (1, problem))
                expected = RESET if reset else []
                sent = self.received(self.first, len(expected)) if reset else self.first.messages()[self.first_before:]
                self.assertEqual(sent, expected)
                self.assertEqual(self.second.messages()[self.second_before:], [])

    def test_help_and_version_print_to_standard_output_and_exit_0(self):
        for arguments, expected in [(["--help"], b"Usage: tonestep [OPTION]...\n"), (["-h"], b"Usage: tonestep"),
                                    (["--version"], b"tonestep "), (["-V"], b"tonestep ")]:
            with self.subTest(arguments=arguments):
                finished = self.run_tonestep(arguments)
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                self.assertTrue(finished.stdout.startswith(expected), finished.stdout)
        help_text = self.run_tonestep(["--help"]).stdout.decode()
        for option in ("--list", "--device", "--channel", "--bank", "--note", "--velocity", "--first",
                       "--soundfont", "--names", "--instrument", "--instruments", "--all", "--mode", "--keys",
                       "--every", "--thru", "--inputs", "--help", "--version"):
            self.assertIn(option, help_text)
        # It fits a terminal of 80 columns.
        self.assertEqual([line for line in help_text.splitlines() if len(line) > 80], [])
        self.assertRegex(self.run_tonestep(["-V"]).stdout.decode(), r"^tonestep \d+\.\d+\.\d+\n$")
        self.assert_nothing_sent()

    def test_list_shows_the_instruments_in_the_order_device_0_is_looked_for_and_sends_nothing(self):
        finished = self.run_tonestep(["--list"])
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        lines = finished.stdout.decode().splitlines()
        self.assertEqual(lines[:2], ["0: midi-monitor:input [JACK] (default)", "1: second-monitor:input [JACK]"])
        self.assertRegex(lines[2], r"^2: built-in synthesizer \[SoundFont /usr/share/sounds/sf2/\S+\.sf2, "
                                   r"plays through JACK\]$")
        self.assertEqual(len(lines), 3)
        self.assert_nothing_sent()

    def test_device_by_number_or_by_name_reaches_that_device_only(self):
        for arguments, device in [(["--device", "1"], self.second), (["-d", "SECOND-mon"], self.second),
                                  (["--device=second"], self.second), (["--dev", "1"], self.second),
                                  (["--de=sec"], self.second),
                                  # The kind that --list shows in brackets: the first of that kind.
                                  (["-d", "jack"], self.first)]:
            with self.subTest(arguments=arguments):
                self.mark()
                finished = self.run_tonestep(arguments)
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                expected = [b"\xc0\x00", b"\x90\x45\x64", b"\x90\x45\x00"] + RESET
                other = self.first if device is self.second else self.second
                self.assertEqual(self.received(device, len(expected)), expected)
                self.assertEqual(other.messages()[self.first_before if other is self.first else self.second_before:],
                                 [])

    def test_a_device_that_is_not_there_gives_status_2_and_sends_nothing(self):
        for arguments, problem in [(["-d", "3"], "there is no MIDI output device 3; 'tonestep --list' shows the 3 "
                                                 "there are"),
                                   (["-d", "nonesuch"], "no MIDI output device matches 'nonesuch'; 'tonestep --list' "
                                                        "shows those there are"),
                                   (["-d", "alsa"], "no MIDI output device matches 'alsa'; 'tonestep --list' shows "
                                                    "those there are")] + ADDRESS_WITHOUT_SEQUENCER:
            with self.subTest(arguments=arguments):
                finished = self.run_tonestep(arguments)
                self.assertEqual((finished.returncode, finished.stdout, finished.stderr.decode()),
                                 (2, b"", f"tonestep: {problem}\n"))
                self.assertLessEqual(len(finished.stderr.decode().rstrip()), 105)
        self.assert_nothing_sent()

    def test_a_soundfont_with_another_device_is_a_usage_error(self):
        finished = self.run_tonestep(["-d", "0", "-s", "/usr/share/sounds/sf2/FluidR3_GM.sf2"])
        self.assert_usage_error(finished, "--device and --soundfont name two devices; give one")
        self.assert_nothing_sent()

    def test_each_option_sends_its_exact_bytes(self):
        cases = [
            # arguments, keys, the messages before the reset
            (["-c", "10"], b"abq", [b"\xc9\x00", b"\x99\x45\x64", b"\x99\x45\x00"]),
            (["--channel=16", "-c", "2"], b"abq", [b"\xc1\x00", b"\x91\x45\x64", b"\x91\x45\x00"]),  # the last wins
            (["-b", "8"], b"abq", [b"\xb0\x00\x08", b"\xc0\x00", b"\x90\x45\x64", b"\x90\x45\x00"]),
            (["--bank", "121:3"], b"abq",
             [b"\xb0\x00\x79", b"\xb0\x20\x03", b"\xc0\x00", b"\x90\x45\x64", b"\x90\x45\x00"]),
            (["-n", "C#3"], b"abq", [b"\xc0\x00", b"\x90\x31\x64", b"\x90\x31\x00"]),
            (["--note", "Bb2"], b"abq", [b"\xc0\x00", b"\x90\x2e\x64", b"\x90\x2e\x00"]),
            (["-n", "60"], b"abq", [b"\xc0\x00", b"\x90\x3c\x64", b"\x90\x3c\x00"]),
            (["-v", "1"], b"abq", [b"\xc0\x00", b"\x90\x45\x01", b"\x90\x45\x00"]),
            (["-f", "126"], b"abcdefq",
             [b"\xc0\x7e", b"\x90\x45\x64", b"\x90\x45\x00", b"\xc0\x7f", b"\x90\x45\x64", b"\x90\x45\x00",
              b"\xc0\x00", b"\x90\x45\x64", b"\x90\x45\x00"]),
            (["-c", "3", "-b", "0:1", "-n", "A0", "-v", "127", "-f", "5", "-N"], b"abq",
             [b"\xb2\x00\x00", b"\xb2\x20\x01", b"\xc2\x05", b"\x92\x15\x7f", b"\x92\x15\x00"]),
            # The same with the long options shortened, as far as each is still no other's.
            (["--ch=3", "--ba", "0:1", "--no=A0", "--vel", "127", "--fi", "5", "--na"], b"abq",
             [b"\xb2\x00\x00", b"\xb2\x20\x01", b"\xc2\x05", b"\x92\x15\x7f", b"\x92\x15\x00"]),
            (["-b", "-:3"], b"abq", [b"\xb0\x20\x03", b"\xc0\x00", b"\x90\x45\x64", b"\x90\x45\x00"]),
            # A chord, in the order given, numbers and names alike; released in the same order.
            (["-n", "E4,C4,67"], b"abq",
             [b"\xc0\x00", b"\x90\x40\x64", b"\x90\x3c\x64", b"\x90\x43\x64", b"\x90\x40\x00",
              b"\x90\x3c\x00", b"\x90\x43\x00"]),
            (["-n", "0,1,2,3,4,5,6,127"], b"abq",
             [b"\xc0\x00", *(bytes([0x90, note, 0x64]) for note in (0, 1, 2, 3, 4, 5, 6, 127)),
              *(bytes([0x90, note, 0]) for note in (0, 1, 2, 3, 4, 5, 6, 127))]),
            # Browsing keys, a chord and an interval together; q from the pipe ends it at once.
            (["-k", "-t", "0.5", "-n", "C4,E4"], b"q", []),
            (["-k", "-t", "60", "-n", "C4,E4"], b" q",
             [b"\xc0\x00", b"\x90\x3c\x64", b"\x90\x40\x64", b"\x90\x3c\x00", b"\x90\x40\x00"]),
            (["--ke", "--ev=60", "--no", "C4,E4", "-t", ".5", "--every", "60"], b" q",
             [b"\xc0\x00", b"\x90\x3c\x64", b"\x90\x40\x64", b"\x90\x3c\x00", b"\x90\x40\x00"]),
            (["-kt", "60"], b" q", [b"\xc0\x00", b"\x90\x45\x64", b"\x90\x45\x00"]),
        ]
        for arguments, keys, expected in cases:
            with self.subTest(arguments=arguments):
                self.mark()
                finished = self.run_tonestep(arguments, keys)
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                self.assertEqual(self.received(self.first, len(expected) + len(RESET)), expected + RESET)
                self.assertEqual(self.second.messages()[self.second_before:], [])

    def test_thru_in_every_form_goes_on_and_sends_what_a_run_without_it_sends(self):
        # No keyboard is there to play: whatever the device's kind makes of that, it says so in one
        # line and the run's own bytes are as they are without --thru.
        cases = [
            (["-T"], b"abq", [b"\xc0\x00", b"\x90\x45\x64", b"\x90\x45\x00"]),
            (["--thru"], b"abq", [b"\xc0\x00", b"\x90\x45\x64", b"\x90\x45\x00"]),
            (["--thru=0", "-c", "10"], b"abq", [b"\xc9\x00", b"\x99\x45\x64", b"\x99\x45\x00"]),
            (["-TKeystation"], b"abq", [b"\xc0\x00", b"\x90\x45\x64", b"\x90\x45\x00"]),
            (["--th=key", "-d", "sec"], b"abq", [b"\xc0\x00", b"\x90\x45\x64", b"\x90\x45\x00"]),
            (["-kT", "-t", "60"], b" q", [b"\xc0\x00", b"\x90\x45\x64", b"\x90\x45\x00"]),
            (["-k", "--thru", "-n", "C4,E4"], b" q",
             [b"\xc0\x00", b"\x90\x3c\x64", b"\x90\x40\x64", b"\x90\x3c\x00", b"\x90\x40\x00"]),
        ]
        for arguments, keys, expected in cases:
            with self.subTest(arguments=arguments):
                self.mark()
                finished = self.run_tonestep(arguments, keys)
                self.assertEqual(finished.returncode, 0, finished.stderr)
                self.assertRegex(finished.stderr.decode(), r"^tonestep: [^\n]+\n$")
                device, other = (self.second, self.first) if "sec" in arguments else (self.first, self.second)
                self.assertEqual(self.received(device, len(expected) + len(RESET)), expected + RESET)
                before = self.first_before if other is self.first else self.second_before
                self.assertEqual(other.messages()[before:], [])

    def test_inputs_lists_those_of_the_device_chosen_and_exits(self):
        # The JACK server has no MIDI port to play from: one line says how to connect a keyboard.
        for arguments in (["--inputs"], ["--inputs", "-d", "sec"], ["--thru=2", "--inputs"]):
            with self.subTest(arguments=arguments):
                finished = self.run_tonestep(arguments)
                self.assertEqual((finished.returncode, finished.stdout), (0, b""))
                self.assertRegex(finished.stderr.decode(), r"^tonestep: no MIDI input found; [^\n]+\n$")
        # A device that is not there is refused as --list refuses it.
        finished = self.run_tonestep(["--inputs", "-d", "nonesuch"])
        self.assertEqual((finished.returncode, finished.stdout, finished.stderr.decode()),
                         (2, b"", "tonestep: no MIDI output device matches 'nonesuch'; 'tonestep --list' shows those "
                                  "there are\n"))
        self.assertFalse([port for port in self.server.ports() or [] if port.startswith("tonestep:")])
        self.assert_nothing_sent()

    def test_names_are_the_general_midi_ones_in_the_first_bank_of_a_melodic_channel_only(self):
        cases = [
            (["-N"], [b"tone no 0 Acoustic Grand Piano\n", b"tone no 1 Bright Acoustic Piano\n"]),
            (["--names", "-f", "127"], [b"tone no 127 Gunshot\n", b"tone no 0 Acoustic Grand Piano\n"]),
            (["-N", "-f", "40", "-b", "0"], [b"tone no 40 Violin\n", b"tone no 41 Viola\n"]),
            (["-N", "-b", "8"], [b"tone no 0 \n", b"tone no 1 \n"]),
            (["-N", "-b", "0:2"], [b"tone no 0 \n", b"tone no 1 \n"]),
            (["-N", "-c", "10"], [b"tone no 0 \n", b"tone no 1 \n"]),  # drum kits, not GM programs
        ]
        for arguments, lines in cases:
            with self.subTest(arguments=arguments):
                finished = self.run_tonestep(arguments, b"abcdq")
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                self.assertEqual(finished.stdout, PROMPT + b"".join(lines))

    def test_a_marked_tone_is_told_with_the_options_that_chose_what_played_as_a_shell_reads_them(self):
        # A document in a folder whose name a shell would split and take a quote from.
        _, document = user_document(self, "tonestep-it's mine ")
        cache_home = tempfile.TemporaryDirectory(prefix="tonestep-cache-")
        self.addCleanup(cache_home.cleanup)
        env = dict(self.server.env, XDG_CACHE_HOME=cache_home.name)
        cases = [
            # arguments, the words after "marked: " as a shell reads them, the name after a tab (None: no tab)
            (["-k", "--dev=sec", "-c", "3", "-b", "5"], ["-b", "5", "-f", "0", "-c", "3", "-d", "sec"], None),
            # The last -d counts; the name is told without -N; the options that only shape the sound are left out.
            (["-k", "-d", "0", "--device", "midi-mon", "--mo", "gs", "-n", "C4,E4", "-v", "9", "-t", "60"],
             ["-f", "0", "-d", "midi-mon", "-m", "gs"], "Acoustic Grand Piano"),
            (["-k", "-i", document, "-b", "-:2"], ["-b", "-:2", "-f", "0", "-i", document], None),
            (["--keys", f"--instrument={document}", "-N"], ["-f", "0", "-i", document], "Grand"),
        ]
        for arguments, words, name in cases:
            with self.subTest(arguments=arguments):
                finished = run_piped(b" mq", env, arguments=arguments)
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                marked = finished.stdout.decode().splitlines()[-1]
                self.assertTrue(marked.startswith("marked: "), finished.stdout)
                options, tab, told_name = marked[len("marked: "):].partition("\t")
                self.assertEqual(told_name if tab else None, name)
                read_back = subprocess.run(["sh", "-c", f'printf "%s\\n" {options}'], capture_output=True,
                                           text=True, timeout=TIMEOUT)
                self.assertEqual((read_back.returncode, read_back.stdout.splitlines(), read_back.stderr),
                                 (0, words, ""))

    def test_bash_completes_the_options_their_values_and_the_names_that_list_and_instruments_show(self):
        soundfonts = tempfile.TemporaryDirectory(prefix="tonestep-completion-")
        self.addCleanup(soundfonts.cleanup)
        for name in ("drums.sf2", "piano.sf3", "notes.txt", "mine.midnam"):
            open(os.path.join(soundfonts.name, name), "w").close()
        with open(os.path.join(soundfonts.name, "sets.ins"), "w") as f:
            f.write(CAKEWALK_FILE)
        folder = soundfonts.name + "/"
        # The instruments tonestep finds are the user's own: the one named below, and whatever
        # this machine has installed, which no case here begins with.
        data_home = tempfile.TemporaryDirectory(prefix="tonestep-data-")
        self.addCleanup(data_home.cleanup)
        os.makedirs(os.path.join(data_home.name, "tonestep", "instruments"))
        # Models whose names -i takes without their punctuation, as "sc-88pro" takes "SC-88 Pro".
        models = MIDNAM_DOCUMENT.replace("Zyxtone", "Sixtone").replace("Q-7 Pro", "SX-88 Pro").replace("Q-7", "SX-88")
        for name, text in (("zyxtone.midnam", MIDNAM_DOCUMENT), ("qwv.ins", CAKEWALK_FILE),
                           ("sixtone.midnam", models)):
            with open(os.path.join(data_home.name, "tonestep", "instruments", name), "w") as f:
                f.write(text)
        cache_home = tempfile.TemporaryDirectory(prefix="tonestep-cache-")
        self.addCleanup(cache_home.cleanup)
        env = dict(self.server.env, XDG_DATA_HOME=data_home.name, XDG_CACHE_HOME=cache_home.name)
        # A device whose name says which instrument it is: --list ends its line with the instrument,
        # which is no part of the device's name.
        named = MidiMonitor(self.server, "Zyxtone-Q-7-Pro")
        self.addCleanup(named.stop)
        every_option = sorted(["-l", "-d", "-s", "-c", "-b", "-n", "-v", "-f", "-N", "-i", "-a", "-m", "-k", "-t",
                               "-T", "-h", "-V", "--list", "--device", "--soundfont", "--channel", "--bank", "--note",
                               "--velocity", "--first", "--names", "--instrument", "--instruments", "--all", "--mode",
                               "--keys", "--every", "--thru", "--inputs", "--help", "--version"])
        devices = ["built-in\\ synthesizer", "midi-monitor:input", "second-monitor:input", "Zyxtone-Q-7-Pro:input"]
        channels = [str(channel) for channel in range(1, 17)]
        cases = [
            # what is typed after "tonestep ", what bash offers, the line once it has completed the
            # one thing offered
            ("--ve", ["--velocity", "--version"], None),
            ("--dev", ["--device"], "--device "),
            ("-", every_option, None),
            ("-N", ["-N"], "-N "),
            ("-d sec", ["second-monitor:input"], "-d second-monitor:input "),
            ("--device MIDI", ["midi-monitor:input"], "--device midi-monitor:input "),
            ("--device midi-monitor:", ["input"], "--device midi-monitor:input "),  # bash ends a word at a colon
            ("-d built", ["built-in\\ synthesizer"], "-d built-in\\ synthesizer "),
            ("--device=", devices, None),
            ("--device=sec", ["second-monitor:input"], "--device=second-monitor:input "),
            ("--device=midi-monitor:", ["input"], "--device=midi-monitor:input "),
            ("--dev sec", ["second-monitor:input"], "--dev second-monitor:input "),
            ("-d zyx", ["Zyxtone-Q-7-Pro:input"], "-d Zyxtone-Q-7-Pro:input "),
            ("--de=sec", ["second-monitor:input"], "--de=second-monitor:input "),
            ("-s " + folder, [folder + "drums.sf2", folder + "piano.sf3"], None),
            ("--soundfont=" + folder + "p", [folder + "piano.sf3"], "--soundfont=" + folder + "piano.sf3 "),
            ("-c ", channels, None),
            ("--channel=1", ["1", "10", "11", "12", "13", "14", "15", "16"], None),
            ("--chan 9", ["9"], "--chan 9 "),
            ("-n ", [], None),
            ("-n C4,", [], None),
            ("--ke", ["--keys"], "--keys "),
            ("--keys=", [], None),
            ("-k", ["-k"], "-k "),
            ("--ev", ["--every"], "--every "),
            # Seconds are typed, not chosen: nothing is offered, not even a file.
            ("-t ", [], None),
            ("--every=", [], None),
            ("--e 1", [], None),
            ("-k -t 2 --na", ["--names"], "-k -t 2 --names "),
            ("--list=", [], None),
            ("--th", ["--thru"], "--thru "),
            ("--inp", ["--inputs"], "--inputs "),
            ("--inputs=", [], None),
            # The input is joined to --thru; the next word is an option.
            ("--thru --na", ["--names"], "--thru --names "),
            ("--al", ["--all"], "--all "),
            ("--instrument", ["--instrument", "--instruments"], None),
            ("--instruments=", [], None),
            ("-m ", ["gm", "gm2", "gs", "xg"], None),
            ("--mode=g", ["gm", "gm2", "gs"], None),
            ("--mo x", ["xg"], "--mo xg "),
            # An installed instrument's maker and model, one word however many spaces it holds; a
            # Cakewalk file's instruments have no maker.
            ("-i zyx", ["Zyxtone\\ Q-7", "Zyxtone\\ Q-7\\ Pro"], None),
            ("--instrument ZYXTONE\\ q-7\\ p", ["Zyxtone\\ Q-7\\ Pro"], "--instrument Zyxtone\\ Q-7\\ Pro "),
            ("--instrument=zyxtone", ["Zyxtone\\ Q-7", "Zyxtone\\ Q-7\\ Pro"], None),
            ("-i qwv", ["Qwv\\ Alpha\\ One", "Qwv\\ Beta"], None),
            # A model by its beginning, without its maker, compared as -i compares names: by
            # their letters and digits, in any case.
            ("-i q-7", ["Zyxtone\\ Q-7", "Zyxtone\\ Q-7\\ Pro"], None),
            ("-i Q7p", ["Zyxtone\\ Q-7\\ Pro"], "-i Zyxtone\\ Q-7\\ Pro "),
            ("-i sx", ["Sixtone\\ SX-88", "Sixtone\\ SX-88\\ Pro"], None),
            ("-i sx-88pro", ["Sixtone\\ SX-88\\ Pro"], "-i Sixtone\\ SX-88\\ Pro "),
            ("--instrument=sixtonesx88p", ["Sixtone\\ SX-88\\ Pro"], "--instrument=Sixtone\\ SX-88\\ Pro "),
            # "--instr" could be either: tonestep refuses it, and nothing is offered.
            ("--instr=zyx", [], None),
            # Documents of one's own, and a Cakewalk file's instruments after its colon.
            ("-i " + folder, [folder + "mine.midnam", folder + "sets.ins"], None),
            ("-i " + folder + "sets.ins:", ["Qwv\\ Alpha\\ One", "Qwv\\ Beta"], None),
            ("--instrument " + folder + "sets.ins:qwv\\ a", ["Qwv\\ Alpha\\ One"],
             "--instrument " + folder + "sets.ins:Qwv\\ Alpha\\ One "),
        ]
        with InteractiveBash(env) as bash:
            for typed, offered, completed in cases:
                with self.subTest(typed=typed):
                    self.assertEqual(bash.complete("tonestep " + typed), sorted(offered))
                    if completed is not None:
                        bash.wait_for_line("tonestep " + completed)
        self.assert_nothing_sent()


class MarkedDeviceAfterTheListChanged(unittest.TestCase):
    """A tone marked on a device chosen by its number, played again by the mark's line once another
    device has come before it in the list."""

    def setUp(self):
        self.server = JackServer("marked-device")
        self.addCleanup(self.server.stop)
        self.monitors = {}

    def monitor(self, name):
        self.monitors[name] = MidiMonitor(self.server, name)
        self.addCleanup(self.monitors[name].stop)
        return self.monitors[name]

    def devices(self):
        listed = run_piped(b"", self.server.env, arguments=["--list"])
        self.assertEqual((listed.returncode, listed.stderr), (0, b""))
        return [line.split(" [")[0] for line in listed.stdout.decode().splitlines()]

    def test_the_marks_line_names_the_device_so_that_it_plays_there_again(self):
        # The port that goes leaves the lowest slot free, which the next port to come takes:
        # the newcomer is then listed before the piano.
        gone = self.monitor("gone")
        self.monitor("other-synth")
        piano = self.monitor("Piano Module")
        gone.stop()
        self.server.wait_for_port("gone:input", present=False)
        self.assertEqual(self.devices()[:2], ["0: other-synth:input", "1: Piano Module:input"])

        finished = run_piped(b" mq", self.server.env, arguments=["-k", "-d", "1", "-b", "2"])
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        marked = finished.stdout.decode().splitlines()[-1]
        self.assertEqual(marked, "marked: -b 2 -f 0 -d 'Piano Module:input'")
        first_run = [bytes([0xB0, 0, 2]), bytes([0xC0, 0]), bytes([0x90, 69, 100]), bytes([0x90, 69, 0])] + RESET
        self.assertEqual(piano.wait_for(len(first_run)), first_run)

        self.monitor("newcomer")
        self.assertEqual(self.devices()[:3], ["0: newcomer:input", "1: other-synth:input", "2: Piano Module:input"])
        # The mark's line, run as a command by a shell, reaches the piano and nothing else.
        again = subprocess.run(["sh", "-c", f'exec "$0" -k {marked[len("marked: "):]}', BINARY], input=b" q",
                               capture_output=True, env=self.server.env, timeout=TIMEOUT)
        self.assertEqual((again.returncode, again.stderr), (0, b""))
        self.assertEqual(piano.wait_for(2 * len(first_run))[len(first_run):], first_run)
        self.assertEqual((self.monitors["other-synth"].messages(), self.monitors["newcomer"].messages()), ([], []))


class WithoutAnAudioOutput(unittest.TestCase):
    """No MIDI port, no JACK server and no audio server: the built-in synthesizer is all there is,
    and it would not be heard."""

    NO_AUDIO = "tonestep: the built-in synthesizer has no audio output; start PipeWire, PulseAudio or JACK\n"
    CASES = [
        # arguments, status, standard output, standard error
        (["--list"], 0, r"0: built-in synthesizer \[SoundFont /usr/share/sounds/sf2/\S+\.sf2, no audio output\]\n", ""),
        # A device asked for that cannot be heard ends the run before the prompt.
        (["-d", "0"], 1, "", NO_AUDIO),
        (["-d", "built-in"], 1, "", NO_AUDIO),
        (["-s", "/usr/share/sounds/sf2/TimGM6mb.sf2"], 1, "", NO_AUDIO),
        (["-d", "1"], 2, "", "tonestep: there is no MIDI output device 1; 'tonestep --list' shows the 1 there is\n"),
        (["-d", "jack"], 2, "", "tonestep: no MIDI output device matches 'jack'; 'tonestep --list' shows those there "
                                "are\n"),
        # No sequencer and no JACK server: no input a keyboard could be played from.
        (["--inputs"], 0, "", "tonestep: no MIDI input found; plug in a MIDI keyboard, or connect one to tonestep's "
                              "--thru input by hand\n"),
        (["--inputs", "-d", "1"], 2, "", "tonestep: there is no MIDI output device 1; 'tonestep --list' shows the 1 "
                                         "there is\n"),
        # With nothing asked for, the run goes on in silence, as it always has.
        ([], 0, r"push any key,quit->q \ntone no 0 \n",
         "tonestep: no MIDI device and no audio output; connect an instrument or start PipeWire, PulseAudio or JACK\n"),
    ]

    def test_a_walk_through_a_documents_tones_goes_on_silently_as_a_run_without_it_does(self):
        folder, document = user_document(self, "tonestep-no-device-")
        env = dict(no_server_env(), XDG_CACHE_HOME=folder)
        no_device = ("tonestep: no MIDI device and no audio output; connect an instrument or start PipeWire, "
                     "PulseAudio or JACK\n")
        cases = [
            # arguments, status, standard output: the names come from the document
            (["-i", document, "-a", "-N"], 0, "push any key,quit->q \ntone no 0 Grand\n"),
            (["-i", document, "-a"], 0, "push any key,quit->q \ntone no 0 \n"),
            (["-i", document], 0, "push any key,quit->q \ntone no 0 \n"),
            # Without a document, the tones to walk through would be the device's: there are none.
            (["-a"], 1, ""),
        ]
        for arguments, status, output in cases:
            with self.subTest(arguments=arguments):
                finished = run_piped(b"abq", env, arguments=arguments)
                self.assertEqual((finished.returncode, finished.stdout.decode(), finished.stderr.decode()),
                                 (status, output, no_device))

    def test_list_marks_no_device_as_the_default_and_a_device_asked_for_ends_the_run(self):
        without_sequencer = [(arguments, 2, "", f"tonestep: {problem}\n")
                             for arguments, problem in ADDRESS_WITHOUT_SEQUENCER]
        for arguments, status, output, errors in self.CASES + without_sequencer:
            with self.subTest(arguments=arguments):
                finished = run_piped(b"abq", no_server_env(), arguments=arguments)
                self.assertEqual((finished.returncode, finished.stderr.decode()), (status, errors))
                self.assertRegex(finished.stdout.decode(), f"^{output}$")
                self.assertLessEqual(len(errors.rstrip()), 105)


class InteractiveBash:
    """bash reading lines in a terminal (a private tmux server's window) with bash-completion and
    tonestep's completion loaded, tonestep on its PATH: a line is typed and Tab pressed there, so
    that bash splits the line into words as it does for a person."""

    def __init__(self, env):
        self._directory = tempfile.TemporaryDirectory(prefix="tonestep-bash-")
        self.socket = os.path.join(self._directory.name, "tmux.socket")
        self.offered_file = os.path.join(self._directory.name, "offered")
        env = dict(env, HOME=self._directory.name, INPUTRC="/dev/null", TERM="screen",
                   PATH=os.path.dirname(os.path.abspath(BINARY)) + os.pathsep + os.environ.get("PATH", ""))
        try:
            self._tmux("new-session", "-d", "-x", "250", "-y", "50", "bash", "--norc", "--noprofile", env=env)
            # What the completion offers is written to a file once it has run, for the test to wait for.
            offered = shlex.quote(self.offered_file)
            self.type_line(f"PS1='$ '; source {BASH_COMPLETION}; source {shlex.quote(os.path.abspath(COMPLETION))}; "
                           f"_offered() {{ _tonestep \"$@\"; local status=$?; printf '%s\\n' \"${{COMPREPLY[@]}}\" "
                           f">{offered}.part; mv {offered}.part {offered}; return $status; }}; "
                           f"complete -F _offered tonestep; clear")
            wait_until(lambda: self.screen() == ["$"], "bash to be ready")
        except BaseException:
            self.close()
            raise

    def _tmux(self, *arguments, env=None):
        return subprocess.run(["tmux", "-f", "/dev/null", "-S", self.socket, *arguments], env=env, check=True,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TIMEOUT).stdout

    def type_line(self, text):
        self._tmux("send-keys", "-l", text)
        self._tmux("send-keys", "Enter")

    def screen(self):
        return [line.rstrip() for line in self._tmux("capture-pane", "-p").rstrip("\n").split("\n")]

    def complete(self, line):
        """What the completion offers for the line typed so far, sorted."""
        if os.path.exists(self.offered_file):
            os.remove(self.offered_file)
        self._tmux("send-keys", "C-u")  # the line before this one's is gone
        self._tmux("send-keys", "-l", line)
        self._tmux("send-keys", "Tab")
        wait_until(lambda: os.path.exists(self.offered_file), f"the completion of {line!r}")
        with open(self.offered_file) as f:
            return sorted(word for word in f.read().split("\n") if word)

    def wait_for_line(self, line):
        wait_until(lambda: self.screen()[-1] == "$ " + line.rstrip(), f"the line to read {line!r}")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        # bash, and whatever it runs, ends with its terminal.
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, timeout=TIMEOUT)
        self._directory.cleanup()

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
