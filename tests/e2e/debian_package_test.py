"""What `cmake --install` puts in place, and the Debian package that `cpack -G DEB` makes of the
same build: its files, its fields, its copyright and changelog, its manual page as `man` shows
it, and what lintian says of it."""

import gzip
import os
import re
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
BUILD_DIR = os.environ.get("TONESTEP_BUILD_DIR", "build")
PACKAGE_DIR = os.environ.get("DEBIAN_PACKAGE_DIR", "build/tests/debian-package")
VERSION = os.environ.get("TONESTEP_VERSION", "0.1.0")

MANUAL_SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "DEVICES", "PLAYING FROM A KEYBOARD",
                   "INSTRUMENTS", "EXIT STATUS", "SIGNALS", "ENVIRONMENT", "FILES", "EXAMPLES", "COPYRIGHT", "SEE ALSO"]
DEP5_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, check=True, timeout=300, **kwargs).stdout


def the_package():
    architecture = run(["dpkg", "--print-architecture"]).strip()
    return os.path.join(PACKAGE_DIR, f"tonestep_{VERSION}_{architecture}.deb")


def deb822_paragraphs(text):
    """The paragraphs of a Debian control-style file, each a dict of its fields; a field's lines
    after its first keep their leading space."""
    paragraphs = []
    for block in text.strip("\n").split("\n\n"):
        fields = {}
        for line in block.split("\n"):
            if line.startswith(" "):
                fields[name] += "\n" + line
            else:
                name, value = line.split(":", 1)
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


def render_manual_page(path):
    """What `man` shows of the page, and what it says on standard error while doing so."""
    shown = subprocess.run(["man", "--warnings", "-l", path], capture_output=True, text=True,
                           env=dict(os.environ, MANWIDTH="80", MANPAGER="cat", LC_ALL="C.UTF-8"), timeout=60)
    return shown.returncode, shown.stdout, shown.stderr


class CmakeInstall(unittest.TestCase):
    def test_installs_the_program_its_manual_page_and_bash_completion_and_nothing_else(self):
        for prefix_arguments, prefix in [([], "usr/local"), (["--prefix", "/opt/tonestep"], "opt/tonestep")]:
            with self.subTest(prefix=prefix), tempfile.TemporaryDirectory() as destination:
                run(["cmake", "--install", BUILD_DIR] + prefix_arguments, env=dict(os.environ, DESTDIR=destination))
                installed = {os.path.relpath(os.path.join(directory, name), destination)
                             for directory, _, names in os.walk(destination) for name in names}
                self.assertEqual(installed, {f"{prefix}/bin/tonestep", f"{prefix}/share/man/man1/tonestep.1",
                                             f"{prefix}/share/bash-completion/completions/tonestep"})
                self.assertTrue(os.access(os.path.join(destination, prefix, "bin/tonestep"), os.X_OK))


class DebianPackage(unittest.TestCase):
    def setUp(self):
        self.package = the_package()
        self.assertTrue(os.path.isfile(self.package), f"no {self.package}: cpack -G DEB made none, or another name")

    def field(self, name):
        return run(["dpkg-deb", "-f", self.package, name]).strip()

    def extracted(self):
        """The package's files, unpacked into a directory that goes at the end of the test."""
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        run(["dpkg-deb", "-x", self.package, directory.name])
        return directory.name

    def test_holds_the_program_its_manual_page_bash_completion_copyright_and_changelog(self):
        entries = {}
        for line in run(["dpkg-deb", "-c", self.package]).splitlines():
            mode, owner, _, _, _, path = line.split(None, 5)
            entries[path] = (mode, owner)
        files = {path: entry for path, entry in entries.items() if not path.endswith("/")}
        self.assertEqual(files, {"./usr/bin/tonestep": ("-rwxr-xr-x", "root/root"),
                                 "./usr/share/man/man1/tonestep.1.gz": ("-rw-r--r--", "root/root"),
                                 "./usr/share/bash-completion/completions/tonestep": ("-rw-r--r--", "root/root"),
                                 "./usr/share/doc/tonestep/copyright": ("-rw-r--r--", "root/root"),
                                 "./usr/share/doc/tonestep/changelog.gz": ("-rw-r--r--", "root/root")})
        directories = {path for path in entries if path.endswith("/")}
        self.assertEqual(directories, {"./usr/", "./usr/bin/", "./usr/share/", "./usr/share/man/",
                                       "./usr/share/man/man1/", "./usr/share/bash-completion/",
                                       "./usr/share/bash-completion/completions/", "./usr/share/doc/",
                                       "./usr/share/doc/tonestep/"})
        self.assertTrue(all(entries[d] == ("drwxr-xr-x", "root/root") for d in directories), entries)

    def test_depends_on_the_libraries_it_links_recommends_a_general_midi_soundfont_and_suggests_instruments(self):
        self.assertEqual(self.field("Package"), "tonestep")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Architecture"), run(["dpkg", "--print-architecture"]).strip())
        depends = [alternative.split()[0] for clause in self.field("Depends").split(",")
                   for alternative in clause.split("|") if alternative.strip()]
        for library in (r"libfluidsynth\d+", r"libjack-jackd2-0", r"libasound2", r"libc6"):
            with self.subTest(library=library):
                self.assertTrue(any(re.fullmatch(library, name) for name in depends), depends)
        self.assertEqual(self.field("Recommends"), "fluid-soundfont-gm | timgm6mb-soundfont")
        # Where the instruments' documents come from: MIDNAM patch files, and a Cakewalk file.
        self.assertEqual(self.field("Suggests"), "ardour-data, vmpk")

    def test_copyright_is_machine_readable_and_grants_the_mit_licence_of_the_source(self):
        with open(os.path.join(self.extracted(), "usr/share/doc/tonestep/copyright")) as f:
            header, *paragraphs = deb822_paragraphs(f.read())
        self.assertEqual((header["Format"], header["Upstream-Name"]), (DEP5_FORMAT, "tonestep"))
        self.assertEqual([paragraph["Files"] for paragraph in paragraphs], ["*"])
        with open(os.path.join(SOURCE_DIR, "LICENSE")) as f:
            licence = f.read()
        self.assertEqual(f"Copyright (c) {paragraphs[0]['Copyright']}", licence.splitlines()[2])
        name, *terms = paragraphs[0]["License"].split("\n")
        self.assertEqual(name, "Expat")  # Debian's name of the MIT licence
        unfolded = "\n".join("" if line == " ." else line[1:] for line in terms)
        self.assertEqual(unfolded, licence[licence.index("Permission is hereby granted"):].rstrip("\n"))

    def test_changelog_is_debians_and_its_latest_entry_is_this_version(self):
        changelog = os.path.join(self.extracted(), "usr/share/doc/tonestep/changelog.gz")
        parsed = deb822_paragraphs(run(["dpkg-parsechangelog", "-l", changelog]))[0]
        self.assertEqual((parsed["Source"], parsed["Version"]), ("tonestep", VERSION))

    def test_lintian_reports_no_error_or_warning(self):
        finished = subprocess.run(["lintian", "--fail-on", "error,warning", self.package], capture_output=True,
                                  text=True, timeout=300)
        tags = [line for line in finished.stdout.splitlines() if line.startswith(("E:", "W:"))]
        self.assertEqual((finished.returncode, tags), (0, []), finished.stdout + finished.stderr)

    def test_manual_page_renders_without_warnings_with_its_sections_in_order(self):
        page = os.path.join(self.extracted(), "usr/share/man/man1/tonestep.1.gz")
        with gzip.open(page, "rb") as f:
            self.assertNotIn(b"@", f.read(), "a placeholder was left unfilled")
        status, shown, warnings = render_manual_page(page)
        self.assertEqual((status, warnings), (0, ""))
        headings = [line for line in shown.splitlines() if re.fullmatch(r"[A-Z][A-Z ]+", line)]
        self.assertEqual(headings, MANUAL_SECTIONS)
        self.assertIn("tonestep - hear the tones of a MIDI device one after another", shown)
        self.assertIn(f"tonestep {VERSION}", shown)
        self.assertIn("MIT License", shown[shown.index("\nCOPYRIGHT\n"):])


if __name__ == "__main__":
    unittest.main()
