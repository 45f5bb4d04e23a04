"""The Windows zip that cpack makes of the mingw-w64 build: a folder holding the stripped
tonestep.exe, README.txt and LICENSE.txt in Windows' text form; and the program unpacked into an
empty folder and run there under Wine, with the stand-in winmm.dll put beside it."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from wine_harness import (EXE, PROMPT, WINMM_RECORDER, WineConsole, crlf_lines, keep_a_server_running,
                          run_key_script, run_without_console, wine_env)

ZIP_DIR = os.environ.get("WINDOWS_ZIP_DIR", "build-test/tests/windows-package")
VERSION = os.environ.get("TONESTEP_VERSION", "0.1.0")
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
FOLDER = f"tonestep-{VERSION}-win64"
ONE_TURN = [("a", b"a", 1), ("b", b"b", 1), ("q", b"q", 1)]

# What mingw-w64 links into the program from its runtime that asks for its notice to go along,
# by a symbol it brings, and a line of that notice.
RUNTIME_NOTICES = [("getopt_long", "Copyright (c) 2000 The NetBSD Foundation, Inc."),
                   ("getopt_long", "Copyright (c) 2002 Todd C. Miller <Todd.Miller@courtesan.com>"),
                   ("__gdtoa", "Copyright (C) 1997-2001 Lucent Technologies")]


def setUpModule():
    keep_a_server_running()


class WindowsZip(unittest.TestCase):
    def setUp(self):
        self.zip = os.path.join(ZIP_DIR, f"{FOLDER}.zip")
        self.assertTrue(os.path.isfile(self.zip), f"no {self.zip}: cpack made none, or another name")

    def unpacked(self):
        """The zip unpacked into an empty folder of its own, which goes at the end of the test."""
        into = tempfile.TemporaryDirectory(prefix="tonestep-unzipped-")
        self.addCleanup(into.cleanup)
        with zipfile.ZipFile(self.zip) as archive:
            archive.extractall(into.name)
        return os.path.join(into.name, FOLDER)

    def read(self, name):
        with zipfile.ZipFile(self.zip) as archive:
            return archive.read(f"{FOLDER}/{name}")

    def test_holds_one_folder_with_the_program_its_readme_and_its_licence(self):
        with zipfile.ZipFile(self.zip) as archive:
            self.assertEqual(sorted(archive.namelist()),
                             [f"{FOLDER}/LICENSE.txt", f"{FOLDER}/README.txt", f"{FOLDER}/tonestep.exe"])

    def test_readme_and_licence_are_text_with_windows_line_ends(self):
        for name in ("README.txt", "LICENSE.txt"):
            with self.subTest(name=name):
                text = self.read(name)
                self.assertTrue(text.endswith(b"\r\n"), text[-20:])
                self.assertNotIn(b"\n", text.replace(b"\r\n", b""), "a line ends without CR")
                self.assertNotIn(b"@", text.replace(b"Todd.Miller@courtesan", b""), "a placeholder was left unfilled")
        readme = self.read("README.txt").decode()
        self.assertTrue(readme.startswith(f"tonestep {VERSION} for Windows\r\n"), readme[:80])
        self.assertIn("MIT License: see LICENSE.txt", readme.replace("\r\n", " "))

    def test_licence_is_the_sources_with_the_notices_of_what_mingw_w64_links_in(self):
        with open(os.path.join(SOURCE_DIR, "LICENSE"), "rb") as f:
            source_licence = f.read().replace(b"\n", b"\r\n")
        licence = self.read("LICENSE.txt")
        self.assertTrue(licence.startswith(source_licence), "LICENSE.txt does not begin with LICENSE")
        # The symbols of the build's own program, which the zip's has been stripped of.
        symbols = subprocess.run(["x86_64-w64-mingw32-nm", EXE], capture_output=True, text=True, check=True,
                                 timeout=60).stdout.split()
        for symbol, notice in RUNTIME_NOTICES:
            with self.subTest(symbol=symbol, notice=notice):
                if symbol in symbols:
                    self.assertIn(notice.encode(), licence)

    def test_program_is_stripped_and_gives_its_version_and_licence_in_its_properties(self):
        exe = os.path.join(self.unpacked(), "tonestep.exe")
        sections = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", exe], capture_output=True, text=True,
                                  check=True, timeout=60).stdout
        self.assertNotRegex(sections, r"\.debug_")
        symbols = subprocess.run(["x86_64-w64-mingw32-objdump", "-t", exe], capture_output=True, text=True,
                                 check=True, timeout=60).stdout
        self.assertFalse(re.search(r"^\[\s*\d+\]", symbols, re.MULTILINE), "the symbol table is still there")
        self.assertLess(os.path.getsize(exe), os.path.getsize(EXE))
        with open(exe, "rb") as f:
            program = f.read()
        with open(os.path.join(SOURCE_DIR, "LICENSE")) as f:
            copyright_line = next(line.strip() for line in f if line.startswith("Copyright "))
        for value in (f"{copyright_line}. MIT License.", VERSION):
            with self.subTest(value=value):
                self.assertIn(value.encode("utf-16-le"), program)

    def test_runs_from_the_folder_it_was_unpacked_into(self):
        folder = self.unpacked()
        shutil.copy(WINMM_RECORDER, os.path.join(folder, "winmm.dll"))
        midi_calls = os.path.join(folder, "midi-calls.txt")
        env = wine_env(recording_to=midi_calls)

        finished = run_without_console(os.path.join(folder, "tonestep.exe"), env, ["--version"])
        self.assertEqual((finished.returncode, finished.stdout, finished.stderr), (0, crlf_lines(f"tonestep {VERSION}"),
                                                                                   b""))
        console = WineConsole("tonestep.exe", env, directory=folder)
        self.addCleanup(console.close)
        self.assertEqual(run_key_script(console, ONE_TURN), 0)
        self.assertEqual((console.stdout(), console.stderr()), (crlf_lines(PROMPT, "tone no 0 "), b""))
        with open(midi_calls) as f:
            self.assertEqual(f.read().splitlines(), [
                "midiOutOpen device=0 callback=0x0 instance=0x0 flags=0x00000000", "midiOutShortMsg 0x000000c0",
                "midiOutShortMsg 0x00644590", "midiOutShortMsg 0x00004590", "midiOutReset", "midiOutClose"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
