"""SoundFonts that are damaged, or that change while tonestep plays them, given to the real binary
playing through a real JACK server. Each file that make_test_soundfonts writes is played or
refused as its name says, never with a crash or a hang; a file cut short, overwritten or
rewritten while a note sounds costs only the tones whose samples were not read yet, and one line."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from harness import (BINARY, NO_TIMEOUT, POLL_SYSCALL, PROMPT, TIMEOUT, AudioRecorder, JackServer, PipedTonestep,
                     read_line, read_to_end, record_for, wait_until)

MAKE_TEST_SOUNDFONTS = os.environ.get("MAKE_TEST_SOUNDFONTS", "build/tests/make_test_soundfonts")
# How long tonestep may take to end after q: a bound that only a hang exceeds.
QUIT_BOUND_SECONDS = 10
# Not the synthesizer's first guess (48 kHz): it is made again at the server's rate once the
# output is open, and reads the SoundFont's first tones again.
RATE = 44100
SOUNDING_SECONDS = 0.8
HEARD_DBFS = -40.0
NEAR_SILENCE_DBFS = -60.0

DAMAGED_SAMPLE_LINE = re.compile(rb"tonestep: the SoundFont (.+) has a damaged sample \(.+\), which stays silent\n")


def changed_line(path):
    return (f"tonestep: the SoundFont {path} has changed since it was opened; tones not heard yet stay silent; "
            "run tonestep again\n").encode()


def how_it_ended(status):
    return f"killed by {signal.Signals(-status).name}" if status < 0 else f"ended with status {status}"


# make_test_soundfonts' SoundFont whose programs 0 and 1 play one sample and program 2 another:
# what tone 0 read at start serves tone 1 as well, and tone 2's sample is read only once tone 1
# sounds; and one as long, byte for byte, with other sines in it.
CHANGING = "plays-three-tones-440-550.sf2"
TONE_HZ = (440, 440, 550)
SAME_SIZE_OTHER = "plays-three-tones-550-880.sf2"
ANOTHER = "plays-varied.sf2"


def press_if_running(process, keys):
    try:
        process.stdin.write(keys)
        process.stdin.flush()
    except BrokenPipeError:
        pass  # it has ended: its status says how


def waits_for_the_next_key(pid):
    """True once tonestep's main thread is blocked waiting for standard input without a time
    limit: whatever the last key asked of the synthesizer has been asked."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return False
    return fields[0] == POLL_SYSCALL and int(fields[3], 16) & 0xFFFFFFFF == NO_TIMEOUT


# A change made to the SoundFont while tonestep plays it, as a person's tools make them, from the
# files in made.
def cut_short(path, made):
    os.truncate(path, 4096)


def overwritten_in_place(path, made):
    """As cp does it: the same file, emptied, then written anew."""
    with open(os.path.join(made, ANOTHER), "rb") as f:
        contents = f.read()
    descriptor = os.open(path, os.O_WRONLY | os.O_TRUNC)
    try:
        os.write(descriptor, contents)
    finally:
        os.close(descriptor)


def rewritten_at_the_same_size(path, made):
    before = os.stat(path)
    with open(os.path.join(made, SAME_SIZE_OTHER), "rb") as f:
        contents = f.read()
    assert len(contents) == before.st_size
    with open(path, "r+b") as f:
        f.write(contents)
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns + 1_000_000_000))


def replaced_by_a_rename(path, made):
    """As an editor or a package upgrade does it: another file takes the name; the one open stays."""
    shutil.copyfile(os.path.join(made, ANOTHER), path + ".new")
    os.replace(path + ".new", path)


class HostileSoundFonts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory(prefix="tonestep-hostile-soundfonts-")
        cls.made = os.path.join(cls.directory.name, "made")
        subprocess.run([MAKE_TEST_SOUNDFONTS, cls.made], check=True, timeout=TIMEOUT)

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def start_server(self):
        server = JackServer("hostile-soundfont", rate=RATE)
        self.addCleanup(server.stop)
        return server

    def test_each_soundfont_is_played_or_refused_as_its_name_says_and_the_run_ends_after_q(self):
        names = sorted(os.listdir(self.made))
        self.assertTrue(any(n.startswith("plays-") for n in names) and any(n.startswith("refused-") for n in names))
        server = self.start_server()
        for name in names:
            with self.subTest(file=name):
                path = os.path.join(self.made, name)
                status, output, errors = self.play_two_tones_and_quit(path, server.env)
                self.assertGreaterEqual(status, 0, f"tonestep {how_it_ended(status)}; it said {errors!r}")
                lines = errors.splitlines(keepends=True)
                if name.startswith("refused-"):
                    self.assertEqual((status, output), (2, b""), errors)
                    self.assertEqual(len(lines), 1, errors)
                    self.assertTrue(lines[0].startswith(b"tonestep: ") and path.encode() in lines[0], errors)
                    continue
                self.assertEqual(status, 0, errors)
                self.assertEqual(output, PROMPT + b"tone no 0 \ntone no 1 \n")
                if name.startswith("plays-damaged-"):
                    self.assertEqual(len(lines), 1, errors)
                    said = DAMAGED_SAMPLE_LINE.fullmatch(lines[0])
                    self.assertTrue(said and said.group(1) == path.encode(), errors)
                else:
                    self.assertLessEqual(len(lines), 1, errors)
                    self.assertTrue(all(line.startswith(b"tonestep: ") for line in lines), errors)

    def play_two_tones_and_quit(self, path, env):
        """Status, standard output and standard error of tonestep -s path, given two tones and q
        as it asks for them; a tonestep that has not ended within QUIT_BOUND_SECONDS of q fails."""
        process = subprocess.Popen([BINARY, "-s", path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=env)
        try:
            lines = []
            for keys in (b"", b"ab", b"ab"):
                press_if_running(process, keys)
                line = read_line(process.stdout)
                if not line:  # ended
                    break
                lines.append(line)
            press_if_running(process, b"q")
            try:
                output, errors = process.communicate(timeout=QUIT_BOUND_SECONDS)
            except subprocess.TimeoutExpired:
                self.fail(f"tonestep did not end within {QUIT_BOUND_SECONDS} s of q")
            return process.returncode, b"".join(lines) + output, errors
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            for stream in (process.stdin, process.stdout, process.stderr):
                stream.close()

    def test_a_soundfont_changed_while_a_note_sounds_costs_only_the_tones_not_read_yet_and_one_line(self):
        fixture = os.path.join(self.made, CHANGING)
        cases = [
            # the change (None: none), whether tones 0, 1 and 2 are heard, whether one line says so
            (None, (True, True, True), False),
            (cut_short, (True, True, False), True),
            (overwritten_in_place, (True, True, False), True),
            (rewritten_at_the_same_size, (True, True, False), True),
            (replaced_by_a_rename, (True, True, True), False),
        ]
        for change, heard, told in cases:
            what = change.__name__ if change else "unchanged"
            with self.subTest(change=what):
                playing = os.path.join(self.directory.name, f"playing-{what}.sf2")
                shutil.copyfile(fixture, playing)
                status, errors, measured = self.play_three_tones_changing_the_file(playing, change)
                self.assertEqual(status, 0, f"tonestep {how_it_ended(status)}; it said {errors!r}")
                self.assertEqual(errors, changed_line(playing) if told else b"")
                for tone, ((peak, fundamental, _), expected) in enumerate(zip(measured, heard)):
                    with self.subTest(tone=tone):
                        if expected:
                            self.assertGreater(peak, HEARD_DBFS, "the tone is heard")
                            self.assertAlmostEqual(fundamental, TONE_HZ[tone], delta=TONE_HZ[tone] * 0.02)
                        else:
                            self.assertLess(peak, NEAR_SILENCE_DBFS, "the tone is silent")

    def play_three_tones_changing_the_file(self, path, change):
        """Plays tone 0 from path, changes the file while it sounds, then plays tones 1 and 2,
        through a server of its own. tonestep's status, what it said on standard error, and per
        tone its peak in dBFS, fundamental and harmonic profile: tone 0's from after the change."""
        server = JackServer("hostile-soundfont", rate=RATE)
        recorder = AudioRecorder(server)
        tonestep = None
        try:
            tonestep = PipedTonestep(self, [BINARY, "-s", path], server.env)
            recorder.wait_for_tonestep_at_the_speakers()
            stretches = []
            for tone in range(3):
                self.press(tonestep, b"a", b"tone no %d \n" % tone)
                if tone == 0:
                    # Once the note has been asked for, the sample it plays is in memory; the
                    # next program's are read meanwhile, and are that same sample.
                    wait_until(lambda: waits_for_the_next_key(tonestep.process.pid)
                               or tonestep.process.poll() is not None,
                               "tonestep to play tone 0")
                    if change is not None:
                        change(path, self.made)
                start = recorder.frames()
                record_for(recorder, SOUNDING_SECONDS)
                self.press(tonestep, b"b")
                stretches.append((start + recorder.seconds(0.25), recorder.frames() - recorder.seconds(0.05)))
            self.press(tonestep, b"q")
            try:
                status = tonestep.process.wait(timeout=QUIT_BOUND_SECONDS)
            except subprocess.TimeoutExpired:
                self.fail(f"tonestep did not end within {QUIT_BOUND_SECONDS} s of q")
            return status, read_to_end(tonestep.process.stderr), recorder.measure(stretches)
        finally:
            # Each case's program ends with its case, before its server does.
            if tonestep is not None:
                tonestep.close()
            recorder.stop()
            server.stop()

    def press(self, tonestep, keys, expected_line=None):
        """Presses keys, failing with how tonestep ended should it have ended."""
        def ended():
            status = tonestep.process.wait(timeout=TIMEOUT)
            self.fail(f"tonestep {how_it_ended(status)}; it said {tonestep.read_errors()!r}")
        if tonestep.process.poll() is not None:
            ended()
        try:
            tonestep.press(keys)
        except BrokenPipeError:
            ended()
        if expected_line is not None:
            line = tonestep.read_line()
            if not line:
                ended()
            self.assertEqual(line, expected_line)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
