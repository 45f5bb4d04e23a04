"""Runs the real tonestep.exe under Wine, in a real terminal (a tmux window typed into one key at
a time) or with no console at all, and with a stand-in winmm.dll that records its MIDI calls.

Run as a script, it prepares the Wine prefix the tests share (`prepare`); CTest runs it before
the tests. Each test runs in a PID namespace of its own (isolated.sh) and keeps a Wine server
running there for its runs, which ends with it: the tests that share the prefix take turns,
since a Wine server is found through the prefix and speaks to its programs by their process
IDs."""

import os
import shutil
import subprocess
import sys
import tempfile

from harness import DOWN, UP
from tmux_window import TmuxWindow

EXE = os.path.abspath(os.environ.get("TONESTEP_EXE", "build-windows/tonestep.exe"))
WINMM_RECORDER = os.path.abspath(os.environ.get("WINMM_RECORDER", "build-windows/tests/winmm.dll"))
PREFIX = os.path.abspath(os.environ.get("WINEPREFIX", "build-test/tests/wineprefix"))
TIMEOUT = 60.0  # seconds any single wait may take: a run may have to start the Wine server first

LEFT, DELETE = b"\x1b[D", b"\x1b[3~"

# One key script for every run: each key as tmux names it, as a Linux terminal sends it, and
# how many tone lines have been written once it has been read.
KEY_SCRIPT = [
    ("a", b"a", 1), ("b", b"b", 1),  # tone 0 starts, then is released
    ("Up", UP, 2),  # 224 then 72 while no note sounds: tone 1 starts and is released at once
    ("DC", DELETE, 3),  # Delete, 224 then 83: tone 2, whole
    ("a", b"a", 4), ("Down", DOWN, 5),  # tone 3; Down's 224 releases it, its 80 starts tone 4
    ("q", b"q", 5),  # q while a note sounds only releases it
    ("Q", b"Q", 6), ("DC", DELETE, 7),  # upper-case Q is a key like any other: tone 5; Delete releases it, starts 6
    ("Left", LEFT, 8), ("z", b"z", 8),  # Left's 224 releases tone 6, its 75 starts tone 7; z releases it
    ("q", b"q", 8),  # quits
]
KEY_SCRIPT_TONES = KEY_SCRIPT[-1][2]

PROMPT = "push any key,quit->q "


def crlf_lines(*texts):
    """Standard output as a Windows program writes it: each line ends in CR LF."""
    return b"".join(text.encode() + b"\r\n" for text in texts)


def wine_env(recording_to=None, **extra):
    """The environment for Wine: the private prefix, quiet, and no MIDI drivers, so that Wine's own
    winmm finds no MIDI device on any machine. With recording_to, the stand-in winmm.dll placed
    beside the program takes the place of Wine's and records its calls to that file."""
    overrides = "mscoree,mshtml=;winemenubuilder.exe=d;winealsa.drv,wineoss.drv=d"
    if recording_to is not None:
        overrides += ";winmm=n"
        extra["TONESTEP_WINMM_LOG"] = recording_to
    return dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all", WINEDLLOVERRIDES=overrides, **extra)


class ProgramDirectory:
    """A copy of tonestep.exe in a directory of its own, with the stand-in winmm.dll beside it
    when with_recorder is set: Windows loads a DLL from the program's directory first."""

    def __init__(self, with_recorder):
        self._directory = tempfile.TemporaryDirectory(prefix="tonestep-wine-")
        self.path = self._directory.name
        self.exe = shutil.copy(EXE, self.path)
        self.midi_calls_file = os.path.join(self.path, "midi-calls.txt")
        if with_recorder:
            shutil.copy(WINMM_RECORDER, os.path.join(self.path, "winmm.dll"))

    def midi_calls(self):
        """The winmm calls the stand-in recorded, one line each."""
        try:
            with open(self.midi_calls_file) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def cleanup(self):
        self._directory.cleanup()


class WineConsole(TmuxWindow):
    """tonestep.exe under Wine in the window of a private tmux server: a real terminal, which
    Wine's console reads keys from. Standard output and error go to files, so that they can be
    compared byte for byte; with output_on_screen, standard output goes to the terminal. Wine's
    console puts the terminal in raw mode only when the program first waits for a key, which
    press waits for."""

    def __init__(self, exe, env, output_on_screen=False, arguments=(), directory=None):
        """With directory, the program runs in it, as the current directory."""
        super().__init__(["wine", exe, *arguments], env, output_on_screen=output_on_screen, directory=directory,
                         name=os.path.basename(exe), timeout=TIMEOUT)


def run_key_script(console, script=KEY_SCRIPT, first_tone=0):
    """Types a key script one key at a time, each once the tone lines of the keys before it are
    shown (the first of them numbered first_tone); returns the exit status."""
    console.wait_for_output(PROMPT)
    tones_shown = 0
    for key, _, tones_after_key in script:
        if tones_shown > 0:
            console.wait_for_output(f"tone no {(first_tone + tones_shown - 1) % 128} ")
        console.press(key)
        tones_shown = tones_after_key
    return console.wait_for_exit()


def run_without_console(exe, env, arguments=(), stdout=subprocess.PIPE):
    """tonestep.exe with standard input from /dev/null and no terminal, as a program started
    from a service or a scheduled task is: it has no console to read keys from. Its standard
    output is read, or goes where stdout says."""
    return subprocess.run(["wine", exe, *arguments], stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                          env=env, start_new_session=True, timeout=TIMEOUT)


def prepare_prefix():
    env = wine_env()
    ready = os.path.join(PREFIX, ".tonestep-ready")
    if not os.path.exists(ready):
        shutil.rmtree(PREFIX, ignore_errors=True)
        for command in (["wine", "wineboot", "--init"], ["wineserver", "--wait"]):
            # wineboot returns while the processes it started still write to the prefix.
            finished = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                      timeout=600)
            if finished.returncode != 0:
                sys.exit(f"{' '.join(command)} failed with status {finished.returncode}: {finished.stderr}")
        open(ready, "w").close()


def keep_a_server_running():
    """One Wine server for all of a test's runs, which then start in a fraction of a second; it
    ends with the test's namespace.

    A server that something outside left running for the prefix (wine started by hand, or a
    test run from before the tests were isolated) would serve the test's programs too, knowing
    them by the wrong process IDs: they then lose their console at random. It cannot be ended
    from inside the namespace, so the test refuses to run beside it."""
    started = subprocess.run(["wineserver", "-p"], env=wine_env(), stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT)
    if started.returncode != 0:
        raise AssertionError(f"a Wine server started outside this test serves {PREFIX}; end it with "
                             f"'WINEPREFIX={PREFIX} wineserver -k', then run the test again")
    # Wine starts services of its own (services.exe, winedevice.exe and others) with the first
    # program it runs for the server, and they keep that program's standard output and error
    # open as long as the server runs: a test that reads a program's output to its end would wait
    # for it until its time ran out. They are started here, holding none of the test's pipes.
    subprocess.run(["wine", "wineboot"], env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=TIMEOUT, check=True)


if __name__ == "__main__":
    {"prepare": prepare_prefix}[sys.argv[1]]()
