"""Every figure of the built-in synthesizer, each printed beside a peer measured in the same run;
nothing is judged here, and the figures are only worth comparing within one run.

On a private JACK server (dummy backend, 48 kHz, 256 frames a period), timed by sound_timer in
the server's own frame clock, with sound_timer as the speakers:
- start to first sound, with the first key already typed, start to prompt, and peak memory: tonestep (with
  the system's SoundFont, and with -s for FluidR3 and TimGM6mb) beside the fluidsynth player with
  dynamic sample loading given "prog 0 0" and a note on its standard input, and beside the
  floor: a bare JACK client's open to close (jack_lsp);
- key press to first sound, a key every 700 ms and a key every 100 ms (press, release, press...),
  beside the fluidsynth player and, with --baseline, another tonestep;
- a MIDI keyboard's key to first sound (sound_timer's own JACK MIDI client playing note 60):
  tonestep's built-in synthesizer with --thru beside the fluidsynth player's own JACK MIDI input,
  the same SoundFont (FluidR3) and program;
- processor share and wake-ups while waiting with no note sounding;
- start to prompt on a JACK MIDI port whose name holds an installed instrument's model (the
  SC-88 Pro, the largest of Ardour's documents), and with it named by -i, beside a port whose name
  holds none;
- the tones listed (--tones) and chosen by name (--only) over the largest documents, a port named
  after a model and FluidR3's presets, each to its end, beside a plain run's start to prompt;
- a search while browsing (/ and words) over a walk of 6,000 tones, beside the start of a plain run
  and of the walk.
On PipeWire's PulseAudio service and on plain PulseAudio, each private with a null sink whose
monitor is recorded: key press to first sound, slow and fast; dropouts in 24 s of notes while two
busy loops and a third processor-bound program run, beside the gaps the server makes by itself in a
steady tone that pacat plays with half a second of buffer, and how late a real-time thread woke
meanwhile; what waiting costs, and the sink's state.
tonestep under pw-jack: what waiting costs.
A keyboard played through (--thru) on a private JACK server: the frames the thru adds between a
keyboard's port and the instrument's, beside a direct connection carrying the same messages in the
same cycles (midi_thru_timer, built beside sound_timer).

In the QEMU guest of tests/vm, on its ALSA sequencer: a keyboard's note-on to the instrument
through tonestep --thru, beside the same notes over a direct connection (aconnect), timed by
seq_latency (alsa_thru_bench.py).

Run it in namespaces of its own (bench/run.sh does, with tests/e2e/isolated.sh), since it starts
JACK servers. --short runs each measurement once, briefly: the test command does, so that no
part of the benchmark can stop working unnoticed.

Usage: bench.py TONESTEP SOUND_TIMER [--short] [--runs N] [--baseline TONESTEP]"""

import argparse
import array
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from desktop_audio import MonitorRecorder, PipeWireServer, PulseAudioServer  # noqa: E402
from harness import end_process, jack_server_socket, read_line, wait_for_socket, wait_until  # noqa: E402

FLUIDR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
TIMGM6MB = "/usr/share/sounds/sf2/TimGM6mb.sf2"
SYSTEM_SOUNDFONT = "/usr/share/sounds/sf2/default-GM.sf2"
RATE = 48000
SOUND = 1e-4  # -80 dBFS
TOOL_TIMEOUT = 120
FLOOR_MARGIN_MS = 25


class Settings:
    def __init__(self, short, runs):
        self.short = short
        self.runs = 1 if short else runs
        # Slow and fast alike, so that both step through the same tones: some tones rise slowly,
        # and a worst case compared across different tones says nothing of the pace.
        self.key_presses = 2 if short else 40
        self.desktop_presses = 1 if short else 10
        self.idle_seconds = 1.0 if short else 10.0
        self.load_seconds = 3.0 if short else 24.0
        self.settle_ms = 1500


def median_text(values, unit="ms"):
    if not values:
        return "no sound"
    return f"{statistics.median(values):6.1f} {unit}"


def spread_text(values):
    if not values:
        return ""
    return f"({min(values):.1f}-{max(values):.1f}, {len(values)} runs)"


# ---------------------------------------------------------------------------------------------
# JACK

class JackServer:
    """A private JACK server on the dummy backend. Without playback ports of its own, the
    speakers are sound_timer's ports while it runs; with them, any client can play."""

    def __init__(self, name, playback_ports):
        self.name = f"tonestep-bench-{name}"
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_START_SERVER="1")
        # No desktop server may take tonestep's sound instead.
        self.env["PULSE_SERVER"] = "unix:/nonexistent"
        command = ["jackd", "-n", self.name, "-d", "dummy", "-r", str(RATE), "-p", "256"]
        if not playback_ports:
            command += ["-P", "0"]
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        env=self.env, start_new_session=True)
        try:
            # No client before the server listens: it would make JACK's metadata folder in
            # /dev/shm as the server starts to make it.
            wait_for_socket(jack_server_socket(self.name), "the JACK server's socket", self.check_running)
            subprocess.run(["jack_wait", "-w", "-t", "10", "-s", self.name], env=self.env, check=True,
                           capture_output=True, timeout=15)
        except BaseException:
            self.stop()
            raise

    def check_running(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"jackd ended with status {self.process.returncode} as it started")

    def stop(self):
        end_process(self.process)


def timer(sound_timer, env, mode, options, command):
    """sound_timer's lines, each split into figures ("-" when nothing was heard)."""
    done = subprocess.run([sound_timer, mode, *options, "--", *command], env=env, capture_output=True, text=True,
                          timeout=TOOL_TIMEOUT)
    if done.returncode != 0:
        raise RuntimeError(f"sound_timer {mode} {' '.join(command)}: {done.stderr.strip()}")
    return [[None if field == "-" else float(field) for field in line.split()] for line in done.stdout.splitlines()]


def player_command(soundfont, driver="jack"):
    return ["fluidsynth", "-n", "-j", "-a", driver, "-r", str(RATE), "-o", "synth.dynamic-sample-loading=1",
            soundfont]


PLAYER_FIRST_NOTE = r"prog 0 0\nnoteon 0 69 100\n"
PLAYER_PRESS = r"prog 0 %d\nnoteon 0 69 100\n"
PLAYER_RELEASE = r"noteoff 0 69\n"
PLAYER_QUIT = r"quit\n"


def start_to_sound(settings, sound_timer, tonestep, baseline):
    print("JACK (dummy backend, 48000 Hz, 256 frames a period)", flush=True)
    server = JackServer("start", playback_ports=False)
    try:
        contenders = [("tonestep", [tonestep], "a", "aq")]
        if baseline:
            contenders.append(("tonestep before", [baseline], "a", "aq"))
        for soundfont in (FLUIDR3, TIMGM6MB):
            name = os.path.basename(soundfont)
            contenders.append((f"tonestep -s {name}", [tonestep, "-s", soundfont], "a", "aq"))
            if baseline:
                contenders.append((f"tonestep before -s {name}", [baseline, "-s", soundfont], "a", "aq"))
            contenders.append((f"fluidsynth player, {name}", player_command(soundfont), PLAYER_FIRST_NOTE,
                               PLAYER_QUIT))
        results = {name: ([], [], []) for name, _, _, _ in contenders}
        floor = []
        # Round by round, so that a machine busy for a moment weighs on all alike.
        for _ in range(settings.runs):
            floor.append(timer(sound_timer, server.env, "exit", [], ["jack_lsp"])[0][0])
            for name, command, typed, quit_keys in contenders:
                prompt, sound, peak = timer(sound_timer, server.env, "start", ["--type", typed, "--quit", quit_keys],
                                            command)[0]
                for figures, value in zip(results[name], (prompt, sound, peak)):
                    if value is not None:
                        figures.append(value)
        floor_ms = statistics.median(floor)
        print(f"  a bare JACK client, open to close (jack_lsp): {median_text(floor)} {spread_text(floor)}")
        print(f"  start to first sound, the first key typed before the start; start to first line"
              f" (tonestep's system SoundFont: {os.path.basename(os.path.realpath(SYSTEM_SOUNDFONT))})")
        for name, (prompts, sounds, peaks) in results.items():
            first_line = f"   first line {median_text(prompts)}" if name.startswith("tonestep") else " " * 23
            print(f"    {name:40} {median_text(sounds)} {spread_text(sounds):24}{first_line}"
                  f"   peak memory {median_text(peaks, 'MB')}")
        print(f"  goals: at most the floor + {FLOOR_MARGIN_MS} ms ({floor_ms + FLOOR_MARGIN_MS:.1f} ms) and at most "
              f"half the player with the same SoundFont")
        for soundfont in (FLUIDR3, TIMGM6MB):
            name = os.path.basename(soundfont)
            player = results[f"fluidsynth player, {name}"][1]
            for own in ([f"tonestep -s {name}"] +
                        (["tonestep"] if os.path.realpath(SYSTEM_SOUNDFONT) == soundfont else [])):
                sounds = results[own][1]
                if not sounds or not player:
                    print(f"    {own:40} not heard")
                    continue
                ours = statistics.median(sounds)
                half = statistics.median(player) / 2
                print(f"    {own:40} {ours:6.1f} ms: floor + {FLOOR_MARGIN_MS} "
                      f"{'met' if ours <= floor_ms + FLOOR_MARGIN_MS else 'missed'}, "
                      f"half the player ({half:.1f} ms) {'met' if ours <= half else 'missed'}")
    finally:
        server.stop()


def key_to_sound_on_jack(settings, sound_timer, tonestep, baseline):
    server = JackServer("keys", playback_ports=False)
    presses = settings.key_presses
    try:
        contenders = [("tonestep", [tonestep], "quit->q", "a", "a", "q")]
        if baseline:
            contenders.append(("tonestep before", [baseline], "quit->q", "a", "a", "q"))
        contenders.append((f"fluidsynth player, {os.path.basename(FLUIDR3)}", player_command(FLUIDR3), "> ",
                           PLAYER_PRESS, PLAYER_RELEASE, PLAYER_QUIT))
        by_pace = {}
        for title, gap in (("a key every 700 ms", 700), ("a key every 100 ms (press, release, press...)", 100)):
            print(f"  key press to first sound, {title}", flush=True)
            for name, command, ready, press, release, quit_keys in contenders:
                lines = timer(sound_timer, server.env, "keys",
                              ["--ready", ready, "--press", press, "--release", release, "--quit", quit_keys,
                               "--presses", str(presses), "--gap-ms", str(gap), "--settle-ms",
                               str(settings.settle_ms)], command)
                by_pace.setdefault(name, []).append([line[0] for line in lines])
                print(latency_line(name, [value for value in by_pace[name][-1] if value is not None], presses))
        print("  a key every 100 ms against every 700 ms, tone by tone (fast minus slow)", flush=True)
        for name, (slow, fast) in by_pace.items():
            differences = [f - s for s, f in zip(slow, fast) if s is not None and f is not None]
            if differences:
                print(f"    {name:40} median {statistics.median(differences):+5.1f} ms   "
                      f"worst {max(differences):+5.1f} ms   ({len(differences)} tones heard at both paces)")
            else:
                print(f"    {name:40} no tone heard at both paces")
    finally:
        server.stop()


def keyboard_to_sound_on_jack(settings, sound_timer, tonestep):
    server = JackServer("keyboard", playback_ports=False)
    presses = settings.key_presses
    name = os.path.basename(FLUIDR3)
    contenders = [
        # The first tone selected and released, so that the keyboard plays it as the player's plays
        # its program 0.
        (f"tonestep -s {name} --thru", [tonestep, "-s", FLUIDR3, "--thru"], "quit->q", "ab", r"^tonestep:keyboard$",
         "q"),
        (f"fluidsynth's MIDI input, {name}",
         ["fluidsynth", "-j", "-a", "jack", "-m", "jack", "-r", str(RATE), "-o", "synth.dynamic-sample-loading=1",
          FLUIDR3], "> ", r"prog 0 0\n", r"^fluidsynth", PLAYER_QUIT)]
    try:
        print("  a MIDI keyboard's key to first sound, through JACK MIDI into the synthesizer, a key every 300 ms",
              flush=True)
        for contender, command, ready, typed, port, quit_keys in contenders:
            lines = timer(sound_timer, server.env, "midi",
                          ["--ready", ready, "--type", typed, "--to", port, "--quit", quit_keys, "--presses",
                           str(presses), "--gap-ms", "300", "--settle-ms", str(settings.settle_ms)], command)
            print(latency_line(contender, [line[0] for line in lines if line[0] is not None], presses))
    finally:
        server.stop()


def latency_line(name, values, presses):
    if not values:
        return f"    {name:40} no sound"
    return (f"    {name:40} median {statistics.median(values):5.1f} ms   worst {max(values):5.1f} ms"
            f"   ({len(values)} of {presses} presses heard)")


# ---------------------------------------------------------------------------------------------
# What waiting costs

class Player:
    """tonestep, or the fluidsynth shell, fed by a pipe: press() sounds a note, release() ends it."""

    def __init__(self, command, env, ready, note_on, note_off, quit_input, settle=1.5):
        self.note_on, self.note_off, self.quit_input = note_on, note_off, quit_input
        self.presses = 0
        # What it says on standard error is kept, to tell why it did not start.
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.errors, env=env, start_new_session=True)
        seen = b""
        os.set_blocking(self.process.stdout.fileno(), False)
        deadline = time.monotonic() + 30
        while ready not in seen:
            if time.monotonic() > deadline or self.process.poll() is not None:
                status = self.process.poll()
                self.errors.seek(0)
                said = self.errors.read()[-400:]
                self.stop()
                raise RuntimeError(f"{command[0]} did not become ready (status {status}): {seen[-200:]!r}, "
                                   f"on standard error {said!r}")
            try:
                seen += os.read(self.process.stdout.fileno(), 65536) or b""
            except BlockingIOError:
                time.sleep(0.005)
        time.sleep(settle)  # the SoundFont has loaded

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
        self.send(self.note_on.replace(b"%d", str(self.presses % 128).encode()))
        self.presses += 1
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
        self.errors.close()


def tonestep_player(tonestep, env, prefix=()):
    return Player([*prefix, tonestep], env, b"quit->q", b"a", b"a", b"q")


def fluidsynth_player(env, driver):
    return Player(["fluidsynth", "-n", "-a", driver, "-r", str(RATE), FLUIDR3], env, b"> ",
                  b"prog 0 %d\nnoteon 0 69 100\n", b"noteoff 0 69\n", b"quit\n")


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


def idle_cost(settings, player, server_pids, sink_state=None, rung_out=7.0):
    """While waiting after a note has rung out: (player's % of a core, its wake-ups/s, the
    server's % of a core, its wake-ups/s, the sink's state)."""
    player.press()
    time.sleep(0.5)
    player.release()
    time.sleep(1.5 if settings.short else rung_out)  # rung out, and PipeWire's sink has had its 5 s to suspend
    own_before, server_before = process_figures([player.process.pid]), process_figures(server_pids)
    time.sleep(settings.idle_seconds)
    own_after, server_after = process_figures([player.process.pid]), process_figures(server_pids)
    seconds = settings.idle_seconds
    return (100 * (own_after[0] - own_before[0]) / seconds, (own_after[1] - own_before[1]) / seconds,
            100 * (server_after[0] - server_before[0]) / seconds, (server_after[1] - server_before[1]) / seconds,
            sink_state() if sink_state else "-")


def idle_line(name, figures):
    own_cpu, own_wakeups, server_cpu, server_wakeups, state = figures
    return (f"    {name:24} {own_cpu:5.2f} % of a core, {own_wakeups:7.1f} wake-ups/s;   server {server_cpu:5.2f} %,"
            f" {server_wakeups:7.1f} wake-ups/s;   sink {state}")


# ---------------------------------------------------------------------------------------------
# Instruments

INSTRUMENT_MODEL_PORT = "SC-88 Pro"  # the largest of Ardour's MIDNAM documents names this model
PLAIN_PORT = "Studio Cable"  # a port whose name holds no model


def start_to_prompt(command, env):
    """Milliseconds from tonestep's start to its prompt; it is then told to quit."""
    return searches_timed(command, env, [], b"push any key")[0]


def print_beside(results, peer):
    """A line for each contender of results ({name: milliseconds of each run}): its median, its
    spread and how far its median is from the peer's."""
    peer_median = statistics.median(results[peer])
    for name, values in results.items():
        difference = statistics.median(values) - peer_median
        print(f"    {name:48} {median_text(values)} {spread_text(values):24} {difference:+5.1f} ms")


def model_and_plain_ports(server, env):
    """JACK MIDI ports named INSTRUMENT_MODEL_PORT and PLAIN_PORT, once the server lists both: the
    processes that hold them, for the caller to end."""
    ports = []
    try:
        for name in (INSTRUMENT_MODEL_PORT, PLAIN_PORT):
            ports.append(subprocess.Popen(["jack_midi_dump", name], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL, env=server.env, start_new_session=True))
        wait_until(lambda: all(f"{name}:" in subprocess.run(["jack_lsp"], env=env, capture_output=True, text=True,
                                                             timeout=TOOL_TIMEOUT).stdout
                               for name in (INSTRUMENT_MODEL_PORT, PLAIN_PORT)), "the two MIDI ports")
    except BaseException:
        for port in ports:
            end_process(port)
        raise
    return ports


def instrument_start_on_jack(settings, tonestep):
    """Start to prompt on a JACK MIDI port whose name holds an installed instrument's model, and
    with that instrument named by -i, beside a port whose name holds none, in alternating order."""
    server = JackServer("instruments", playback_ports=False)
    ports = []
    cache = tempfile.TemporaryDirectory(prefix="tonestep-bench-cache-")
    try:
        env = dict(server.env, XDG_CACHE_HOME=cache.name)
        ports = model_and_plain_ports(server, env)
        contenders = [("a port that names no instrument", ["-d", PLAIN_PORT]),
                      (f"a port named {INSTRUMENT_MODEL_PORT}", ["-d", INSTRUMENT_MODEL_PORT]),
                      ("-i sc-88pro, a port that names none", ["-i", "sc-88pro", "-d", PLAIN_PORT])]
        # The first start after the documents change makes the index of every document's models.
        shutil.rmtree(cache.name, ignore_errors=True)
        first = start_to_prompt([tonestep, *contenders[1][1]], env)
        results = {name: [] for name, _ in contenders}
        for round_number in range(max(settings.runs, 3)):
            order = contenders if round_number % 2 == 0 else list(reversed(contenders))
            for name, options in order:
                results[name].append(start_to_prompt([tonestep, *options], env))
        print("  instruments: start to prompt on a JACK MIDI port, the index of the installed documents made")
        print(f"    the first start, which makes the index          {first:6.1f} ms")
        print_beside(results, contenders[0][0])
        print("  goal: a matched instrument within 10 ms of a port that names none")
    finally:
        for port in ports:
            end_process(port)
        cache.cleanup()
        server.stop()


def start_to_end(command, env):
    """Milliseconds from a listing's start to its end, all it prints read; it must end with status 0."""
    begun = time.perf_counter()
    finished = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=TOOL_TIMEOUT)
    elapsed = (time.perf_counter() - begun) * 1000
    if finished.returncode != 0 or not finished.stdout:
        raise RuntimeError(f"{' '.join(command)}: status {finished.returncode}: "
                           f"{finished.stderr.decode(errors='replace').strip()}")
    return elapsed


def tone_listing_on_jack(settings, tonestep):
    """--tones and --only over the largest installed documents (the SC-88 Pro's, 477 KB, and the
    XV-88's, which names the most tones), over a port named after a model, and over FluidR3's
    presets, each to its end, beside the start to prompt of a plain run, in alternating order."""
    server = JackServer("tone-listing", playback_ports=False)
    ports = []
    cache = tempfile.TemporaryDirectory(prefix="tonestep-bench-cache-")
    try:
        env = dict(server.env, XDG_CACHE_HOME=cache.name)
        ports = model_and_plain_ports(server, env)
        plain = ("a plain run's start to prompt", lambda: start_to_prompt([tonestep, "-d", PLAIN_PORT], env))
        listings = [
            ("--tones -i sc-88pro (1,610 tones)", ["-i", "sc-88pro", "--tones"]),
            ("--tones --only 'str' -i sc-88pro (84)", ["-i", "sc-88pro", "--tones", "--only", "str"]),
            ("--tones -i xv-88 (2,731 tones)", ["-i", "xv-88", "--tones"]),
            ("--tones --only 'str ens' -i xv-88", ["-i", "xv-88", "--tones", "--only", "str ens"]),
            (f"--tones on the port named {INSTRUMENT_MODEL_PORT}", ["-d", INSTRUMENT_MODEL_PORT, "--tones"]),
            ("--tones -s FluidR3_GM.sf2 (189 presets)", ["-s", FLUIDR3, "--tones"]),
        ]
        contenders = [plain] + [(name, lambda options=options: start_to_end([tonestep, *options], env))
                                for name, options in listings]
        contenders.append(("-a --only 'str' -i sc-88pro, start to prompt",
                           lambda: start_to_prompt([tonestep, "-d", PLAIN_PORT, "-i", "sc-88pro", "-a", "--only",
                                                    "str"], env)))
        # The documents' index and tones caches made first, as any start after the first finds them.
        for _, measure in contenders:
            measure()
        results = {name: [] for name, _ in contenders}
        for round_number in range(max(settings.runs, 3)):
            order = contenders if round_number % 2 == 0 else list(reversed(contenders))
            for name, measure in order:
                results[name].append(measure())
        print("  the tones listed (--tones, to its end) and chosen by name (--only), beside a plain run's start")
        print_beside(results, plain[0])
        print("  goal: each no longer than a plain run's start")
    finally:
        for port in ports:
            end_process(port)
        cache.cleanup()
        server.stop()


# ---------------------------------------------------------------------------------------------
# Search while browsing

SEARCH_WALK_TONES = 6000  # as many tones as the largest workstations name (an Integra-7: over 6,000)
SEARCH_WALK_WORDS = ["Warm", "Bright", "Soft", "Dark", "Wide", "Vintage", "Analog", "Stereo"]
SEARCH_WALK_KINDS = ["Piano", "Strings", "Brass", "Pad", "Organ", "Choir", "Bass", "Lead", "Bell", "Guitar"]
BROWSE_PROMPT = b"push Space or Right"


def search_walk_midnam(path):
    """A MIDNAM document of SEARCH_WALK_TONES tones, 128 to a bank, with names of three words of
    the kind real documents give; the last tone alone is named "Final Tone"."""
    banks = []
    for bank in range((SEARCH_WALK_TONES + 127) // 128):
        patches = []
        for program in range(min(128, SEARCH_WALK_TONES - bank * 128)):
            number = bank * 128 + program
            name = ("Final Tone" if number == SEARCH_WALK_TONES - 1 else
                    f"{SEARCH_WALK_WORDS[number % 8]} {SEARCH_WALK_KINDS[number // 8 % 10]} {number % 97}")
            patches.append(f'<Patch Number="{program + 1}" Name="{name}" ProgramChange="{program}"/>')
        banks.append(f'<PatchBank Name="Bank {bank}"><MIDICommands><ControlChange Control="0" Value="{bank}"/>'
                     f'</MIDICommands><PatchNameList>{"".join(patches)}</PatchNameList></PatchBank>')
    with open(path, "w") as document:
        document.write(f"""<?xml version="1.0" encoding="UTF-8"?>
<MIDINameDocument><Author>tonestep's benchmark</Author><MasterDeviceNames>
<Manufacturer>Benchworks</Manufacturer><Model>Search Module</Model>
<CustomDeviceMode Name="Default"><ChannelNameSetAssignments><ChannelNameSetAssign Channel="1" NameSet="Tones"/>
</ChannelNameSetAssignments></CustomDeviceMode>
<ChannelNameSet Name="Tones"><AvailableForChannels><AvailableChannel Channel="1" Available="true"/>
</AvailableForChannels>{"".join(banks)}</ChannelNameSet></MasterDeviceNames></MIDINameDocument>
""")


def searches_timed(command, env, searches, prompt=BROWSE_PROMPT):
    """Milliseconds from tonestep's start to its prompt, then from each search's keys written to
    the line that answers it; it is then told to quit."""
    begun = time.perf_counter()
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=env)
    try:
        line = read_line(process.stdout, timeout=TOOL_TIMEOUT)
        figures = [(time.perf_counter() - begun) * 1000]
        answered = line.startswith(prompt)
        for keys, answer in searches if answered else []:
            typed = time.perf_counter()
            process.stdin.write(keys)
            process.stdin.flush()
            line = read_line(process.stdout, timeout=TOOL_TIMEOUT)
            figures.append((time.perf_counter() - typed) * 1000)
            if not line.startswith(answer):
                raise RuntimeError(f"{keys!r} answered {line!r}, not {answer!r}")
        process.stdin.write(b"q")
        process.stdin.close()
        process.wait(timeout=TOOL_TIMEOUT)
        if not answered:
            raise RuntimeError(f"{' '.join(command)}: {process.stderr.read().decode(errors='replace').strip()}")
        return figures
    finally:
        end_process(process)
        process.stdout.close()
        process.stderr.close()


def search_on_jack(settings, tonestep):
    """A search while browsing (-k) a walk of SEARCH_WALK_TONES tones, each looked at (words no
    name holds) and to the last tone from the first, beside the start of a plain run and of the
    walk, on a JACK MIDI port, in alternating order."""
    server = JackServer("search", playback_ports=False)
    folder = tempfile.TemporaryDirectory(prefix="tonestep-bench-search-")
    ports = []
    try:
        document = os.path.join(folder.name, "search.midnam")
        search_walk_midnam(document)
        env = dict(server.env, XDG_CACHE_HOME=os.path.join(folder.name, "cache"),
                   XDG_DATA_HOME=os.path.join(folder.name, "data"))
        ports = model_and_plain_ports(server, env)
        plain = [tonestep, "-k", "-d", PLAIN_PORT]
        walk = [tonestep, "-k", "-N", "-d", PLAIN_PORT, "-i", document, "-a"]
        searches = [(b"/zzz\n", b"no tone's name holds"), (b"/final tone\n", b"tone no ")]
        starts, walk_starts, nothing_found, last_found = [], [], [], []
        for round_number in range(max(settings.runs, 3)):
            order = [plain, walk] if round_number % 2 == 0 else [walk, plain]
            for command in order:
                if command is plain:
                    starts.append(searches_timed(command, env, [])[0])
                else:
                    start, nothing, last = searches_timed(command, env, searches)
                    walk_starts.append(start)
                    nothing_found.append(nothing)
                    last_found.append(last)
        print(f"  search while browsing (-k) a walk of {SEARCH_WALK_TONES} tones, on a JACK MIDI port")
        print_beside({"start to prompt, a plain run (-k)": starts,
                      "start to prompt, the walk (-k -a -i)": walk_starts,
                      "/ and words no name holds, to its line": nothing_found,
                      "/ and the last tone's words, to its line": last_found}, "start to prompt, a plain run (-k)")
        print("  goal: a search within the start of a plain run")
    finally:
        for port in ports:
            end_process(port)
        folder.cleanup()
        server.stop()


def idle_on_jack(settings, tonestep):
    server = JackServer("idle", playback_ports=True)
    try:
        print(f"  waiting with no note sounding (over {settings.idle_seconds:.0f} s)", flush=True)
        for name, make in (("tonestep", lambda: tonestep_player(tonestep, server.env)),
                           ("fluidsynth player", lambda: fluidsynth_player(server.env, "jack"))):
            player = make()
            try:
                print(idle_line(name, idle_cost(settings, player, [server.process.pid], rung_out=2.0)), flush=True)
            finally:
                player.stop()
    finally:
        server.stop()


# ---------------------------------------------------------------------------------------------
# Desktop servers

STRETCH = 128  # frames: longer than a period of the test note
CLOCK_UNCERTAINTY = RATE // 50  # frames
RISE = 1.5


def onset(recorder, pressed_frame, within_frames):
    """The press's first sound, found as sound_timer finds it: the first stretch after the press
    that peaks at half as much again as the stretch before it, and in it the first sample louder
    than that stretch (and than -80 dBFS). After silence that is the first sound at all; during a
    release, which only decays, the next note's attack."""
    levels = [max(abs(left), abs(right))
              for left, right in recorder.samples(pressed_frame - STRETCH, pressed_frame + within_frames)]
    if len(levels) < 2 * STRETCH:
        return None
    before = max(levels[:STRETCH])
    for start in range(STRETCH, len(levels) - STRETCH + 1, STRETCH):
        stretch = levels[start:start + STRETCH]
        if max(stretch) > max(SOUND, RISE * before):
            threshold = max(SOUND, before)
            return pressed_frame - STRETCH + start + next(i for i, level in enumerate(stretch) if level > threshold)
        before = max(stretch)
    return None


def key_to_sound_on_desktop(recorder, player, presses, gap):
    """Milliseconds from each press to its first sound, a key every gap seconds."""
    pressed_at = []
    next_key = time.monotonic() + max(gap, 1.0)
    for _ in range(presses):
        time.sleep(max(0.0, next_key - time.monotonic()))
        pressed_at.append(player.press())
        next_key += gap
        time.sleep(max(0.0, next_key - time.monotonic()))
        player.release()
        next_key += gap
    time.sleep(0.5)
    last = recorder.frame_at(pressed_at[-1]) + RATE // 2
    wait_until(lambda: recorder.frames() > last, "the recording")
    latencies = []
    for index, pressed in enumerate(pressed_at):
        frame = recorder.frame_at(pressed)
        # No further than the next press. The recording's clock is known to a few milliseconds only:
        # the sound is looked for from a little before the press on.
        within = RATE // 2 if index + 1 == len(pressed_at) else min(RATE // 2, int(2 * gap * RATE))
        found = onset(recorder, frame - CLOCK_UNCERTAINTY, within + CLOCK_UNCERTAINTY)
        if found is not None:
            latencies.append(1000 * (recorder.time_of(found, pressed) - pressed))
    return latencies


def busy_machine():
    """Two busy loops and a third program bound by the processor."""
    loads = [subprocess.Popen(["sh", "-c", "while :; do :; done"], start_new_session=True) for _ in range(2)]
    loads.append(subprocess.Popen(["sha256sum", "/dev/zero"], stdout=subprocess.DEVNULL, start_new_session=True))
    return loads


# A thread of the highest real-time priority that sleeps a millisecond at a time and notes how much
# later than that it woke: what no program's priority can help, such as a virtual machine whose
# host stops it for a while once it has used its share of the host's processors.
STALL_PROBE = """
import os, sys, time
try:
    os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(os.sched_get_priority_max(os.SCHED_FIFO)))
    kind = "real-time"
except OSError:
    kind = "ordinary"
end = time.monotonic() + float(sys.argv[1])
late = []
while time.monotonic() < end:
    asleep = time.monotonic()
    time.sleep(0.001)
    late.append(time.monotonic() - asleep - 0.001)
print(kind, max(late) * 1000, sum(1 for value in late if value > 0.01))
"""


def stall_probe(seconds):
    return subprocess.Popen([sys.executable, "-c", STALL_PROBE, str(seconds)], stdout=subprocess.PIPE, text=True,
                            start_new_session=True)


def stall_text(probe):
    """The probe's worst lateness, once it has ended."""
    try:
        output, _ = probe.communicate(timeout=TOOL_TIMEOUT)
        kind, worst, stalls = output.split()
    except (subprocess.TimeoutExpired, ValueError):
        end_process(probe)
        return "the stall probe did not report"
    article = "an" if kind == "ordinary" else "a"
    return f"{article} {kind} thread woke up to {float(worst):.0f} ms late, {stalls} times over 10 ms"


# A stream that misses its turn is mixed as exact silence for at least a few milliseconds.
DROPOUT_FRAMES = 64
LOUD = 3e-3  # -50 dBFS
LOUD_AROUND = 240  # frames on each side of a gap
NOTE_ON_SECONDS = 1.6
NOTE_OFF_SECONDS = 0.4


def dropouts(settings, recorder, player):
    """Runs of exact silence inside sounding notes, with the machine busy."""
    loads = busy_machine()
    notes = []
    probe = None
    try:
        time.sleep(0.5)
        probe = stall_probe(settings.load_seconds)
        end = time.monotonic() + settings.load_seconds
        while time.monotonic() < end:
            pressed = player.press()
            time.sleep(NOTE_ON_SECONDS)
            notes.append((pressed, player.release()))
            time.sleep(NOTE_OFF_SECONDS)
    finally:
        stalls = stall_text(probe) if probe is not None else ""
        for load in loads:
            end_process(load)
    time.sleep(0.5)
    count = 0
    for pressed, released in notes:
        # Looked for from a little before the press, as for the latency: the recording's clock is
        # known to a few milliseconds only, and a note found to start before its press has no
        # rise after it.
        first = onset(recorder, recorder.frame_at(pressed) - CLOCK_UNCERTAINTY, RATE // 2 + CLOCK_UNCERTAINTY)
        if first is None:
            count += 1  # the whole start of the note is missing
            continue
        level = [max(abs(left), abs(right)) for left, right in recorder.samples(first, recorder.frame_at(released))]
        run = 0
        for index, value in enumerate(level):
            if value != 0.0:
                # A note that has died away while held is silent for good, or quantized to zero in
                # places by a 16-bit sink: only a gap with loud sound on both sides is a dropout.
                if run >= DROPOUT_FRAMES and max(level[max(0, index - run - LOUD_AROUND):index - run] or [0]) > LOUD \
                        and max(level[index:index + LOUD_AROUND]) > LOUD:
                    count += 1
                run = 0
            else:
                run += 1
    return count, len(notes), stalls


def count_gaps(levels):
    """Runs of exact silence at least DROPOUT_FRAMES long."""
    gaps = 0
    run = 0
    for value in levels:
        if value != 0.0:
            gaps += run >= DROPOUT_FRAMES
            run = 0
        else:
            run += 1
    return gaps


STEADY_LATENCY_MS = 500


def server_dropouts(settings, recorder, server):
    """Gaps in a steady tone that pacat plays with half a second of buffer, under the same load:
    what the server drops by itself, whatever its clients do."""
    seconds = settings.load_seconds + 3.0
    with tempfile.NamedTemporaryFile(prefix="tonestep-steady-", suffix=".f32") as tone:
        period = array.array("f", (0.1 * math.sin(2 * math.pi * 440 * i / RATE) for i in range(RATE // 10)))
        for _ in range(int(seconds * 10)):
            tone.write(period.tobytes())
        tone.flush()
        player = subprocess.Popen(["pacat", "--raw", "--format=float32le", "--channels=1", f"--rate={RATE}",
                                   f"--latency-msec={STEADY_LATENCY_MS}", "-d", "null", tone.name],
                                  env=server.env, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            time.sleep(1.0)
            loads = busy_machine()
            try:
                probe = stall_probe(settings.load_seconds)
                first = recorder.frames()
                time.sleep(settings.load_seconds)
                last = recorder.frames()
                stalls = stall_text(probe)
            finally:
                for load in loads:
                    end_process(load)
        finally:
            end_process(player)
    levels = [max(abs(left), abs(right)) for left, right in recorder.samples(first, last)]
    if not levels or max(levels) < LOUD:
        raise RuntimeError("pacat's steady tone was not heard on the null sink")
    return count_gaps(levels), stalls


def desktop_route(settings, title, server_class, tonestep):
    print(title, flush=True)
    server = server_class()
    try:
        server_pids = [p.pid for p in server.processes if os.path.basename(p.args[0]) != "dbus-daemon"]
        recorder = MonitorRecorder(server)
        results = {}
        try:
            for name, make in (("tonestep", lambda: tonestep_player(tonestep, server.env)),
                               ("fluidsynth player", lambda: fluidsynth_player(server.env, "pulseaudio"))):
                player = make()
                try:
                    slow = key_to_sound_on_desktop(recorder, player, settings.desktop_presses, 1.5)
                    fast = key_to_sound_on_desktop(recorder, player, settings.desktop_presses, 0.1)
                    results[name] = (slow, fast, dropouts(settings, recorder, player))
                finally:
                    player.stop()
            steady = server_dropouts(settings, recorder, server)
        finally:
            recorder.stop()
        for title_of, index in (("key press to first sound, each after 1.5 s of silence", 0),
                                ("key press to first sound, a key every 100 ms (press, release, press...)", 1)):
            print(f"  {title_of}")
            for name, figures in results.items():
                print(latency_line(name, figures[index], settings.desktop_presses))
        print(f"  dropouts in {settings.load_seconds:.0f} s of notes, with two busy loops and sha256sum running")
        for name, (_, _, (count, notes, stalls)) in results.items():
            print(f"    {name:40} {count} in {notes} notes ({stalls})")
        print(f"    {'the server itself: a steady tone, pacat':40} {steady[0]} in {settings.load_seconds:.0f} s, "
              f"with {STEADY_LATENCY_MS} ms of buffer ({steady[1]})")
        print(f"  waiting with no note sounding (over {settings.idle_seconds:.0f} s, no recording)", flush=True)
        for name, make in (("tonestep", lambda: tonestep_player(tonestep, server.env)),
                           ("fluidsynth player", lambda: fluidsynth_player(server.env, "pulseaudio"))):
            player = make()
            try:
                print(idle_line(name, idle_cost(settings, player, server_pids, server.sink_state)), flush=True)
            finally:
                player.stop()
        if server_class is PipeWireServer:
            player = tonestep_player(tonestep, server.env, prefix=("pw-jack",))
            try:
                print(idle_line("tonestep, pw-jack", idle_cost(settings, player, server_pids, server.sink_state)),
                      flush=True)
            finally:
                player.stop()
    finally:
        server.stop()


def jack_connections(env, port):
    try:
        listing = subprocess.run(["jack_lsp", "-c", port], env=env, capture_output=True, text=True, timeout=5)
    except subprocess.TimeoutExpired:
        return ""
    return listing.stdout


def thru_on_jack(settings, sound_timer, tonestep):
    """Frames added between a keyboard and the instrument by --thru, beside a direct connection."""
    thru_timer = os.path.join(os.path.dirname(os.path.abspath(sound_timer)), "midi_thru_timer")
    count = 200 if settings.short else 5000
    print(f"\nKeyboard played through on jackd (48 kHz, 256 frames a period), {count} messages, one a "
          "cycle at offsets across the period; frames added from the keyboard's port to the instrument's:")
    server = JackServer("thru", playback_ports=False)
    timer_process = tonestep_process = None
    try:
        timer_process = subprocess.Popen([thru_timer, str(count)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         env=server.env, start_new_session=True)
        if read_line(timer_process.stdout) != b"# ready\n":
            raise RuntimeError("midi_thru_timer did not start")
        tonestep_process = subprocess.Popen([tonestep, "-d", "instrument:thru", "--thru"], stdin=subprocess.PIPE,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=server.env)
        wait_until(lambda: "keys:out" in jack_connections(server.env, "tonestep:keyboard"),
                   "tonestep to connect the keyboard", timeout=TOOL_TIMEOUT, interval=0.05)
        heard, _ = timer_process.communicate(b"go\n", timeout=TOOL_TIMEOUT)
        _, errors = tonestep_process.communicate(b"q", timeout=TOOL_TIMEOUT)
        if tonestep_process.returncode != 0:
            raise RuntimeError(f"tonestep --thru ended with {tonestep_process.returncode}: {errors.decode()}")
        added = {"direct": [], "thru": []}
        lost = {"direct": 0, "thru": 0}
        for line in heard.decode().splitlines():
            route, figure = line.split()
            if figure == "lost":
                lost[route] += 1
            else:
                added[route].append(int(figure))
        for route, name in (("direct", "direct connection"), ("thru", "tonestep --thru")):
            figures = added[route]
            shown = (f"median {statistics.median(figures):.0f}, min {min(figures)}, max {max(figures)}"
                     if figures else "nothing heard")
            print(f"  {name:<20} {shown} frames, {lost[route]} lost")
        print("  goal: 0 frames added over the direct connection")
    finally:
        for process in (tonestep_process, timer_process):
            if process is not None:
                end_process(process)
        server.stop()


def thru_on_alsa_sequencer(settings, tonestep, sound_timer):
    """Boots the guest and runs alsa_thru_bench.py in it; prints what it printed."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "vm"))
    from guest import run_in_guest  # noqa: E402
    seq_latency = os.path.join(os.path.dirname(os.path.abspath(sound_timer)), "seq_latency")
    notes, rounds = (20, 1) if settings.short else (200, 5)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "alsa_thru_bench.py")
    with tempfile.TemporaryDirectory(prefix="tonestep-bench-vm-") as work:
        run = run_in_guest([sys.executable, "-u", script, os.path.abspath(tonestep), seq_latency, str(notes),
                            str(rounds)], {"PYTHONDONTWRITEBYTECODE": "1"}, work)
    print(run.output, end="")
    if run.status != 0:
        raise AssertionError(f"the guest's --thru measurement failed (status {run.status}): {run.console[-2000:]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tonestep")
    parser.add_argument("sound_timer")
    parser.add_argument("--short", action="store_true", help="each measurement once, briefly")
    parser.add_argument("--runs", type=int, default=5, help="runs of each start")
    parser.add_argument("--baseline", help="another tonestep to time the start and the keys of beside this one")
    arguments = parser.parse_args()
    settings = Settings(arguments.short, arguments.runs)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    print(f"tonestep benchmark: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} at the start")
    start_to_sound(settings, arguments.sound_timer, arguments.tonestep, arguments.baseline)
    key_to_sound_on_jack(settings, arguments.sound_timer, arguments.tonestep, arguments.baseline)
    keyboard_to_sound_on_jack(settings, arguments.sound_timer, arguments.tonestep)
    instrument_start_on_jack(settings, arguments.tonestep)
    tone_listing_on_jack(settings, arguments.tonestep)
    search_on_jack(settings, arguments.tonestep)
    idle_on_jack(settings, arguments.tonestep)
    thru_on_jack(settings, arguments.sound_timer, arguments.tonestep)
    desktop_route(settings, "PipeWire's PulseAudio service (pipewire-pulse, null sink)", PipeWireServer,
                  arguments.tonestep)
    desktop_route(settings, "Plain PulseAudio (null sink, suspend on idle after 1 s)", PulseAudioServer,
                  arguments.tonestep)
    thru_on_alsa_sequencer(settings, arguments.tonestep, arguments.sound_timer)
    print(f"load average {os.getloadavg()[0]:.2f} at the end")


if __name__ == "__main__":
    main()
