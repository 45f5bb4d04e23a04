"""Marks kept in a file (--marks) and walked again (--marked), end to end: tonestep in a real
terminal (tmux) playing to a private JACK server with a MIDI recorder as the device; the file
read between runs, killed runs and runs marking at the same time; hostile marks files refused in
one line or kept byte for byte."""

import fcntl
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from browse_keys_test import PROMPT, walk_midnam, tonestep_in
from harness import BINARY, RESET, TIMEOUT, JackServer, MidiMonitor, no_server_env, wait_until
from tmux_window import TmuxWindow

MONITOR = "midi monitor"
DEVICE = " -d 'midi monitor'"
LARGEST_MARKS_FILE = 16 * 1024 * 1024  # the documented bound
# What a run with no device says, and goes on in silence.
NO_DEVICE = b"tonestep: no MIDI device and no audio output; connect an instrument or start PipeWire, PulseAudio or JACK"


def mark(program, name, device=DEVICE, more=""):
    return f"marked: -f {program}{device}{more}\t{name}"


class MarksInATerminal(unittest.TestCase):
    def setUp(self):
        self.server = JackServer("marks-file")
        self.addCleanup(self.server.stop)
        self.directory = tempfile.mkdtemp(prefix="tonestep-marks-")
        self.addCleanup(shutil.rmtree, self.directory)
        self.marks = os.path.join(self.directory, "marks.txt")
        self.env = dict(self.server.env, XDG_DATA_HOME=os.path.join(self.directory, "data"),
                        XDG_CACHE_HOME=os.path.join(self.directory, "cache"))
        self.monitor = MidiMonitor(self.server, MONITOR)
        self.addCleanup(self.monitor.stop)

    def start(self, *arguments):
        window = TmuxWindow([os.path.abspath(BINARY), "-k", "-N", "-d", MONITOR, "--marks", self.marks, *arguments],
                            self.env, directory=self.directory)
        self.addCleanup(window.close)
        window.wait_for_output(PROMPT + "\n")
        return window

    def marks_file(self):
        with open(self.marks, "rb") as f:
            return f.read()

    def finish(self, window, lines):
        """Quits, and checks the marks told at the end."""
        window.press("q")
        self.assertEqual((window.wait_for_exit(), window.stderr()), (0, b""))
        told = [line for line in window.stdout().decode().splitlines() if line.startswith("marked: ")]
        self.assertEqual(told, lines)

    def test_marks_made_in_one_run_are_marked_in_the_next_and_other_lines_stay_as_they_are(self):
        others = b"# my marks\r\nmarked: -f 1 -d 'midi monitor' -i jv-1080\tOther\n\x00\n"
        with open(self.marks, "wb") as f:
            f.write(others)
        window = self.start()
        window.press("Right", "m", "Right", "Right", "m")
        window.wait_for_output("tone no 2 marked\n")
        self.finish(window, [mark(0, "Acoustic Grand Piano"), mark(2, "Electric Grand Piano")])
        first = [mark(0, "Acoustic Grand Piano"), mark(2, "Electric Grand Piano")]
        self.assertEqual(self.marks_file(), others + "".join(line + "\n" for line in first).encode())

        # The next run: tone 0 is marked already, and m unmarks it; its line alone goes.
        window = self.start()
        window.press("Right", "m", "Right", "m")
        window.wait_for_output("tone no 1 marked\n")
        self.assertIn(b"tone no 0 unmarked\n", window.stdout())
        self.finish(window, [mark(2, "Electric Grand Piano"), mark(1, "Bright Acoustic Piano")])
        self.assertEqual(self.marks_file(), others + (mark(2, "Electric Grand Piano") + "\n" +
                                                      mark(1, "Bright Acoustic Piano") + "\n").encode())

    def test_a_run_killed_right_after_m_leaves_the_file_whole_with_the_mark_and_its_permissions(self):
        with open(self.marks, "wb") as f:
            f.write(b"# kept\n")
        os.chmod(self.marks, 0o640)
        marked = b"# kept\n" + (mark(0, "Acoustic Grand Piano") + "\n").encode()
        for keys, told, left in ((["Right", "m"], "tone no 0 marked\n", marked),
                                 (["Right", "m"], "tone no 0 unmarked\n", b"# kept\n")):
            with self.subTest(told):
                window = self.start()
                window.press(*keys)
                window.wait_for_output(told)
                program = wait_until(lambda: tonestep_in(window.pane_process()), "tonestep to run")
                os.kill(program, signal.SIGKILL)
                self.assertEqual(window.wait_for_exit(), 128 + signal.SIGKILL)
                window.close()
                self.assertEqual(self.marks_file(), left)
                self.assertEqual(stat.S_IMODE(os.stat(self.marks).st_mode), 0o640)
                self.assertEqual([name for name in os.listdir(self.directory) if name.startswith("marks.txt")],
                                 ["marks.txt"], "nothing half written is left beside it")

    def test_two_runs_marking_at_once_lose_no_mark(self):
        count = 30
        windows = [self.start("-f", str(first)) for first in (0, 64)]
        for _ in range(count // 10):
            for window in windows:
                window.press(*["Right", "m"] * 10)
        for window, first in zip(windows, (0, 64)):
            window.wait_for_output(f"tone no {first + count - 1} marked\n")
        for window in windows:
            window.press("q")
            self.assertEqual((window.wait_for_exit(), window.stderr()), (0, b""))
        options = [line.split("\t")[0] for line in self.marks_file().decode().splitlines()]
        self.assertEqual(sorted(options, key=lambda line: int(line.split()[2])),
                         [f"marked: -f {program}{DEVICE}" for first in (0, 64) for program in range(first, first + count)])


class MarkedWalk(unittest.TestCase):
    """--marked with -a: the walk goes through the tones the file marks for this instrument and
    device, in the walk's order, and no other; each as it reaches the device."""

    def setUp(self):
        self.server = JackServer("marked-walk")
        self.addCleanup(self.server.stop)
        self.directory = tempfile.mkdtemp(prefix="tonestep-marked-")
        self.addCleanup(shutil.rmtree, self.directory)
        with open(os.path.join(self.directory, "walk.midnam"), "w") as document:
            document.write(walk_midnam())
        self.marks = os.path.join(self.directory, "marks.txt")
        self.env = dict(self.server.env, XDG_DATA_HOME=os.path.join(self.directory, "data"),
                        XDG_CACHE_HOME=os.path.join(self.directory, "cache"))

    def run_walk(self, marks, keys, *arguments):
        with open(self.marks, "w", newline="") as f:
            f.write(marks)
        monitor = MidiMonitor(self.server, MONITOR)
        self.addCleanup(monitor.stop)
        done = subprocess.run([os.path.abspath(BINARY), "-N", "-d", MONITOR, "-i", "walk.midnam", "--marks", "marks.txt",
                               *arguments], input=keys, capture_output=True, env=self.env, cwd=self.directory,
                              timeout=TIMEOUT)
        return done, monitor

    def test_the_walk_goes_through_the_marked_tones_alone(self):
        ours = " -d 'midi monitor' -i walk.midnam"
        marks = (f"marked: -b 1:1 -f 7{ours}\tStrings Vari\n"
                 f"marked: -b 0:0 -f 4{ours}\tPad\r\n"
                 "marked: -b 8:0 -f 20 -i walk.midnam\tLead, another device's\n"
                 f"marked: -b 5:5 -f 1{ours}\tnot in the walk\n"
                 f"marked: -b 0:0 -f 10 -c 2{ours}\tanother channel's\n")
        done, monitor = self.run_walk(marks, b"xxxxxxq", "-a", "--marked")
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(done.stdout.decode().splitlines(),
                         ["push any key,quit->q ", "tone no 4 bank 0:0 Pad", "tone no 7 bank 1:1 Strings Vari",
                          "tone no 4 bank 0:0 Pad"])
        on, off = bytes([0x90, 69, 100]), bytes([0x90, 69, 0])
        pad = [bytes([0xB0, 0, 0]), bytes([0xB0, 32, 0]), bytes([0xC0, 4]), on, off]
        strings = [bytes([0xB0, 0, 1]), bytes([0xB0, 32, 1]), bytes([0xC0, 7]), on, off]
        expected = pad + strings + pad + RESET
        self.assertEqual([m.hex(" ") for m in monitor.wait_for(len(expected))], [m.hex(" ") for m in expected])
        with open(self.marks, newline="") as f:
            self.assertEqual(f.read(), marks, "a walk that marks nothing leaves the file as it was")

    def test_no_marked_tone_is_told_in_one_line_before_anything_sounds(self):
        cases = [
            ("no marks file", "", ["-a", "--marked"], "--marks", False),
            ("no -a", "", ["--marked"], "-a", True),
            ("none of this instrument's", "marked: -f 4 -i walk.midnam\n", ["-a", "--marked"], "marks none", True),
        ]
        for name, marks, arguments, told, with_file in cases:
            with self.subTest(name):
                with open(self.marks, "w") as f:
                    f.write(marks)
                monitor = MidiMonitor(self.server, MONITOR)
                self.addCleanup(monitor.stop)
                command = [os.path.abspath(BINARY), "-d", MONITOR, "-i", "walk.midnam", *arguments]
                if with_file:
                    command += ["--marks", "marks.txt"]
                done = subprocess.run(command, input=b"xxq", capture_output=True, env=self.env, cwd=self.directory,
                                      timeout=TIMEOUT)
                self.assertEqual((done.returncode, done.stdout), (2, b""))
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(told.encode(), done.stderr)
                time.sleep(0.3)
                self.assertEqual(monitor.messages(), [])
                monitor.stop()


class HostileMarksFiles(unittest.TestCase):
    """Marks files no run of tonestep wrote: refused in one line, status 2 and before anything
    opens, or read with every line kept as it was. No device: the file is the whole test."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="tonestep-hostile-marks-")
        self.addCleanup(shutil.rmtree, self.directory)
        self.env = no_server_env()

    def run_marking(self, path, keys=b" mq"):
        return subprocess.run([os.path.abspath(BINARY), "-k", "-N", "--marks", path], input=keys, capture_output=True,
                              env=self.env, timeout=60)

    def test_refused_in_one_line(self):
        def fifo(path):
            os.mkfifo(path)

        def folder(path):
            os.mkdir(path)

        def too_large(path):
            with open(path, "wb") as f:
                f.truncate(LARGEST_MARKS_FILE + 1)

        def long_line(path):
            with open(path, "wb") as f:
                for _ in range(100):
                    f.write(b"x" * (1024 * 1024))

        cases = [("a named pipe", fifo, "named pipe"), ("a folder", folder, "folder"),
                 ("larger than the bound", too_large, "larger than 16 MB"),
                 ("a line of 100 MB", long_line, "larger than 16 MB")]
        for name, make, told in cases:
            with self.subTest(name):
                path = os.path.join(self.directory, name.replace(" ", "-"))
                make(path)
                done = self.run_marking(path)
                self.assertEqual((done.returncode, done.stdout), (2, b""))
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(told.encode(), done.stderr)
        for name, path in (("a device", "/dev/null"), ("in a folder that is not there", "/nonexistent/marks")):
            with self.subTest(name):
                done = self.run_marking(path)
                self.assertEqual((done.returncode, done.stdout, len(done.stderr.splitlines())), (2, b"", 1),
                                 done.stderr)

    def test_read_and_marked_with_every_line_kept(self):
        line = b"marked: -f 0\tAcoustic Grand Piano\n"
        cases = [
            # name, the file (None: none yet), what it holds after " m": after the file, the mark
            ("none yet", None, line),
            ("NULs", b"\x00\x00\nmarked: -f 1\x00\n", b"\x00\x00\nmarked: -f 1\x00\n" + line),
            ("ten million lines", b"\n" * 10_000_000, b"\n" * 10_000_000 + line),
            ("options tonestep refuses", b"marked: -f 300\nmarked: -b 0:200 -f 0\nmarked: -f 0 -c 17\n-f\n",
             b"marked: -f 300\nmarked: -b 0:200 -f 0\nmarked: -f 0 -c 17\n-f\n" + line),
            ("no line end at its end", b"# no end", b"# no end\n" + line),
            # Marked already, in a line with CR LF: m unmarks it, and its line goes.
            ("CR line ends", b"# one\r\nmarked: -f 0\r\n# two\r\n", b"# one\r\n# two\r\n"),
        ]
        for name, before, after in cases:
            with self.subTest(name):
                path = os.path.join(self.directory, name.replace(" ", "-"))
                if before is not None:
                    with open(path, "wb") as f:
                        f.write(before)
                done = self.run_marking(path)
                self.assertEqual((done.returncode, done.stderr.splitlines()), (0, [NO_DEVICE]))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), after)

    def small_disk(self, options):
        """A folder on a file system of its own, of 64 KB, mounted with options; the test runs in
        a mount namespace of its own (isolated.sh), which drops it at the end."""
        folder = tempfile.mkdtemp(dir=self.directory)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tonestep-marks", folder],
                                 capture_output=True, timeout=TIMEOUT)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a file system of the test's own here: {mounted.stderr!r}")
        self.addCleanup(subprocess.run, ["umount", "-l", folder], capture_output=True, timeout=TIMEOUT)
        return folder

    def test_a_full_disk_is_told_in_one_line_the_file_stays_whole_and_the_marks_are_printed(self):
        folder = self.small_disk("size=64k")
        path = os.path.join(folder, "marks")
        kept = b"# mine\n" + b"marked: -f 9\tIts name\n" * 100
        with open(path, "wb") as f:
            f.write(kept)
        try:
            with open(os.path.join(folder, "filler"), "wb") as f:
                while True:
                    f.write(b"x" * 4096)
                    f.flush()
        except OSError:
            pass
        done = self.run_marking(path)
        self.assertEqual(done.returncode, 0)
        errors = done.stderr.splitlines()
        self.assertEqual(errors[0], NO_DEVICE)
        self.assertEqual(len(errors), 2, done.stderr)
        self.assertRegex(errors[1].decode(), r"^tonestep: cannot keep the mark in .*: No space left on device; "
                                             r"the marks are printed at the end$")
        self.assertTrue(done.stdout.endswith(b"tone no 0 marked\nmarked: -f 9\tIts name\n"
                                             b"marked: -f 0\tAcoustic Grand Piano\n"), done.stdout)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), kept)
        self.assertEqual(sorted(os.listdir(folder)), ["filler", "marks"], "nothing half written is left")

    def test_a_file_that_cannot_be_written_is_refused_before_anything_sounds(self):
        folder = self.small_disk("size=64k")
        path = os.path.join(folder, "marks")
        with open(path, "wb") as f:
            f.write(b"marked: -f 0\n")
        remounted = subprocess.run(["mount", "-o", "remount,ro", folder], capture_output=True, timeout=TIMEOUT)
        self.assertEqual(remounted.returncode, 0, remounted.stderr)
        done = self.run_marking(path)
        self.assertEqual((done.returncode, done.stdout), (2, b""))
        self.assertEqual(done.stderr.decode(), f"tonestep: cannot keep marks in {path}: Read-only file system; "
                                               "name another file with --marks\n")

    def test_a_mark_waits_for_the_lock_and_keeps_what_its_holder_wrote(self):
        path = os.path.join(self.directory, "marks")
        with open(path, "wb") as f:
            f.write(b"# mine\n")
        holder = open(path, "r+b")
        self.addCleanup(holder.close)
        fcntl.flock(holder, fcntl.LOCK_EX)
        process = subprocess.Popen([os.path.abspath(BINARY), "-k", "-N", "--marks", path], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        try:
            process.stdin.write(b" m")
            process.stdin.flush()
            time.sleep(0.5)
            # Another run, holding the lock, writes its mark meanwhile.
            holder.seek(0, os.SEEK_END)
            holder.write(b"marked: -f 5\tAnother run's\n")
            holder.flush()
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"# mine\nmarked: -f 5\tAnother run's\n", "no write while it is held")
            fcntl.flock(holder, fcntl.LOCK_UN)
            out, err = process.communicate(b"q", timeout=TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual((process.returncode, err.splitlines()), (0, [NO_DEVICE]))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"# mine\nmarked: -f 5\tAnother run's\nmarked: -f 0\tAcoustic Grand Piano\n")

    def test_a_link_stays_a_link_to_the_file_written_again(self):
        target = os.path.join(self.directory, "kept", "marks")
        os.mkdir(os.path.dirname(target))
        with open(target, "wb") as f:
            f.write(b"# mine\n")
        link = os.path.join(self.directory, "marks-link")
        os.symlink(target, link)
        done = self.run_marking(link)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.islink(link))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"# mine\nmarked: -f 0\tAcoustic Grand Piano\n")

    def test_a_write_that_fails_later_is_told_and_the_marks_are_still_printed(self):
        path = os.path.join(self.directory, "marks")
        # The file is found a folder when m comes: written by nothing, told in one line.
        process = subprocess.Popen([os.path.abspath(BINARY), "-k", "-N", "--marks", path], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        try:
            process.stdin.write(b" ")
            process.stdin.flush()
            wait_until(lambda: process.poll() is None, "tonestep to run")
            time.sleep(0.5)
            os.mkdir(path)
            out, err = process.communicate(b"mq", timeout=TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual(process.returncode, 0)
        self.assertEqual(len(err.splitlines()), 2, err)
        self.assertEqual(err.splitlines()[0], NO_DEVICE)
        self.assertIn(b"cannot keep the mark in", err.splitlines()[1])
        self.assertIn(b"tone no 0 marked\n", out)
        self.assertTrue(out.endswith(b"marked: -f 0\tAcoustic Grand Piano\n"), out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
