"""The Debian package, installed by apt into a fresh minimal Debian system as a new user would
install it: apt brings in what it needs, `man tonestep` reads, `tonestep` runs from PATH and
sounds through a JACK server with the SoundFont that came along, and apt removes it cleanly."""

import glob
import os
import shutil
import subprocess
import time
import unittest

from debian_root import command_in_root, run_in_root
from harness import TIMEOUT, AudioRecorder, JackServer, read_line, read_to_end

ROOT = os.environ.get("DEBIAN_ROOT", "build/tests/debian-root")
PACKAGE_DIR = os.environ.get("DEBIAN_PACKAGE_DIR", "build/tests/debian-package")

PROMPT = b"push any key,quit->q \n"
TEST_NOTE_HZ = 440.0
SOUNDING_SECONDS = 0.8


class InstalledByApt(unittest.TestCase):
    def in_root(self, script, env=None):
        finished = run_in_root(ROOT, script, env)
        self.assertEqual(finished.returncode, 0, f"{script}:\n{finished.stdout}{finished.stderr}")
        return finished.stdout

    def test_install_read_run_and_remove(self):
        packages = glob.glob(os.path.join(PACKAGE_DIR, "tonestep_*.deb"))
        self.assertEqual(len(packages), 1, packages)
        shutil.copy(packages[0], os.path.join(ROOT, "tmp"))
        package = os.path.basename(packages[0])

        # A reader of manual pages has man; nothing else is there before the package.
        self.in_root("apt-get -o DPkg::Lock::Timeout=300 update -q && "
                     "apt-get install -y -q --no-install-recommends man-db")
        self.in_root(f"cd /tmp && apt-get install -y -q ./{package}")
        self.assertEqual(self.in_root("dpkg-query -W -f '${db:Status-Abbrev}' tonestep").strip(), "ii")
        self.assertEqual(self.in_root("command -v tonestep").strip(), "/usr/bin/tonestep")
        self.assertNotIn("not found", self.in_root("ldd /usr/bin/tonestep"))
        self.assertTrue(os.path.isfile(os.path.join(ROOT, "usr/share/sounds/sf2/TimGM6mb.sf2"))
                        or os.path.isfile(os.path.join(ROOT, "usr/share/sounds/sf2/FluidR3_GM.sf2")),
                        "apt brought no General MIDI SoundFont along")

        read = run_in_root(ROOT, "man --warnings tonestep", {"MANWIDTH": "80", "MANPAGER": "cat"})
        self.assertEqual((read.returncode, read.stderr), (0, ""))
        self.assertIn("tonestep - hear the tones of a MIDI device one after another", read.stdout)

        self.run_from_path_and_measure_the_sound()

        self.in_root("apt-get remove -y -q tonestep")
        self.assertNotEqual(self.in_root("dpkg-query -W -f '${db:Status-Abbrev}' tonestep || true").strip(), "ii")
        for path in ("usr/bin/tonestep", "usr/share/man/man1/tonestep.1.gz",
                     "usr/share/bash-completion/completions/tonestep"):
            self.assertFalse(os.path.lexists(os.path.join(ROOT, path)), f"/{path} is left behind")
        self.assertNotEqual(run_in_root(ROOT, "command -v tonestep").returncode, 0)

    def run_from_path_and_measure_the_sound(self):
        """No MIDI port: the built-in synthesizer plays the SoundFont apt brought, through a JACK
        server of this machine's, which the system in the directory reaches through /dev/shm."""
        server = JackServer("debian-install")
        self.addCleanup(server.stop)
        recorder = AudioRecorder(server)
        self.addCleanup(recorder.stop)
        env = {"JACK_DEFAULT_SERVER": server.name, "JACK_NO_START_SERVER": "1"}
        process = subprocess.Popen(command_in_root(ROOT, "cd /tmp && exec tonestep", env), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(process.kill)
        self.assertEqual(read_line(process.stdout), PROMPT)
        recorder.wait_for_tonestep_at_the_speakers()

        process.stdin.write(b"a")
        process.stdin.flush()
        self.assertEqual(read_line(process.stdout), b"tone no 0 \n")
        start = recorder.frames()
        time.sleep(SOUNDING_SECONDS)
        end = recorder.frames()
        process.stdin.write(b"aq")
        process.stdin.close()
        self.assertEqual(process.wait(timeout=TIMEOUT), 0)
        self.assertEqual((read_to_end(process.stdout), read_to_end(process.stderr)), (b"", b""))
        process.stdout.close()
        process.stderr.close()

        [(peak, fundamental, _)] = recorder.measure([(start + recorder.seconds(0.25), end - recorder.seconds(0.05))])
        self.assertGreater(peak, -40, "the tone is heard")
        self.assertAlmostEqual(fundamental, TEST_NOTE_HZ, delta=TEST_NOTE_HZ * 0.02)


if __name__ == "__main__":
    unittest.main()
