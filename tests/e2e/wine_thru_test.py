"""A MIDI keyboard played through tonestep.exe under Wine (--thru): the stand-in winmm.dll has
two MIDI input devices, and the one opened plays a script into winmm's callback from a thread of
its own once started. What it plays must reach midiOutShortMsg re-channelled to the tone's
channel, Program Change, Bank Select and system messages not; the notes and pedal still held are
released after the input is stopped, reset and closed, before the device's reset."""

import os
import sys
import time
import unittest

from browse_keys_test import PROMPT as BROWSE_PROMPT
from harness import wait_until
from wine_harness import (PROMPT, TIMEOUT, ProgramDirectory, WineConsole, crlf_lines, keep_a_server_running,
                          run_without_console, wine_env)


def setUpModule():
    keep_a_server_running()


OPEN_DEVICE_0 = "midiOutOpen device=0 callback=0x0 instance=0x0 flags=0x00000000"
CALLBACK_FUNCTION = 0x00030000


def input_opened(device=0):
    tag = "" if device == 0 else " device=1"
    return [f"midiInOpen device={device} callback=function instance=0x0 flags=0x{CALLBACK_FUNCTION:08x}",
            f"midiInStart{tag}"]


def input_closed(device=0):
    tag = "" if device == 0 else " device=1"
    return [f"midiInStop{tag}", f"midiInReset{tag}", f"midiInClose{tag}"]


def sent(*words):
    return [f"midiOutShortMsg 0x{word:08x}" for word in words]


RESET_AND_CLOSE = ["midiOutReset", "midiOutClose"]

# A keyboard's messages as winmm gives them (status in the low byte), and what the device must be
# sent for each on channel 10, the run's (-c 10); None: nothing.
KEYBOARD_PLAYS = [
    ("note on, channel 1", 0x00403C90, 0x00403C99),
    ("note on, channel 5", 0x00404094, 0x00404099),
    ("note on, channel 16", 0x0050439F, 0x00504399),
    ("pitch bend, channel 5", 0x002000E4, 0x002000E9),
    ("mod wheel", 0x000140B0, 0x000140B9),
    ("sustain pedal down", 0x007F40B0, 0x007F40B9),
    ("channel pressure, channel 4", 0x00002CD3, 0x00002CD9),
    ("Program Change", 0x000500C0, None),
    ("Bank Select MSB", 0x000500B0, None),
    ("Bank Select LSB", 0x000120B0, None),
    ("clock", 0x000000F8, None),
    ("active sensing", 0x000000FE, None),
    ("start", 0x000000FA, None),
    ("system reset", 0x000000FF, None),
    ("a word whose status is a data byte", 0x00003C40, None),
    ("System Exclusive's status alone", 0x000000F0, None),
    ("note off, channel 1", 0x00003C80, 0x00003C89),
    ("a note off for a note never played", 0x00003080, None),
    ("a note on of velocity 0 for one never played", 0x00003190, None),
]
# What is still held at the end, released on the channel it went to after the input is closed:
# the sustain pedal pressed from channel 1, the notes of channels 5 and 16.
RELEASED_AT_THE_END = sent(0x000040B9, 0x00004099, 0x00004399)

# The test note of tone 0 on channel 10, and its release.
TONE_0_ON_10 = sent(0x000000C9, 0x00644599)
TONE_0_OFF_10 = sent(0x00004599)


class KeyboardScript:
    """The script the stand-in's input plays, in the program's directory, in parts: each waits for
    the test to say go, plays its lines, then marks them played."""

    def __init__(self, program, *parts):
        self.directory = program.path
        self.path = os.path.join(program.path, "keyboard.txt")
        with open(self.path, "w") as f:
            for part, lines in enumerate(parts):
                f.write("\n".join([f"wait {self._file('go', part)}", *lines, f"mark {self._file('played', part)}"]))
                f.write("\n")

    def _file(self, what, part):
        return os.path.join(self.directory, f"{what}-{part}")

    def env(self):
        return {"TONESTEP_WINMM_INPUT_SCRIPT": self.path}

    def go(self, part=0):
        """Lets the keyboard play a part."""
        open(self._file("go", part), "w").close()

    def play(self, part=0):
        """Lets the keyboard play a part, and waits until it has."""
        self.go(part)
        played = self._file("played", part)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(played):
            if time.monotonic() > deadline:
                raise AssertionError("the stand-in's keyboard never played its script: was the input started?")
            time.sleep(0.01)


class PlayedThrough(unittest.TestCase):
    def start(self, arguments, script_lines, prompt=PROMPT, more_parts=(), **extra):
        program = ProgramDirectory(with_recorder=True)
        self.addCleanup(program.cleanup)
        script = KeyboardScript(program, script_lines, *more_parts)
        console = WineConsole(program.exe, wine_env(recording_to=program.midi_calls_file, **script.env(), **extra),
                              arguments=arguments)
        self.addCleanup(console.close)
        console.wait_for_output(prompt)
        return program, script, console

    def wait_for_tone(self, console, program, line, calls):
        """Waits for a tone's line, then for its messages: the line is written before they are sent,
        and the keyboard played meanwhile would come between them."""
        console.wait_for_output(line)
        wait_until(lambda: program.midi_calls()[-len(calls):] == calls, f"the messages of {line!r}", timeout=TIMEOUT)

    def test_what_the_keyboard_plays_reaches_the_device_on_the_tones_channel_and_what_it_holds_is_released(self):
        program, script, console = self.start(["-c", "10", "--thru"],
                                              [f"data 0x{word:08x}" for _, word, _ in KEYBOARD_PLAYS] +
                                              ["sysex f0 41 10 42 12 40 00 7f 00 41 f7"])
        console.press("a")
        self.wait_for_tone(console, program, "tone no 0 ", TONE_0_ON_10)
        script.play()
        console.press("b")
        console.press("q")
        self.assertEqual(console.wait_for_exit(), 0)
        self.assertEqual(console.stderr(), b"")
        self.assertEqual(console.stdout(), crlf_lines(PROMPT, "tone no 0 "))
        forwarded = sent(*[out for _, _, out in KEYBOARD_PLAYS if out is not None])
        self.assertEqual(program.midi_calls(),
                         [OPEN_DEVICE_0] + input_opened() + TONE_0_ON_10 + forwarded + TONE_0_OFF_10 +
                         input_closed() + RELEASED_AT_THE_END + RESET_AND_CLOSE)

    def test_a_note_and_the_pedal_held_while_the_tone_changes_go_on_until_the_keyboard_releases_them(self):
        program, script, console = self.start(["--thru"], ["data 0x00403c90", "data 0x007f40b0"],
                                              more_parts=[["data 0x00003c80", "data 0x000040b0"]])
        console.press("a")
        self.wait_for_tone(console, program, "tone no 0 ", sent(0x000000C0, 0x00644590))
        script.play(0)
        console.press("b")
        console.press("a")
        self.wait_for_tone(console, program, "tone no 1 ", sent(0x000001C0, 0x00644590))
        script.play(1)
        console.press("b")
        console.press("q")
        self.assertEqual(console.wait_for_exit(), 0)
        self.assertEqual(console.stderr(), b"")
        # Released by the keyboard, nothing is left for the end to release.
        self.assertEqual(program.midi_calls(),
                         [OPEN_DEVICE_0] + input_opened() + sent(0x000000C0, 0x00644590) +
                         sent(0x00403C90, 0x007F40B0) + sent(0x00004590, 0x000001C0, 0x00644590) +
                         sent(0x00003C80, 0x000040B0) + sent(0x00004590) + input_closed() + RESET_AND_CLOSE)

    def test_ten_thousand_messages_are_forwarded_every_one_in_order_and_none_left_sounding(self):
        program, script, console = self.start(["--thru"], ["repeat 5000 0x00403c93 0x00003c83"])
        script.play()
        console.press("q")
        self.assertEqual(console.wait_for_exit(), 0)
        self.assertEqual(console.stderr(), b"")
        self.assertEqual(program.midi_calls(),
                         [OPEN_DEVICE_0] + input_opened() + sent(0x00403C90, 0x00003C80) * 5000 + input_closed() +
                         RESET_AND_CLOSE)

    def test_a_keyboard_unplugged_while_holding_notes_has_them_released_in_one_line_and_the_run_goes_on(self):
        program, script, console = self.start(["--thru"], ["data 0x00403c90", "data 0x007f40b0", "unplug"])
        script.go()
        # It is told as soon as it goes, while the run waits for a key.
        wait_until(lambda: console.stderr() != b"", "the line that the keyboard has gone", timeout=TIMEOUT)
        console.press("a")
        console.wait_for_output("tone no 0 ")
        console.press("b")
        console.press("q")
        self.assertEqual(console.wait_for_exit(), 0)
        self.assertEqual(console.stderr().decode().splitlines(),
                         ["tonestep: the MIDI keyboard 'Stand-in USB Keyboard' has gone (unplugged): its notes are "
                          "released; plug it in and restart tonestep to play it"])
        self.assertEqual(program.midi_calls(),
                         [OPEN_DEVICE_0] + input_opened() + sent(0x00403C90, 0x007F40B0) +
                         sent(0x00003C90, 0x000040B0) + sent(0x000000C0, 0x00644590, 0x00004590) + input_closed() +
                         RESET_AND_CLOSE)

    def test_a_ctrl_c_that_the_console_ends_the_program_for_releases_what_the_keyboard_holds_first(self):
        # With -t, keys are looked for between reads, where the console takes Ctrl+C for itself and
        # ends the program once its handlers have run.
        program, script, console = self.start(["--thru", "-t", "60"], ["data 0x00403c90", "data 0x007f40b0"])
        script.play()
        console.press("C-c")
        released = sent(0x00003C90, 0x000040B0)
        wait_until(lambda: program.midi_calls()[-2:] == released, "the keyboard's note and pedal released",
                   timeout=TIMEOUT)
        self.assertEqual(program.midi_calls(),
                         [OPEN_DEVICE_0] + input_opened() + sent(0x00403C90, 0x007F40B0) + released)

    def test_with_browsing_keys_a_program_change_from_the_keyboard_selects_that_program(self):
        program, script, console = self.start(["-k", "--thru"], ["data 0x000007c2"], prompt=BROWSE_PROMPT)
        script.play()
        console.wait_for_output("tone no 7 ")
        console.press("q")
        self.assertEqual(console.wait_for_exit(), 0)
        self.assertEqual(console.stderr(), b"")
        # The tone's own Program Change, on the run's channel; the keyboard's, on channel 3, is not sent.
        self.assertEqual(program.midi_calls(),
                         [OPEN_DEVICE_0] + input_opened() + sent(0x000007C0, 0x00644590) + input_closed() +
                         sent(0x00004590) + RESET_AND_CLOSE)

    def test_the_input_is_chosen_as_a_device_is_and_one_not_there_is_told_in_one_line_as_the_run_goes_on(self):
        cases = [
            # the arguments, the environment, the input opened (None: none), the line on standard error
            (["--thru=1"], {}, 1, None),
            (["--thru=usb key"], {}, 0, None),
            (["--thru=midi in"], {}, 1, None),
            (["--thru=2"], {}, None,
             "tonestep: no MIDI input 2: 'tonestep --inputs' lists the 2 there are; the run goes on without --thru"),
            (["--thru=bluetooth"], {}, None,
             "tonestep: no MIDI input matches 'bluetooth' (tonestep --inputs lists them); the run goes on without "
             "--thru"),
            (["--thru"], {"TONESTEP_WINMM_INPUTS": "0"}, None,
             "tonestep: no MIDI keyboard found to play through; plug one in and run tonestep again"),
        ]
        for arguments, extra, device, line in cases:
            with self.subTest(arguments=arguments, env=extra):
                program, _, console = self.start(arguments, [], **extra)
                console.press("a")
                console.wait_for_output("tone no 0 ")
                console.press("b")
                console.press("q")
                self.assertEqual(console.wait_for_exit(), 0)
                self.assertEqual(console.stderr().decode().splitlines(), [line] if line else [])
                opened = input_opened(device) if device is not None else []
                closed = input_closed(device) if device is not None else []
                self.assertEqual(program.midi_calls(),
                                 [OPEN_DEVICE_0] + opened + sent(0x000000C0, 0x00644590, 0x00004590) + closed +
                                 RESET_AND_CLOSE)

    def test_without_thru_no_input_is_opened(self):
        program, script, console = self.start([], ["data 0x00403c90"])
        console.press("q")
        self.assertEqual(console.wait_for_exit(), 0)
        self.assertEqual(program.midi_calls(), [OPEN_DEVICE_0] + RESET_AND_CLOSE)


class InputsListed(unittest.TestCase):
    def setUp(self):
        self.program = ProgramDirectory(with_recorder=True)
        self.addCleanup(self.program.cleanup)

    def inputs(self, arguments=(), **extra):
        finished = run_without_console(self.program.exe, wine_env(recording_to=self.program.midi_calls_file, **extra),
                                       ["--inputs", *arguments])
        self.assertEqual(self.program.midi_calls(), [])
        return finished

    def test_inputs_are_numbered_the_one_thru_takes_marked_and_none_is_opened(self):
        cases = [
            ([], ["0: Stand-in USB Keyboard [winmm] (default)", "1: Stand-in MIDI In [winmm]"]),
            (["--thru=1"], ["0: Stand-in USB Keyboard [winmm]", "1: Stand-in MIDI In [winmm] (chosen)"]),
            (["--thru=midi in"], ["0: Stand-in USB Keyboard [winmm]", "1: Stand-in MIDI In [winmm] (chosen)"]),
        ]
        for arguments, lines in cases:
            with self.subTest(arguments=arguments):
                finished = self.inputs(arguments)
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                self.assertEqual(finished.stdout, crlf_lines(*lines))

    def test_an_inputs_name_is_printed_as_text_never_as_terminal_commands(self):
        finished = self.inputs(LC_ALL="C.UTF-8", TONESTEP_WINMM_INPUT_1_NAME="\x1b]0;PWNED\x07\x1b[2J caf\u00e9")
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        self.assertEqual(finished.stdout, crlf_lines("0: Stand-in USB Keyboard [winmm] (default)") +
                         b"1: ?]0;PWNED??[2J caf\xe9 [winmm]\r\n")

    def test_with_no_input_one_line_says_so(self):
        finished = self.inputs(TONESTEP_WINMM_INPUTS="0")
        self.assertEqual((finished.returncode, finished.stdout), (0, b""))
        self.assertEqual(finished.stderr.decode().splitlines(),
                         ["tonestep: no MIDI input found; plug in a MIDI keyboard"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
