"""Figures for the built-in synthesizer, printed, never judged: start to prompt and peak memory
beside the fluidsynth player loading the same SoundFont, key press to first sound, and the
processor time taken while waiting with no note sounding. Runs a private JACK server on the
dummy backend as the audio output, with no MIDI port on it.

Usage: synth_bench.py TONESTEP KEY_TO_SOUND [RUNS]"""

import os
import resource
import signal
import statistics
import subprocess
import sys
import time

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
SERVER = "tonestep-bench"
RATE = 48000
IDLE_SECONDS = 10


def env():
    return dict(os.environ, JACK_DEFAULT_SERVER=SERVER, JACK_NO_START_SERVER="1")


def start_server():
    server = subprocess.Popen(["jackd", "-n", SERVER, "-d", "dummy", "-r", str(RATE), "-p", "256"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env(),
                              start_new_session=True)
    subprocess.run(["jack_wait", "-w", "-t", "10", "-s", SERVER], env=env(), check=True, capture_output=True)
    return server


def read_until(process, marker, deadline=20.0):
    """Seconds until marker appears on the process's standard output."""
    start = time.monotonic()
    seen = b""
    os.set_blocking(process.stdout.fileno(), False)
    while marker not in seen:
        try:
            chunk = os.read(process.stdout.fileno(), 65536)
            if not chunk:
                raise RuntimeError(f"{process.args[0]} ended before it was ready")
            seen += chunk
        except BlockingIOError:
            time.sleep(0.0005)
        if time.monotonic() - start > deadline:
            raise RuntimeError(f"{process.args[0]} not ready")
    return seen


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def shared_memory_mb(pid):
    """Memory shared with the JACK server (its graph and port buffers), counted in RSS too."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("RssShmem:"):
                return int(line.split()[1]) / 1024
    return 0


def run(command, ready_marker, quit_input, idle=False):
    """Time to ready, peak RSS in MB, (if idle) the share of one core used while waiting, and the
    part of RSS shared with the JACK server."""
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               env=env())
    read_until(process, ready_marker)
    ready = time.monotonic() - started
    idle_share = None
    if idle:
        time.sleep(2)  # the SoundFont has loaded and the synthesizer has fallen silent
        before = cpu_seconds(process.pid)
        time.sleep(IDLE_SECONDS)
        idle_share = (cpu_seconds(process.pid) - before) / IDLE_SECONDS
    else:
        time.sleep(1)  # the peak includes the SoundFont's loading in the background
    shared = shared_memory_mb(process.pid)
    process.stdin.write(quit_input)
    process.stdin.close()
    _, _, usage = os.wait4(process.pid, 0)
    process.stdout.close()
    return ready, usage.ru_maxrss / 1024, idle_share, shared


def main():
    tonestep, key_to_sound = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    if os.path.realpath("/usr/share/sounds/sf2/default-GM.sf2") != SOUNDFONT:
        print(f"note: the system's General MIDI SoundFont is not {SOUNDFONT}; tonestep plays that one")
    server = start_server()
    try:
        tonestep_runs = [run([tonestep], b"quit->q", b"q") for _ in range(runs)]
        fluidsynth = ["fluidsynth", "-a", "jack", "-m", "jack", "-r", str(RATE), SOUNDFONT]
        player_runs = [run(fluidsynth, b"> ", b"quit\n") for _ in range(runs)]

        def median(results, index):
            return statistics.median(r[index] for r in results)

        t_ready, t_rss = median(tonestep_runs, 0), median(tonestep_runs, 1)
        p_ready, p_rss = median(player_runs, 0), median(player_runs, 1)
        print(f"SoundFont: {SOUNDFONT} ({os.path.getsize(SOUNDFONT) / 1e6:.0f} MB), JACK dummy at {RATE} Hz, "
              f"median of {runs} runs")
        print(f"start to prompt:   tonestep {t_ready * 1000:6.0f} ms   fluidsynth player {p_ready * 1000:6.0f} ms"
              f"   ratio {p_ready / t_ready:.1f}")
        print(f"peak RSS:          tonestep {t_rss:6.0f} MB   fluidsynth player {p_rss:6.0f} MB"
              f"   ratio {p_rss / t_rss:.1f}")
        t_own, p_own = t_rss - median(tonestep_runs, 3), p_rss - median(player_runs, 3)
        print(f"  less the JACK server's shared memory: tonestep {t_own:4.0f} MB   fluidsynth player {p_own:4.0f} MB"
              f"   ratio {p_own / t_own:.1f}")

        latencies = subprocess.run([key_to_sound, tonestep, str(runs)], env=env(), capture_output=True,
                                   text=True, check=True).stdout.split()
        measured = [float(v) for v in latencies if v != "no"]
        print(f"key press to first sound: median {statistics.median(measured):.1f} ms, "
              f"worst {max(measured):.1f} ms ({len(measured)} presses, each after 3 s of silence)")

        tonestep_idle = run([tonestep], b"quit->q", b"q", idle=True)[2]
        player_idle = run(fluidsynth, b"> ", b"quit\n", idle=True)[2]
        print(f"CPU while waiting with no note: tonestep {tonestep_idle * 100:.2f} % of a core, "
              f"fluidsynth player {player_idle * 100:.2f} % (over {IDLE_SECONDS} s)")
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait()


if __name__ == "__main__":
    main()
