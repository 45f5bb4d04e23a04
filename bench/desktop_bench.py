"""The built-in synthesizer on the desktop's audio servers, beside the fluidsynth player with the
same SoundFont through the same server in the same run; figures are printed, never judged.

For PipeWire's PulseAudio service and for plain PulseAudio, each private with a null sink:
- key press to first sound, median and worst, each press after 3 s of silence, timed against
  the clock of a recording of the sink's monitor;
- dropouts in 24 s of notes while two busy loops keep both cores busy: stretches of at least
  DROPOUT_FRAMES frames of exact silence inside a sounding note;
- while waiting with no note sounding: processor share and wake-ups (context switches of all
  threads) per second, of the program and of the audio server, and the sink's state.
The same idle figures are taken for tonestep on a JACK server (dummy backend) and under pw-jack.
Run it in namespaces of its own (bench/desktop.sh does, with tests/e2e/isolated.sh), since it
starts a JACK server.

Usage: desktop_bench.py TONESTEP [PRESSES]"""

import os
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from desktop_audio import MonitorRecorder, PipeWireServer, PulseAudioServer  # noqa: E402
from harness import end_process, wait_until  # noqa: E402

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
RATE = 48000
SOUND = 1e-4  # -80 dBFS: the first sample above it is the sound's start
SILENT_BEFORE_PRESS = 3.0
LOAD_SECONDS = 24.0
NOTE_ON_SECONDS = 1.6
NOTE_OFF_SECONDS = 0.4
# A stream that misses its turn is mixed as exact silence for at least a few milliseconds.
DROPOUT_FRAMES = 64
LOUD = 3e-3  # -50 dBFS
LOUD_AROUND = 240  # frames on each side of a gap
IDLE_SECONDS = 10.0


class Player:
    """tonestep, or the fluidsynth shell, fed by a pipe: press() sounds a note, release() ends it."""

    def __init__(self, command, env, ready, note_on, note_off, quit_input):
        self.note_on, self.note_off, self.quit_input = note_on, note_off, quit_input
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env, start_new_session=True)
        seen = b""
        os.set_blocking(self.process.stdout.fileno(), False)
        deadline = time.monotonic() + 30
        while ready not in seen:
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.stop()
                raise RuntimeError(f"{command[0]} did not become ready: {seen[-200:]!r}")
            try:
                seen += os.read(self.process.stdout.fileno(), 65536) or b""
            except BlockingIOError:
                time.sleep(0.005)
        time.sleep(1.5)  # the SoundFont has loaded

    def drain(self):
        try:
            while os.read(self.process.stdout.fileno(), 65536):
                pass
        except BlockingIOError:
            pass

    def send(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()
        self.drain()

    def press(self):
        pressed = time.monotonic()
        self.send(self.note_on)
        return pressed

    def release(self):
        released = time.monotonic()
        self.send(self.note_off)
        return released

    def stop(self):
        try:
            self.process.stdin.write(self.quit_input)
            self.process.stdin.close()
            self.process.wait(timeout=10)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            pass
        end_process(self.process)
        self.process.stdout.close()


def tonestep_player(tonestep, env, prefix=()):
    return Player([*prefix, tonestep], env, b"quit->q", b"a", b"a", b"q")


def fluidsynth_player(env, driver):
    return Player(["fluidsynth", "-n", "-a", driver, "-r", str(RATE), SOUNDFONT], env, b"> ",
                  b"noteon 0 69 100\n", b"noteoff 0 69\n", b"quit\n")


def first_sound(recorder, after_frame, within_frames):
    samples = recorder.samples(after_frame, after_frame + within_frames)
    for index, (left, right) in enumerate(samples):
        if abs(left) > SOUND or abs(right) > SOUND:
            return after_frame + index
    return None


def key_to_sound(recorder, player, presses):
    """Milliseconds from each key press to its first sound."""
    latencies = []
    for _ in range(presses):
        time.sleep(SILENT_BEFORE_PRESS)
        pressed = player.press()
        time.sleep(0.5)
        wait_until(lambda: recorder.frames() > recorder.frame_at(pressed) + RATE // 2, "the recording")
        found = first_sound(recorder, recorder.frame_at(pressed) - RATE // 20, RATE // 2 + RATE // 20)
        if found is not None:
            latencies.append(1000 * (recorder.time_of(found, pressed) - pressed))
        player.release()
    return latencies


def dropouts(recorder, player):
    """Runs of exact silence inside sounding notes over LOAD_SECONDS, with both cores busy."""
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"], start_new_session=True) for _ in range(2)]
    notes = []
    try:
        time.sleep(0.5)
        end = time.monotonic() + LOAD_SECONDS
        while time.monotonic() < end:
            pressed = player.press()
            time.sleep(NOTE_ON_SECONDS)
            notes.append((pressed, player.release()))
            time.sleep(NOTE_OFF_SECONDS)
    finally:
        for loop in busy:
            end_process(loop, timeout=5)
    time.sleep(0.5)
    count = 0
    for pressed, released in notes:
        first = first_sound(recorder, recorder.frame_at(pressed), RATE // 2)
        if first is None:
            count += 1  # the whole start of the note is missing
            continue
        samples = recorder.samples(first, recorder.frame_at(released))
        level = [max(abs(left), abs(right)) for left, right in samples]
        run = 0
        for index, value in enumerate(level):
            if value != 0.0:
                # A note that has died away while held is silent for good, or quantized to zero in
                # places by a 16-bit sink: only a gap with loud sound on both sides is a dropout.
                if run >= DROPOUT_FRAMES and max(level[max(0, index - run - LOUD_AROUND):index - run] or [0]) > LOUD \
                        and max(level[index:index + LOUD_AROUND]) > LOUD:
                    count += 1
                    if os.environ.get("DESKTOP_BENCH_DEBUG"):
                        print("dropout at ms", index / 48, "of", len(samples) / 48, "lasting", run / 48)
                run = 0
            else:
                run += 1
    return count, len(notes)


def process_figures(pids):
    """(processor seconds, context switches) summed over the processes and all their threads."""
    cpu, switches = 0.0, 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            cpu += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/status") as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            switches += int(line.split()[1])
        except OSError:
            pass
    return cpu, switches


def idle_cost(player, server_pids, sink_state=None):
    """While waiting after a note has rung out: (player's % of a core, its wake-ups/s, the
    server's % of a core, its wake-ups/s, the sink's state)."""
    player.press()
    time.sleep(0.5)
    player.release()
    time.sleep(7)  # rung out, and PipeWire's sink has had its 5 s to suspend
    own_before, server_before = process_figures([player.process.pid]), process_figures(server_pids)
    time.sleep(IDLE_SECONDS)
    own_after, server_after = process_figures([player.process.pid]), process_figures(server_pids)
    return (100 * (own_after[0] - own_before[0]) / IDLE_SECONDS, (own_after[1] - own_before[1]) / IDLE_SECONDS,
            100 * (server_after[0] - server_before[0]) / IDLE_SECONDS,
            (server_after[1] - server_before[1]) / IDLE_SECONDS, sink_state() if sink_state else "-")


def latency_line(name, values):
    if not values:
        return f"    {name:18} no sound"
    return (f"    {name:18} median {statistics.median(values):5.1f} ms   worst {max(values):5.1f} ms"
            f"   ({len(values)} presses)")


def idle_line(name, figures):
    own_cpu, own_wakeups, server_cpu, server_wakeups, state = figures
    return (f"    {name:18} {own_cpu:5.2f} % of a core, {own_wakeups:7.1f} wake-ups/s;   server {server_cpu:5.2f} %, "
            f"{server_wakeups:7.1f} wake-ups/s;   sink {state}")


def desktop_route(title, server_class, tonestep, presses):
    print(title, flush=True)
    server = server_class()
    try:
        server_pids = [p.pid for p in server.processes if os.path.basename(p.args[0]) != "dbus-daemon"]
        recorder = MonitorRecorder(server)
        try:
            results = {}
            for name, make in (("tonestep", lambda: tonestep_player(tonestep, server.env)),
                               ("fluidsynth player", lambda: fluidsynth_player(server.env, "pulseaudio"))):
                player = make()
                try:
                    results[name] = (key_to_sound(recorder, player, presses), dropouts(recorder, player))
                finally:
                    player.stop()
        finally:
            recorder.stop()
        print("  key press to first sound")
        for name, (latencies, _) in results.items():
            print(latency_line(name, latencies))
        t, p = statistics.median(results["tonestep"][0] or [0]), statistics.median(results["fluidsynth player"][0] or [1])
        print(f"    tonestep / player: {t / p:.2f}")
        print(f"  dropouts in {LOAD_SECONDS:.0f} s of notes, both cores busy")
        for name, (_, (count, notes)) in results.items():
            print(f"    {name:18} {count} in {notes} notes")
        print(f"  waiting with no note sounding (over {IDLE_SECONDS:.0f} s, no recording)", flush=True)
        for name, make in (("tonestep", lambda: tonestep_player(tonestep, server.env)),
                           ("fluidsynth player", lambda: fluidsynth_player(server.env, "pulseaudio"))):
            player = make()
            try:
                print(idle_line(name, idle_cost(player, server_pids, server.sink_state)), flush=True)
            finally:
                player.stop()
        if server_class is PipeWireServer:
            player = tonestep_player(tonestep, server.env, prefix=("pw-jack",))
            try:
                print(idle_line("tonestep, pw-jack", idle_cost(player, server_pids, server.sink_state)), flush=True)
            finally:
                player.stop()
    finally:
        server.stop()


def jack_route(tonestep):
    name = "tonestep-desktop-bench"
    env = dict(os.environ, JACK_DEFAULT_SERVER=name, JACK_NO_START_SERVER="1")
    server = subprocess.Popen(["jackd", "-n", name, "-d", "dummy", "-r", str(RATE), "-p", "256"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, start_new_session=True)
    try:
        subprocess.run(["jack_wait", "-w", "-t", "10", "-s", name], env=env, check=True, capture_output=True,
                       timeout=15)
        print("JACK (dummy backend, 256 frames a period)")
        print(f"  waiting with no note sounding (over {IDLE_SECONDS:.0f} s)")
        player = tonestep_player(tonestep, env)
        try:
            print(idle_line("tonestep", idle_cost(player, [server.pid])), flush=True)
        finally:
            player.stop()
    finally:
        end_process(server)


def main():
    tonestep = sys.argv[1]
    presses = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    if os.path.realpath("/usr/share/sounds/sf2/default-GM.sf2") != SOUNDFONT:
        print(f"note: the system's General MIDI SoundFont is not {SOUNDFONT}; tonestep plays that one")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    desktop_route("PipeWire's PulseAudio service (pipewire-pulse, null sink)", PipeWireServer, tonestep, presses)
    desktop_route("Plain PulseAudio (null sink, suspend on idle after 1 s)", PulseAudioServer, tonestep, presses)
    jack_route(tonestep)


if __name__ == "__main__":
    main()
