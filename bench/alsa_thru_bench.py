"""Run in the QEMU guest by bench.py: on the guest's own ALSA sequencer, how long a keyboard's
note-on takes to reach the instrument through tonestep --thru, beside the same notes over a
connection the sequencer makes itself (aconnect), in rounds taken in turn, timed by seq_latency.
Prints the figures; judges nothing.

Usage: alsa_thru_bench.py TONESTEP SEQ_LATENCY NOTES ROUNDS"""

import os
import re
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import end_process, read_line, wait_until  # noqa: E402

TOOL_TIMEOUT = 10
ENV = dict(os.environ, JACK_NO_START_SERVER="1")


def aconnect(*arguments):
    finished = subprocess.run(["aconnect", *arguments], capture_output=True, text=True, timeout=TOOL_TIMEOUT)
    if finished.returncode != 0:
        raise AssertionError(f"aconnect {' '.join(arguments)}: {finished.stderr}")


def senders_to_tonestep(keyboard):
    """Whether the keyboard's port is connected to a client named tonestep."""
    with open("/proc/asound/seq/clients") as f:
        text = f.read()
    client, port = keyboard.split(":")
    found = re.search(rf'^Client\s+{client} : .*?(?=^Client|\Z)', text, re.S | re.M)
    connections = re.search(rf'Port\s+{port} : .*?Connecting To: ([^\n]*)', found.group(0), re.S) if found else None
    return connections is not None and connections.group(1).strip() != ""


def times(probe, notes):
    probe.stdin.write(f"{notes}\n".encode())
    probe.stdin.flush()
    words = read_line(probe.stdout, timeout=notes * 1.1 + 10).decode().split()
    return [int(word) / 1000 for word in words if word != "lost"], words.count("lost")


def main():
    tonestep, seq_latency, notes, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    subprocess.run(["modprobe", "snd-seq"], capture_output=True, timeout=TOOL_TIMEOUT)
    probe = subprocess.Popen([seq_latency], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        _, keyboard, instrument = read_line(probe.stdout).decode().split()
        direct, through, lost = [], [], {"direct": 0, "thru": 0}
        for _ in range(rounds):
            aconnect(keyboard, instrument)
            found, missing = times(probe, notes)
            direct += found
            lost["direct"] += missing
            aconnect("-d", keyboard, instrument)
            player = subprocess.Popen([tonestep, "-d", instrument, f"--thru={keyboard}"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=ENV)
            try:
                player.stdin.write(b"a")
                player.stdin.flush()
                read_line(player.stdout)  # the prompt
                read_line(player.stdout)  # tone no 0
                wait_until(lambda: senders_to_tonestep(keyboard), "tonestep's input to be connected")
                found, missing = times(probe, notes)
                through += found
                lost["thru"] += missing
                player.stdin.write(b"bq")
                player.stdin.flush()
                player.wait(timeout=TOOL_TIMEOUT)
            finally:
                end_process(player)
        direct_ms, through_ms = statistics.median(direct), statistics.median(through)
        print(f"ALSA sequencer in the guest (QEMU, TCG), keyboard note-on to instrument, {len(direct)} and "
              f"{len(through)} notes in {rounds} rounds taken in turn:")
        print(f"  direct connection (aconnect): median {direct_ms:.3f} ms, 90th percentile "
              f"{statistics.quantiles(direct, n=10)[-1]:.3f} ms, lost {lost['direct']}")
        print(f"  through tonestep --thru:      median {through_ms:.3f} ms, 90th percentile "
              f"{statistics.quantiles(through, n=10)[-1]:.3f} ms, lost {lost['thru']}")
        print(f"  added by --thru: {through_ms - direct_ms:.3f} ms (median)")
    finally:
        probe.stdin.close()
        end_process(probe)


if __name__ == "__main__":
    main()
