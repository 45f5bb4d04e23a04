"""A program in the window of a private tmux server: a real terminal, typed into with the keys
tmux names (Right, BSpace, F1, ...) just as a person's terminal sends them. Its standard output
and error go to files, so that they can be compared byte for byte, and the terminal's settings
are taken with stty just before it starts and just after it ends."""

import os
import shlex
import subprocess
import tempfile
import termios

from harness import wait_until

PROGRAM_TIME_LIMIT = 300  # seconds, for a program in a terminal that a test that failed left behind


class TmuxWindow:
    """The command runs in the session's only window, and the window stays once it has ended, so
    that its last screen can still be read. With output_on_screen, standard output goes to the
    terminal instead of its file; with directory, the command runs in it."""

    SESSION = "tonestep"

    def __init__(self, command, env, output_on_screen=False, directory=None, name=None, timeout=15.0):
        """name: what the messages of a failure call the program (the command's first word);
        timeout: how long any single wait may take."""
        self.name = name or os.path.basename(command[0])
        self.timeout = timeout
        self._directory = tempfile.TemporaryDirectory(prefix="tonestep-tmux-")
        self.socket = os.path.join(self._directory.name, "tmux.socket")
        self.stdout_file = self._file("stdout")
        self.stderr_file = self._file("stderr")
        self.status_file = self._file("status")
        self.output_on_screen = output_on_screen
        self._terminal = None
        # Without --foreground, timeout would run the program in a process group of its own,
        # which the terminal does not let read keys.
        run = f"timeout --foreground {PROGRAM_TIME_LIMIT} {shlex.join(command)}"
        if not output_on_screen:
            run += f" >{shlex.quote(self.stdout_file)}"
        run += f" 2>{shlex.quote(self.stderr_file)}"
        settings_before, settings_after = (shlex.quote(self._file(when)) for when in ("stty-before", "stty-after"))
        # The status is written last, once the settings after are, and moved into place so that
        # it is never seen half written.
        status = shlex.quote(self.status_file)
        script = (f"stty -g >{settings_before}; {run}; status=$?; stty -g >{settings_after}; "
                  f"echo $status >{status}.part; mv {status}.part {status}")
        in_directory = ["-c", directory] if directory is not None else []
        self._tmux("new-session", "-d", "-s", self.SESSION, "-x", "100", "-y", "40", *in_directory, "sh", "-c",
                   script, ";", "set-option", "-t", self.SESSION, "remain-on-exit", "on", env=env)

    def _file(self, name):
        return os.path.join(self._directory.name, name)

    def _tmux(self, *arguments, env=None):
        return subprocess.run(["tmux", "-f", "/dev/null", "-S", self.socket, *arguments], env=env, check=True,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=self.timeout).stdout

    def _read(self, name, missing=b""):
        try:
            with open(self._file(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return missing

    def stdout(self):
        return self._read("stdout")

    def stderr(self):
        return self._read("stderr")

    def status(self):
        """The exit status once the program has ended, None until then."""
        written = self._read("status", None)
        return None if written is None else int(written)

    def terminal_settings(self):
        """stty -g's words for the terminal before the program started and after it ended."""
        return self._read("stty-before").decode().strip(), self._read("stty-after").decode().strip()

    def screen(self):
        """The lines on the terminal's screen, trailing spaces dropped, empty lines at the end too."""
        return self._tmux("capture-pane", "-p", "-t", self.SESSION).rstrip("\n").split("\n")

    def pane_process(self):
        """The process ID of the shell that runs the command."""
        return int(self._tmux("display-message", "-p", "-t", self.SESSION, "#{pane_pid}"))

    def output_so_far(self):
        return f"the screen: {self.screen()!r}" if self.output_on_screen else f"standard output: {self.stdout()!r}"

    def _still_running(self):
        if self.status() is not None:
            raise AssertionError(f"{self.name} ended early with status {self.status()}; {self.output_so_far()}; "
                                 f"standard error: {self.stderr()!r}")

    def wait_for_output(self, text):
        """Waits until standard output has text in it: on the screen, or in its file."""
        def shown():
            self._still_running()
            if self.output_on_screen:
                return any(line.rstrip() == text.rstrip() for line in self.screen())
            return text.encode() in self.stdout()
        try:
            wait_until(shown, repr(text), timeout=self.timeout)
        except AssertionError as failure:
            raise AssertionError(f"{failure} before it wrote {text!r}; {self.output_so_far()}") from None

    def wait_for_stdout(self, condition, what):
        """Waits until condition holds for standard output (the file's bytes); returns them."""
        def holds():
            output = self.stdout()
            if condition(output):
                return output
            self._still_running()
            return None
        try:
            return wait_until(holds, what, timeout=self.timeout)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; {self.output_so_far()}") from None

    def takes_keys(self):
        """True while the terminal is in raw mode, as a program that reads single keys puts it:
        a key typed before would be echoed onto the screen, and held back until Enter."""
        self._still_running()
        if self._terminal is None:
            self._terminal = self._tmux("display-message", "-p", "-t", self.SESSION, "#{pane_tty}").strip()
        descriptor = os.open(self._terminal, os.O_RDONLY | os.O_NOCTTY)
        try:
            local_modes = termios.tcgetattr(descriptor)[3]
        finally:
            os.close(descriptor)
        return not local_modes & (termios.ICANON | termios.ECHO)

    def press(self, *keys):
        """Types keys, named as tmux names them, in one go once the terminal takes keys."""
        wait_until(self.takes_keys, "the terminal to be switched to raw mode", timeout=self.timeout)
        self._tmux("send-keys", "-t", self.SESSION, *keys)

    def wait_for_exit(self):
        try:
            wait_until(lambda: self.status() is not None, f"{self.name} to end", timeout=self.timeout)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; {self.output_so_far()}") from None
        return self.status()

    def close(self):
        # Ends the program too, if it is still running: its terminal hangs up.
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, timeout=self.timeout)
        self._directory.cleanup()
