"""The MIDI calls tonestep.exe makes, recorded by a stand-in winmm.dll with two devices; one
line on standard error when device 0 cannot be opened, with Wine's own winmm too; and the
devices listed and chosen by the command line."""

import os
import subprocess
import sys
import unittest

from command_line_test import BAD_COMMAND_LINES
from harness import TIMEOUT, unwritable_output
from wine_harness import (KEY_SCRIPT, KEY_SCRIPT_TONES, PROMPT, ProgramDirectory, WineConsole, crlf_lines,
                          keep_a_server_running, run_key_script, run_without_console, wine_env)


def setUpModule():
    keep_a_server_running()

OPEN_DEVICE_0 = "midiOutOpen device=0 callback=0x0 instance=0x0 flags=0x00000000"  # CALLBACK_NULL
RESET_AND_CLOSE = ["midiOutReset", "midiOutClose"]

MMSYSERR_ALLOCATED, MMSYSERR_NODRIVER = 4, 6


def turn(program):
    """Program Change on channel 1, then the test note on and off."""
    return [f"midiOutShortMsg 0x{0xC0 | program << 8:08x}", "midiOutShortMsg 0x00644590", "midiOutShortMsg 0x00004590"]


ONE_TURN = [("a", b"a", 1), ("b", b"b", 1), ("q", b"q", 1)]


class MidiCalls(unittest.TestCase):
    def setUp(self):
        self.program = ProgramDirectory(with_recorder=True)
        self.addCleanup(self.program.cleanup)

    def env(self, **extra):
        return wine_env(recording_to=self.program.midi_calls_file, **extra)

    def start_in_a_terminal(self, env):
        console = WineConsole(self.program.exe, env)
        self.addCleanup(console.close)
        return console

    def test_each_turn_selects_the_next_program_and_sounds_the_note_until_the_next_key(self):
        console = self.start_in_a_terminal(self.env())
        self.assertEqual(run_key_script(console), 0)
        calls = [OPEN_DEVICE_0] + [call for n in range(KEY_SCRIPT_TONES) for call in turn(n)] + RESET_AND_CLOSE
        self.assertEqual(self.program.midi_calls(), calls)
        self.assertEqual(console.stderr(), b"")

    def test_without_a_console_the_device_is_still_reset_and_closed(self):
        finished = run_without_console(self.program.exe, self.env())
        self.assertEqual(finished.returncode, 1)
        self.assertEqual(self.program.midi_calls(), [OPEN_DEVICE_0] + RESET_AND_CLOSE)
        self.assertEqual(len(finished.stderr.decode().splitlines()), 1, finished.stderr)


class DeviceZeroCannotBeOpened(unittest.TestCase):
    KEYS = [("a", b"a", 1), ("b", b"b", 1), ("q", b"q", 1)]

    NONE_FOUND = "tonestep: no MIDI output device found; connect a MIDI instrument or install a software synthesizer"
    CASES = [
        # what winmm says, the stand-in's answer to midiOutOpen (None: Wine's own winmm), the line
        ("no device at all", None, NONE_FOUND),
        ("no driver", MMSYSERR_NODRIVER, NONE_FOUND),
        ("device in use", MMSYSERR_ALLOCATED,
         "tonestep: MIDI output device 0 is in use by another program; close it, then run tonestep again"),
    ]

    def test_one_line_says_so_and_what_to_do_and_the_run_goes_on_without_midi_calls(self):
        for name, open_result, line in self.CASES:
            with self.subTest(name):
                program = ProgramDirectory(with_recorder=open_result is not None)
                self.addCleanup(program.cleanup)
                env = wine_env() if open_result is None else wine_env(
                    recording_to=program.midi_calls_file, TONESTEP_WINMM_OPEN_RESULT=str(open_result))
                console = WineConsole(program.exe, env)
                self.addCleanup(console.close)

                self.assertEqual(run_key_script(console, self.KEYS), 0)
                self.assertEqual(console.stdout(), crlf_lines(PROMPT, "tone no 0 "))
                self.assertEqual(console.stderr().decode().splitlines(), [line])
                self.assertLessEqual(len(line), 105)
                # Nothing is sent to a device that is not open, nor reset or closed.
                self.assertEqual(program.midi_calls(), [OPEN_DEVICE_0] if open_result is not None else [])


class DevicesOnTheCommandLine(unittest.TestCase):
    def setUp(self):
        self.program = ProgramDirectory(with_recorder=True)
        self.addCleanup(self.program.cleanup)
        self.env = wine_env(recording_to=self.program.midi_calls_file)

    def test_list_names_winmms_devices_in_order_and_opens_none(self):
        finished = run_without_console(self.program.exe, self.env, ["--list"])
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        self.assertEqual(finished.stdout, crlf_lines("0: Stand-in Wavetable Synth [winmm] (default)",
                                                     "1: Stand-in USB MIDI Out [winmm]"))
        self.assertEqual(self.program.midi_calls(), [])

    def test_list_prints_a_devices_name_as_text_never_as_terminal_commands(self):
        cases = [
            # device 1's name as its driver gives it, the bytes --list shows of it
            ("\x1b]0;PWNED\x07\x1b[2J", b"?]0;PWNED??[2J"),
            ("tab\tline\nDEL\x7f", b"tab?line?DEL?"),
            # A character of the ANSI code page (1252 in a UTF-8 locale), kept as the driver gave it.
            ("caf\u00e9", b"caf\xe9"),
        ]
        for name, shown in cases:
            with self.subTest(name=name):
                env = dict(self.env, LC_ALL="C.UTF-8", TONESTEP_WINMM_DEVICE_1_NAME=name)
                finished = run_without_console(self.program.exe, env, ["--list"])
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                self.assertEqual(finished.stdout, crlf_lines("0: Stand-in Wavetable Synth [winmm] (default)") +
                                 b"1: " + shown + b" [winmm]\r\n")

    def test_the_device_chosen_by_number_or_name_gets_every_call_with_the_settings_given(self):
        open_device_1 = "midiOutOpen device=1 callback=0x0 instance=0x0 flags=0x00000000"
        plain_turn = ["midiOutShortMsg device=1 0x000000c0", "midiOutShortMsg device=1 0x00644590",
                      "midiOutShortMsg device=1 0x00004590"]
        cases = [
            # arguments, the tone line, the calls of the turn
            (["--device", "1"], "tone no 0 ", plain_turn),
            (["-d", "usb midi"], "tone no 0 ", plain_turn),
            (["-d", "USB", "-c", "10", "-b", "8:1", "-n", "C4", "-v", "1", "-f", "127", "-N"], "tone no 127 ",
             ["midiOutShortMsg device=1 0x000800b9", "midiOutShortMsg device=1 0x000120b9",
              "midiOutShortMsg device=1 0x00007fc9", "midiOutShortMsg device=1 0x00013c99",
              "midiOutShortMsg device=1 0x00003c99"]),
            (["-d", "1", "-N", "-f", "40"], "tone no 40 Violin", [
                "midiOutShortMsg device=1 0x000028c0", "midiOutShortMsg device=1 0x00644590",
                "midiOutShortMsg device=1 0x00004590"]),
        ]
        for arguments, line, calls in cases:
            with self.subTest(arguments=arguments):
                program = ProgramDirectory(with_recorder=True)
                self.addCleanup(program.cleanup)
                console = WineConsole(program.exe, wine_env(recording_to=program.midi_calls_file),
                                      arguments=arguments)
                self.addCleanup(console.close)
                first_tone = int(line.split()[2])
                self.assertEqual(run_key_script(console, ONE_TURN, first_tone), 0)
                self.assertEqual(console.stdout(), crlf_lines(PROMPT, line))
                self.assertEqual(console.stderr(), b"")
                self.assertEqual(program.midi_calls(),
                                 [open_device_1] + calls + ["midiOutReset device=1", "midiOutClose device=1"])

    def test_a_device_that_is_not_there_or_a_bad_option_gives_status_2_and_no_midi_call(self):
        for arguments, problem in [(["-d", "2"], "there is no MIDI output device 2; 'tonestep --list' shows the 2"),
                                   (["-d", "bluetooth"], "no MIDI output device matches 'bluetooth'"),
                                   (["-s", "gm.sf2"], "has no built-in synthesizer"),
                                   (["--channel", "17"], "--channel '17'")]:
            with self.subTest(arguments=arguments):
                finished = run_without_console(self.program.exe, self.env, arguments)
                self.assertEqual((finished.returncode, finished.stdout), (2, b""))
                errors = finished.stderr.decode()
                self.assertEqual(len(errors.splitlines()), 1, errors)
                self.assertIn(problem, errors)
                self.assertLessEqual(len(errors.rstrip()), 105)
                self.assertEqual(self.program.midi_calls(), [])

    def test_a_device_asked_for_that_cannot_be_opened_ends_the_run_before_the_prompt_with_status_1(self):
        # Another program holds the device: with --device, no other will do, and nothing is heard.
        env = wine_env(recording_to=self.program.midi_calls_file, TONESTEP_WINMM_OPEN_RESULT=str(MMSYSERR_ALLOCATED))
        finished = run_without_console(self.program.exe, env, ["-d", "1"])
        self.assertEqual((finished.returncode, finished.stdout), (1, b""))
        self.assertEqual(finished.stderr.decode().splitlines(),
                         ["tonestep: MIDI output device 1 is in use by another program; close it, then run tonestep again"])
        self.assertEqual(self.program.midi_calls(),
                         ["midiOutOpen device=1 callback=0x0 instance=0x0 flags=0x00000000"])

    def test_a_device_number_with_no_device_at_all_says_there_is_none(self):
        program = ProgramDirectory(with_recorder=False)  # Wine's own winmm, which finds no device here
        self.addCleanup(program.cleanup)
        finished = run_without_console(program.exe, wine_env(), ["-d", "0"])
        self.assertEqual((finished.returncode, finished.stdout), (2, b""))
        self.assertEqual(finished.stderr.decode().splitlines(),
                         ["tonestep: there is no device 0, nor any other; connect an instrument or install a software "
                          "synthesizer"])

    def test_the_command_lines_refused_on_linux_are_refused_alike(self):
        # mingw-w64's getopt_long is not glibc's: the words are told the same all the same.
        for arguments, problem in BAD_COMMAND_LINES:
            with self.subTest(arguments=arguments):
                finished = run_without_console(self.program.exe, self.env, arguments)
                self.assertEqual((finished.returncode, finished.stdout, finished.stderr.decode()),
                                 (2, b"", f"tonestep: {problem}. Try 'tonestep --help'.\r\n"))
        self.assertEqual(self.program.midi_calls(), [])

    def test_long_options_may_be_shortened(self):
        finished = run_without_console(self.program.exe, self.env, ["--li", "--dev=usb"])
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        self.assertEqual(finished.stdout, crlf_lines("0: Stand-in Wavetable Synth [winmm]",
                                                     "1: Stand-in USB MIDI Out [winmm] (chosen)"))


def long_message(hex_bytes, *between):
    """A System Exclusive message as winmm is asked to send it: its header prepared, the message
    sent, then whatever comes between, then the header unprepared; each call with the bytes."""
    return ([f"midiOutPrepareHeader {hex_bytes}", f"midiOutLongMsg {hex_bytes}", *between] +
            [f"midiOutUnprepareHeader {hex_bytes}"])


GS_RESET = "f0 41 10 42 12 40 00 7f 00 41 f7"


class SystemExclusiveModes(unittest.TestCase):
    """-m: the mode's message is one long message, its header prepared and unprepared around it,
    right after the device opens and before the first Program Change."""

    def run_one_turn(self, arguments, **extra):
        program = ProgramDirectory(with_recorder=True)
        self.addCleanup(program.cleanup)
        console = WineConsole(program.exe, wine_env(recording_to=program.midi_calls_file, **extra),
                              arguments=arguments)
        self.addCleanup(console.close)
        self.assertEqual(run_key_script(console, ONE_TURN), 0)
        self.assertEqual(console.stdout(), crlf_lines(PROMPT, "tone no 0 "))
        return program.midi_calls(), console.stderr().decode()

    def test_each_mode_is_sent_whole_before_the_first_tone(self):
        for mode, hex_bytes in [("gm", "f0 7e 7f 09 01 f7"), ("gm2", "f0 7e 7f 09 03 f7"), ("gs", GS_RESET),
                                ("xg", "f0 43 10 4c 00 00 7e 00 f7")]:
            with self.subTest(mode=mode):
                calls, errors = self.run_one_turn(["-m", mode])
                self.assertEqual(errors, "")
                self.assertEqual(calls, [OPEN_DEVICE_0] + long_message(hex_bytes) + turn(0) + RESET_AND_CLOSE)

    def test_a_device_that_refuses_it_or_never_sends_it_is_told_in_one_line_and_the_run_goes_on(self):
        cases = [
            # how the stand-in takes long messages, the calls between sending and unpreparing, the line
            ("refuse", [], r"MIDI output device 0 refused System Exclusive \(winmm error 8\); try another device "
                           r"or no -m"),
            # The header is taken back from the driver before it is unprepared.
            ("stuck", ["midiOutReset"], r"MIDI output device 0 did not send System Exclusive within 503 ms; try "
                                        r"another device or no -m"),
        ]
        for behaviour, between, line in cases:
            with self.subTest(behaviour=behaviour):
                calls, errors = self.run_one_turn(["-m", "gs"], TONESTEP_WINMM_LONG_MSG=behaviour)
                self.assertRegex(errors, f"^tonestep: {line}\r?\n$")
                self.assertLessEqual(len(errors.rstrip()), 105)
                self.assertEqual(calls, [OPEN_DEVICE_0] + long_message(GS_RESET, *between) + turn(0) +
                                 RESET_AND_CLOSE)


# A Cakewalk instrument file as Windows programs write them: CRLF line ends, a name in
# Windows-1252 (0xE9 is an e with an acute accent), a list based on another, and banks sent as
# MSB and LSB (Patch[129] is MSB 1, LSB 1).
CAKEWALK_FILE = (b"; tonestep's tests\r\n.Patch Names\r\n[Capital]\r\n0=Piano\r\n5=Pad\r\n"
                 b"[Variation]\r\nBasedOn=Capital\r\n0=Piano Vari\xe9\r\n"
                 b".Instrument Definitions\r\n[Test Module]\r\nPatch[0]=Capital\r\nPatch[129]=Variation\r\n")


class InstrumentFiles(unittest.TestCase):
    """-i with a Cakewalk file: its tones walked with their own Bank Selects and named; the Windows
    build reads no MIDNAM document and has no installed ones, and says so in one line."""

    def setUp(self):
        self.program = ProgramDirectory(with_recorder=True)
        self.addCleanup(self.program.cleanup)
        with open(os.path.join(self.program.path, "test.ins"), "wb") as f:
            f.write(CAKEWALK_FILE)

    def walk(self, program, env, lines):
        """Walks the file's tones with names, a key for each of the lines and one to release it,
        then q; returns the console, the program ended with status 0."""
        console = WineConsole(program.exe, env, arguments=["-i", "test.ins:Test Module", "-a", "-N"],
                              directory=program.path)
        self.addCleanup(console.close)
        console.wait_for_output(PROMPT)
        for line in lines:
            console.press("a")
            console.wait_for_output(line)
            console.press("b")
        console.press("q")
        self.assertEqual(console.wait_for_exit(), 0)
        return console

    def test_a_cakewalk_instruments_tones_are_walked_bank_by_bank_with_their_names(self):
        lines = ["tone no 0 bank 0:0 Piano", "tone no 5 bank 0:0 Pad", "tone no 0 bank 1:1 Piano Vari\u00e9",
                 "tone no 5 bank 1:1 Pad"]
        console = self.walk(self.program, wine_env(recording_to=self.program.midi_calls_file), lines)
        self.assertEqual(console.stderr(), b"")

        def selected(msb, lsb, program):
            return [f"midiOutShortMsg 0x00{msb:02x}00b0", f"midiOutShortMsg 0x00{lsb:02x}20b0",
                    f"midiOutShortMsg 0x0000{program:02x}c0", "midiOutShortMsg 0x00644590",
                    "midiOutShortMsg 0x00004590"]
        self.assertEqual(self.program.midi_calls(),
                         [OPEN_DEVICE_0] + selected(0, 0, 0) + selected(0, 0, 5) + selected(1, 1, 0) +
                         selected(1, 1, 5) + RESET_AND_CLOSE)

    def test_with_no_device_a_walk_through_the_files_tones_goes_on_silently_as_a_run_without_it_does(self):
        program = ProgramDirectory(with_recorder=False)  # Wine's own winmm, which finds no device here
        self.addCleanup(program.cleanup)
        with open(os.path.join(program.path, "test.ins"), "wb") as f:
            f.write(CAKEWALK_FILE)
        lines = ["tone no 0 bank 0:0 Piano", "tone no 5 bank 0:0 Pad"]
        console = self.walk(program, wine_env(), lines)
        self.assertEqual(console.stdout(), crlf_lines(PROMPT, *lines))
        self.assertEqual(console.stderr().decode().splitlines(), [DeviceZeroCannotBeOpened.NONE_FOUND])

    def test_a_midnam_document_or_an_installed_instruments_name_is_refused_in_one_line(self):
        with open(os.path.join(self.program.path, "module.midnam"), "w") as f:
            f.write("<MIDINameDocument/>")
        cases = [
            (["-i", "module.midnam"], 2,
             "tonestep: module.midnam: tonestep for Windows reads Cakewalk .ins files only, no MIDNAM documents"),
            (["-i", "sc-88pro"], 2,
             "tonestep: no installed instrument matches 'sc-88pro'; 'tonestep --instruments' lists them"),
            (["--instruments"], 0, "tonestep: no folders of instrument documents here; give -i a Cakewalk .ins file"),
        ]
        for arguments, status, line in cases:
            with self.subTest(arguments=arguments):
                finished = subprocess.run(["wine", self.program.exe, *arguments], stdin=subprocess.DEVNULL,
                                          capture_output=True, env=wine_env(recording_to=self.program.midi_calls_file),
                                          cwd=self.program.path, start_new_session=True, timeout=TIMEOUT)
                self.assertEqual((finished.returncode, finished.stdout), (status, b""))
                self.assertEqual(finished.stderr.decode().splitlines(), [line])
                self.assertEqual(self.program.midi_calls(), [])


class ToneListing(unittest.TestCase):
    """--tones and --only with a Cakewalk file: the tones listed as the options that play them,
    no device opened to list them, and a walk --only leaves empty ended before the device opens."""

    def setUp(self):
        self.program = ProgramDirectory(with_recorder=True)
        self.addCleanup(self.program.cleanup)
        with open(os.path.join(self.program.path, "test.ins"), "wb") as f:
            f.write(CAKEWALK_FILE)
        self.env = wine_env(recording_to=self.program.midi_calls_file)

    def run_exe(self, arguments):
        return subprocess.run(["wine", self.program.exe, "-i", "test.ins:Test Module", *arguments],
                              stdin=subprocess.DEVNULL, capture_output=True, env=self.env, cwd=self.program.path,
                              start_new_session=True, timeout=TIMEOUT)

    def test_the_files_tones_are_listed_and_chosen_by_words_without_opening_a_device(self):
        cases = [
            # the options, the lines listed
            ([], ["-b 0:0 -f 0\tPiano", "-b 0:0 -f 5\tPad", "-b 1:1 -f 0\tPiano Vari\xe9", "-b 1:1 -f 5\tPad"]),
            (["--only", "pad"], ["-b 0:0 -f 5\tPad", "-b 1:1 -f 5\tPad"]),
            (["--only", "VARI.  pi"], ["-b 1:1 -f 0\tPiano Vari\xe9"]),
            (["-b", "1:1", "-f", "1"], ["-b 1:1 -f 5\tPad", "-b 0:0 -f 0\tPiano", "-b 0:0 -f 5\tPad",
                                        "-b 1:1 -f 0\tPiano Vari\xe9"]),
            (["-c", "16"], ["-b 0:0 -f 0 -c 16\tPiano", "-b 0:0 -f 5 -c 16\tPad",
                            "-b 1:1 -f 0 -c 16\tPiano Vari\xe9", "-b 1:1 -f 5 -c 16\tPad"]),
        ]
        for options, lines in cases:
            with self.subTest(options=options):
                finished = self.run_exe(["--tones", *options])
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                # The name of Windows-1252 in UTF-8, as the tone lines print it.
                self.assertEqual(finished.stdout, crlf_lines(*lines))
        self.assertEqual(self.program.midi_calls(), [])

    def test_a_walk_goes_through_the_tones_whose_names_hold_the_words(self):
        console = WineConsole(self.program.exe, self.env,
                              arguments=["-i", "test.ins:Test Module", "-a", "-N", "--only", "pad"],
                              directory=self.program.path)
        self.addCleanup(console.close)
        console.wait_for_output(PROMPT)
        for line in ("tone no 5 bank 0:0 Pad", "tone no 5 bank 1:1 Pad", "tone no 5 bank 0:0 Pad"):
            console.press("a")
            console.wait_for_output(line)
            console.press("b")
        console.press("q")
        self.assertEqual(console.wait_for_exit(), 0)
        self.assertEqual(console.stderr(), b"")

        def selected(msb, lsb):
            return [f"midiOutShortMsg 0x00{msb:02x}00b0", f"midiOutShortMsg 0x00{lsb:02x}20b0",
                    "midiOutShortMsg 0x000005c0", "midiOutShortMsg 0x00644590", "midiOutShortMsg 0x00004590"]
        self.assertEqual(self.program.midi_calls(),
                         [OPEN_DEVICE_0] + selected(0, 0) + selected(1, 1) + selected(0, 0) + RESET_AND_CLOSE)

    def test_words_no_tone_holds_end_the_run_in_one_line_before_the_device_opens(self):
        for options in (["-a", "-m", "gs", "--only", "organ"], ["--tones", "--only", "organ"]):
            with self.subTest(options=options):
                finished = self.run_exe(options)
                self.assertEqual((finished.returncode, finished.stdout), (2, b""))
                self.assertEqual(finished.stderr.decode().splitlines(),
                                 ["tonestep: no tone's name holds 'organ'; give fewer words, or shorter beginnings "
                                  "of words"])
        self.assertEqual(self.program.midi_calls(), [])

    def test_without_an_instrument_a_device_tells_no_tones(self):
        finished = run_without_console(self.program.exe, self.env, ["--tones"])
        self.assertEqual((finished.returncode, finished.stdout), (2, b""))
        self.assertEqual(finished.stderr.decode().splitlines(),
                         ["tonestep: --tones needs to know the device's tones: name its instrument with -i (see "
                          "'tonestep --instruments'), or play the built-in synthesizer"])
        self.assertEqual(self.program.midi_calls(), [])


class OutputThatCannotBeWritten(unittest.TestCase):
    """As on Linux: status 1 and one line that fits the error, and nothing said to a reader who
    went away early."""

    FULL_DISK = "tonestep: cannot write to standard output: No space left on device; free some space on its disk\r\n"

    def test_gives_status_1_and_a_line_that_fits_the_error_and_no_midi_call(self):
        cases = [
            # arguments, standard output, the line on standard error
            (["--help"], "/dev/full", self.FULL_DISK),
            (["--version"], "/dev/full", self.FULL_DISK),
            (["--list"], "/dev/full", self.FULL_DISK),
            (["--help"], "closed pipe", ""),
            (["--list"], "closed pipe", ""),
        ]
        for arguments, output, problem in cases:
            with self.subTest(arguments=arguments, output=output):
                program = ProgramDirectory(with_recorder=True)
                self.addCleanup(program.cleanup)
                writer = unwritable_output(output)
                try:
                    finished = run_without_console(program.exe, wine_env(recording_to=program.midi_calls_file),
                                                   arguments, stdout=writer)
                finally:
                    os.close(writer)
                self.assertEqual((finished.returncode, finished.stderr.decode()), (1, problem))
                self.assertEqual(program.midi_calls(), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
