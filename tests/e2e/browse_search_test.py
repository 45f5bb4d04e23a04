"""The search while browsing (-k): / and words, then Enter, and n, typed into a real terminal
(tmux) and piped in, with a MIDI recorder on a private JACK server as the device. The table's
searches give the tone lines they must print and the bytes that must reach the device; the same
table drives tonestep.exe in Wine's console (wine_browse_keys_test.py). Beside it: the echo of the
words on the screen, and hostile words, typed and piped."""

import os
import sys
import unittest

from browse_keys_test import MONITOR, NOTE_OFF, PAUSE, PROMPT, WORDS, Case, Step, WalkInATerminal, check_case, then, tone
from harness import RESET, MidiMonitor, run_piped, wait_until


def typed(words):
    """The keys that type the words, as tmux names them."""
    return ["Space" if character == " " else character for character in words]


def search(words):
    return ["/", *typed(words), "Enter"]


def nothing_holds(words):
    return f"no tone's name holds '{words}'"


# The walk of browse_keys_test, in its order: Piano, Pad, Organ (bank 0:0), Piano Vari, Strings
# Vari (1:1), Lead (8:0).
WALK = ["-i", "{instrument}", "-a", "-N"]

SEARCHES = [
    Case("with -a, words that match one, many and none; n goes round the end of the walk", WALK, [
        Step(search("org"), ["tone no 10 bank 0:0 Organ"], tone(10, 0, 0)),  # nothing sounding yet
        Step(["n"], ["tone no 10 bank 0:0 Organ"], then(10, 0, 0)),  # the only one: itself, round the walk
        Step(search("pia"), ["tone no 0 bank 1:1 Piano Vari"], then(0, 1, 1)),  # the next after the current
        Step(["n"], ["tone no 0 bank 0:0 Piano"], then(0, 0, 0)),  # round the end
        Step(["n"], ["tone no 0 bank 1:1 Piano Vari"], then(0, 1, 1)),
        Step(search("zzz"), [nothing_holds("zzz")], []),  # the note sounds on
        Step(["n"], [nothing_holds("zzz")], []),
        Step(["Right", "m"], ["tone no 7 bank 1:1 Strings Vari", "tone no 7 marked"], then(7, 1, 1)),
        Step(["q"], ["marked: -b 1:1 -f 7{device} -i {instrument}\tStrings Vari"], [NOTE_OFF]),
    ]),
    Case("with -a, punctuation and case are ignored, the words in any order", WALK, [
        Step(search("VARI. str"), ["tone no 7 bank 1:1 Strings Vari"], tone(7, 1, 1)),
        Step(search("p-a-d"), [nothing_holds("p-a-d")], []),  # three words, none of them a name's
        Step(search("  PAD,  "), ["tone no 4 bank 0:0 Pad"], then(4, 0, 0)),
        Step(search("var pi"), ["tone no 0 bank 1:1 Piano Vari"], then(0, 1, 1)),
        Step(["q"], [], [NOTE_OFF]),
    ]),
    Case("Enter on nothing gives up, and the tone sounds on", WALK, [
        Step(["Right"], ["tone no 0 bank 0:0 Piano"], tone(0, 0, 0)),
        # The Enter after is Enter alone: the tone again, so it sounded on.
        Step(["/", "Enter", "Enter"], ["tone no 0 bank 0:0 Piano"], then(0, 0, 0)),
        Step(["n", "/", ".", ",", "Enter", "Enter"], ["tone no 0 bank 0:0 Piano"], then(0, 0, 0)),  # no search yet
        # While the words are typed the keys that browse are letters: q, m, Space, digits.
        Step(search("q m 1"), [nothing_holds("q m 1")], []),
        Step(["q"], [], [NOTE_OFF]),
    ]),
    Case("Backspace takes back what was typed", WALK, [
        Step(["/", "p", "x", "BSpace", "a", "d", "Enter"], ["tone no 4 bank 0:0 Pad"], tone(4, 0, 0)),
        Step(["/", "x", "BSpace", "BSpace", "BSpace", "l", "Enter"], ["tone no 20 bank 8:0 Lead"], then(20, 8, 0)),
        Step(["q"], [], [NOTE_OFF]),
    ]),
    # Without -a, the 128 programs of the bank, by the General MIDI names with no instrument, each
    # of which its family's name finds too.
    Case("without -a, round the bank's programs, by their names and families", ["-N"], [
        Step(search("reed"), ["tone no 20 Reed Organ"], tone(20)),  # by its name
        Step(["n", "n"], ["tone no 64 Soprano Sax", "tone no 65 Alto Sax"], then(64) + then(65)),  # by their family
        Step(search("grand PIANO"), ["tone no 0 Acoustic Grand Piano"], then(0)),  # round the end
        Step(search("str ens"), ["tone no 48 String Ensemble 1"], then(48)),
        Step(search("zzz"), [nothing_holds("zzz")], []),
        Step(["q"], [], [NOTE_OFF]),
    ]),
    Case("without -a or names shown, the names are searched all the same", ["-b", "0", "-f", "10"], [
        Step(search("piano"), ["tone no 0 bank 0 "], tone(0, 0)),  # the bank -b sends: General MIDI's
        Step(["Up"] + search("piano"), ["tone no 0 bank 1 ", nothing_holds("piano")], then(0, 1)),  # no names there
        Step(["q"], [], [NOTE_OFF]),
    ]),
]

# Characters beyond ASCII: a Windows console gives _getch the bytes of its code page, not UTF-8.
# Escape: Wine's console takes it with the key after it as one, even a moment later, and gives
# _getch that key alone.
TERMINAL_ONLY_SEARCHES = [
    Case("Escape gives up, and the tone sounds on", WALK, [
        Step(["Right"], ["tone no 0 bank 0:0 Piano"], tone(0, 0, 0)),
        # Enter after Escape is Enter alone: the tone again, so it sounded on.
        Step(["/", "l", "e", "Escape", PAUSE, "Enter"], ["tone no 0 bank 0:0 Piano"], then(0, 0, 0)),
        Step(["/", "l", "Escape", PAUSE, "n"], [], []),  # nothing searched yet
        Step(["q"], [], [NOTE_OFF]),
    ]),
    # Taken back a byte at a time, é would leave a byte that parts "o" from "rg", which no name holds.
    Case("Backspace takes back a character of several bytes whole", WALK, [
        Step(["/", "o", "é", "BSpace", "r", "g", "Enter"], ["tone no 10 bank 0:0 Organ"], tone(10, 0, 0)),
        Step(["/", "€", "♫", "BSpace", "BSpace", "l", "Enter"], ["tone no 20 bank 8:0 Lead"], then(20, 8, 0)),
        Step(search("pé"), [nothing_holds("pé")], []),
        Step(["q"], [], [NOTE_OFF]),
    ]),
]


class SearchWhileBrowsing(WalkInATerminal, unittest.TestCase):
    def test_each_search_prints_the_tone_it_finds_and_sends_its_messages(self):
        for case in SEARCHES + TERMINAL_ONLY_SEARCHES:
            with self.subTest(case.name):
                monitor, window = self.start(case.arguments)
                check_case(self, monitor, window, case)

    def test_the_words_are_echoed_on_one_line_of_the_terminal_while_typed_and_cleared_after(self):
        monitor, window = self.start(WALK, output_on_screen=True)
        try:
            window.wait_for_output(PROMPT)
            window.press("Right", "/", *typed("str vx"))
            window.wait_for_output("/str vx")
            window.press("BSpace")
            window.wait_for_output("/str v")
            self.assertEqual(window.screen(), [PROMPT, "tone no 0 bank 0:0 Piano", "/str v"])
            window.press("Enter")
            window.wait_for_output("tone no 7 bank 1:1 Strings Vari")
            # The echo's line is cleared and the tone's line written over it.
            self.assertEqual(window.screen(), [PROMPT, "tone no 0 bank 0:0 Piano", "tone no 7 bank 1:1 Strings Vari"])
            # Ten thousand characters, controls and a terminal's commands among them: one line
            # still, the end of the words after "...", nothing of them taken as a command.
            window.press("/")
            window.wait_for_output("/")
            pasted = "ab" * 5000
            window.press("-l", pasted + "\x1b[2J\x1b]0;title\x07\x01" + "é" * 3)
            # Keys past the bound of 80 characters are passed over: only a's and b's are kept.
            shown = "/..." + ("ab" * 40)[-72:]
            window.wait_for_output(shown)
            self.assertEqual(window.screen(), [PROMPT, "tone no 0 bank 0:0 Piano", "tone no 7 bank 1:1 Strings Vari",
                                               shown])
            window.press("Escape")
            wait_for_screen(window, [PROMPT, "tone no 0 bank 0:0 Piano", "tone no 7 bank 1:1 Strings Vari"])
            # Ctrl+C while words are typed ends the run, their echo cleared, as is the mark's
            # line.
            window.press("m", "/", "s", "t")
            window.wait_for_output("/st")
            window.press("C-c")
            self.assertEqual((window.wait_for_exit(), window.stderr()), (0, b""))
            # The line tmux adds when the program has ended may scroll the first away.
            shown = [line for line in window.screen() if line and not line.startswith("Pane is dead")]
            self.assertEqual(shown[-3:-1], ["tone no 7 bank 1:1 Strings Vari", "tone no 7 marked"])
            self.assertRegex(shown[-1], r"^marked: -b 1:1 -f 7 -d 'midi monitor' -i walk\.midnam\s+Strings Vari$")
            expected = tone(0, 0, 0) + then(7, 1, 1) + [NOTE_OFF] + RESET
            self.assertEqual([m.hex(" ") for m in monitor.wait_for(len(expected))], [m.hex(" ") for m in expected])
            before, after = window.terminal_settings()
            self.assertEqual(after, before, "the terminal is left as it was found")
        finally:
            window.close()
            monitor.stop()

    def test_keys_piped_in_search_from_the_bytes_hostile_words_too(self):
        words = os.path.join(self.directory, WORDS["instrument"])
        cases = [
            # keys; the lines after the prompt; the messages; standard error
            ("searches ended by line feeds and CR LF, and n",
             b"/org\n/pia\r\nn\n", ["tone no 10 bank 0:0 Organ", "tone no 0 bank 1:1 Piano Vari",
                                    "tone no 0 bank 0:0 Piano", "tone no 0 bank 0:0 Piano"],
             tone(10, 0, 0) + then(0, 1, 1) + then(0, 0, 0) + then(0, 0, 0), b""),
            # Controls and an arrow's sequence are passed over; a byte that is no part of UTF-8 is
            # the character of its number, printed as valid UTF-8.
            ("controls, escape sequences and invalid UTF-8", b"/o\x01\x1b[Ar\x04g\n/o\xc3r\x00\n",
             ["tone no 10 bank 0:0 Organ", nothing_holds("o\u00c3r")], tone(10, 0, 0), b""),
            # Ten thousand characters: the first 80 are the words, of which the matcher looks at the
            # first 64 bytes, and says so.
            ("ten thousand characters", b"/" + b"a" * 10000 + b"\n/" + "é".encode() * 5000 + b" pad\n",
             [nothing_holds("a" * 80), nothing_holds("é" * 80)], [],
             b"tonestep: only the first 16 words of a search are looked for, each cut to 64 bytes\n" * 2),
        ]
        for name, keys, lines, messages, errors in cases:
            with self.subTest(name):
                monitor = MidiMonitor(self.server, MONITOR)
                try:
                    finished = run_piped(keys + b"q", self.env, arguments=["-k", "-d", MONITOR, "-i", words, "-a",
                                                                           "-N"])
                    self.assertEqual(finished.stdout.decode().split("\n"), [PROMPT, *lines, ""])
                    self.assertEqual((finished.returncode, finished.stderr), (0, errors))
                    expected = messages + ([NOTE_OFF] if messages else []) + RESET
                    self.assertEqual([m.hex(" ") for m in monitor.wait_for(len(expected))],
                                     [m.hex(" ") for m in expected])
                finally:
                    monitor.stop()


def wait_for_screen(window, lines):
    wait_until(lambda: window.screen() == lines, f"the screen to be {lines!r}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
