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
import threading
import unittest

from harness import (BINARY, NO_TIMEOUT, POLL_SYSCALL, PROMPT, TIMEOUT, AudioRecorder, JackServer, PipedTonestep,
                     read_line, read_to_end, record_for, wait_until)
from soundfont import make_dls, make_soundfont
from synth_audio_test import unshare_command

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


class SwappedByRename:
    """A thread that swaps a SoundFont's name between a named pipe and the SoundFont, by rename,
    as fast as it can, until stopped."""

    def __init__(self, target, soundfont):
        self.target = target
        self.soundfont = soundfont
        self.stopping = threading.Event()
        self.swaps = 0
        self.thread = threading.Thread(target=self._swap, daemon=True)
        self.thread.start()

    def _swap(self):
        pipe, copy = self.target + ".pipe", self.target + ".file"
        while not self.stopping.is_set():
            os.mkfifo(pipe)
            os.replace(pipe, self.target)
            os.link(self.soundfont, copy)
            os.replace(copy, self.target)
            self.swaps += 1

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=TIMEOUT)


class SwappedForANamedPipe(unittest.TestCase):
    """A SoundFont's name that is a named pipe one moment and a SoundFont the next, while tonestep
    runs again and again: whichever it opens, it never waits on a pipe for a writer. A pipe is
    refused in one line (given with -s: status 2), a SoundFont played, and each run ends at once."""

    RUNS = 40

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="tonestep-swapped-soundfont-")
        self.addCleanup(self.directory.cleanup)
        # Ours to read, and one for FluidSynth's loaders, which open files by name themselves.
        self.soundfonts = {"sf2": os.path.join(self.directory.name, "sine.sf2"),
                           "dls": os.path.join(self.directory.name, "sine.dls")}
        make_soundfont(self.soundfonts["sf2"], [("Sine", 0, 0, 0)])
        make_dls(self.soundfonts["dls"], "Sine")
        self.server = JackServer("swapped-soundfont")
        self.addCleanup(self.server.stop)
        # What libinstpatch leaks reading a DLS file is not tonestep's leak (this matters only to
        # a build with AddressSanitizer). Its allocations are traced through GLib, which keeps no
        # frame pointers: only the slow unwinder sees libinstpatch in them.
        suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "instpatch.lsan.supp")
        self.env = dict(self.server.env, LSAN_OPTIONS=":".join(filter(None, [
            f"suppressions={suppressions}:print_suppressions=0:fast_unwind_on_malloc=0",
            os.environ.get("LSAN_OPTIONS")])))

    def swap(self, target, soundfont):
        swapper = SwappedByRename(target, soundfont)
        self.addCleanup(swapper.stop)
        wait_until(lambda: swapper.swaps > 0, "the first swap")
        return swapper

    def run_bounded(self, command):
        """The finished run, given a tone and q; one that has not ended within the bound fails the test."""
        try:
            return subprocess.run(command, input=b"aq", capture_output=True, env=self.env, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail(f"{command} did not end: it waited on the named pipe")

    def test_given_with_s_it_is_refused_or_played(self):
        for kind, soundfont in self.soundfonts.items():
            target = os.path.join(self.directory.name, f"swapped.{kind}")
            swapper = self.swap(target, soundfont)
            for run in range(self.RUNS):
                arguments = ["-l", "-s", target] if run % 2 else ["-N", "-s", target]
                with self.subTest(kind=kind, run=run, arguments=arguments):
                    finished = self.run_bounded([BINARY, *arguments])
                    if finished.returncode == 2:
                        self.assertEqual(finished.stdout, b"")
                        self.assertEqual(finished.stderr.decode(),
                                         f"tonestep: cannot read the SoundFont {target}: it is a named pipe, not a "
                                         "file; give an SF2 or SF3 file that can be read\n")
                    else:
                        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
            swapper.stop()

    def test_a_format_left_to_fluidsynths_loaders_still_plays(self):
        finished = self.run_bounded([BINARY, "-N", "-s", self.soundfonts["dls"]])
        self.assertEqual((finished.returncode, finished.stdout, finished.stderr),
                         (0, PROMPT + b"tone no 0 Sine\n", b""))

    def test_installed_it_is_passed_over_or_played(self):
        unshare = unshare_command()
        if unshare is None:
            self.skipTest("cannot make a mount namespace here to put a SoundFont of the test's own in place")
        folder = os.path.join(self.directory.name, "sf2")
        os.mkdir(folder)
        target = os.path.join(folder, "default-GM.sf2")
        self.swap(target, self.soundfonts["sf2"])
        put_in_place = ('mount -t tmpfs none /usr/share/sounds && mkdir /usr/share/sounds/sf2 && '
                        'mount --bind "$1" /usr/share/sounds/sf2 && exec "$0"')
        installed = "/usr/share/sounds/sf2/default-GM.sf2"
        told = {b"", f"tonestep: cannot load the SoundFont {installed}; reinstall fluid-soundfont-gm\n".encode(),
                b"tonestep: no MIDI output device found; connect a MIDI instrument, or install fluid-soundfont-gm\n"}
        for run in range(self.RUNS):
            with self.subTest(run=run):
                finished = self.run_bounded(unshare + ["sh", "-c", put_in_place, os.path.abspath(BINARY), folder])
                self.assertEqual((finished.returncode, finished.stdout), (0, PROMPT + b"tone no 0 \n"), finished.stderr)
                self.assertIn(finished.stderr, told)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
