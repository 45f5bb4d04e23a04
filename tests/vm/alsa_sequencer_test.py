"""The real binary on the real ALSA sequencer of a real kernel, in the QEMU guest that vm_test.py
boots: which port is device 0 and the order of --list, with Midi Through, virtual MIDI cables
(which look like a USB MIDI interface), FluidSynth, a MIDI monitor and PipeWire; --device by
number, name and address, and the ports passed over; the exact bytes at a cable; an instrument
that goes away, or stops reading; and the built-in synthesizer's ALSA audio route, recorded
from a looped-back sound card."""

import array
import glob
import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest

from sequencer import (FluidSynth, Monitor, PipeWireSession, RawMidiReader, Recorder, card_number,
                       clients_text, load_module, run_tool, sends_to, unload_module, wait_for_client)
from harness import (ANALYSER, BINARY, RESET, TIMEOUT, PipedTonestep, Terminal, end_process, read_line, read_to_end,
                     run_piped, wait_until)

# With no sound card, the built-in synthesizer has no audio output, unless a desktop server
# started by a test gives it one.
BUILTIN = r"built-in synthesizer \[SoundFont /usr/share/sounds/sf2/\S+\.sf2, (?:no audio output|plays through \w+)\]"
BUILTIN_SILENT = r"built-in synthesizer \[SoundFont /usr/share/sounds/sf2/\S+\.sf2, no audio output\]"


def tonestep_env():
    """No JACK server to be found, and no PulseAudio server started on our behalf."""
    config = os.path.join(tempfile.gettempdir(), "pulse-client.conf")
    with open(config, "w") as f:
        f.write("autospawn = no\n")
    return dict(os.environ, JACK_NO_START_SERVER="1", PULSE_CLIENTCONFIG=config)


ENV = tonestep_env()
# How long making the index of the installed instrument documents may take.
INDEX_TIMEOUT = 600


def setUpModule():
    """The first start after the installed instrument documents change reads every one of them,
    to make the index that later starts match a port's name against. Here the documents are read
    over the guest's 9p share, by a build that may carry the sanitizers: far longer than a start in
    these tests may take. Made once here, as a user's first start makes it, every test's start
    finds it made."""
    finished = subprocess.run([BINARY, "--instruments"], env=ENV, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=INDEX_TIMEOUT)
    if finished.returncode != 0:
        raise AssertionError(f"tonestep --instruments: {finished.stderr.decode(errors='replace')}")


def alsa_line(client, port, address):
    return re.escape(f"{client}:{port} {address}") + r" \[ALSA sequencer\]"


def virmidi_line(index):
    return alsa_line(f"Virtual Raw MIDI 0-{index}", f"VirMIDI 0-{index}", f"{16 + index}:0")


def listing(arguments=()):
    finished = run_piped(b"", ENV, arguments=["--list", *arguments])
    return finished.returncode, finished.stdout.decode().splitlines(), finished.stderr.decode()


def turns(programs, channel=0, note=0x45, velocity=0x64, bank=()):
    """The messages of one turn per program: the bank's Bank Selects, Program Change, the note
    and its release."""
    messages = []
    for program in programs:
        for controller, value in zip((0x00, 0x20), bank):
            messages.append(bytes([0xB0 | channel, controller, value]))
        messages += [bytes([0xC0 | channel, program]), bytes([0x90 | channel, note, velocity]),
                     bytes([0x90 | channel, note, 0])]
    return messages


def tonestep_connections():
    return sends_to("tonestep")


def start_virmidi():
    load_module("snd-virmidi")
    wait_for_client("Virtual Raw MIDI 0-3")


class SequencerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        load_module("snd-seq-dummy")  # Midi Through, as on every Linux machine

    def play_until_connected(self, arguments=(), expected=None):
        """Runs tonestep until its first note sounds; where its port is connected then."""
        tonestep = PipedTonestep(self, [BINARY, *arguments], ENV, typed_at_start=b"a")
        self.assertEqual(tonestep.read_line(), b"tone no 0 \n")
        if expected is not None:
            wait_until(lambda: expected in tonestep_connections(), f"tonestep to connect to {expected}")
        connections = tonestep_connections()
        tonestep.press(b"bq")
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
        return connections, tonestep.read_errors().decode()


class DeviceOrder(SequencerTest):
    """Each row adds something to the machine, and --list must show exactly these lines, device 0
    the port most likely to sound; a run with no options plays to it."""

    def test_device_0_and_the_order_of_the_list(self):
        unload_module("snd-virmidi")
        self.addCleanup(unload_module, "snd-virmidi")
        found = {}

        def start(name, kind):
            def started():
                found[name] = kind()
                self.addCleanup(found[name].stop)
            return started

        def synth():
            synth = found["synth"]
            return alsa_line(synth.client, f"Synth input port ({synth.process.pid}:0)", synth.address)

        def monitor():
            return alsa_line("aseqdump", "aseqdump", found["monitor"].address)

        virmidi = [virmidi_line(index) for index in range(4)]
        rows = [
            # what comes, the lines of --list, the port that device 0 is (None: the built-in
            # synthesizer, which has no audio output here)
            ("Midi Through alone", lambda: None, lambda: [BUILTIN_SILENT], lambda: None),
            ("plus virtual MIDI cables", start_virmidi, lambda: virmidi + [BUILTIN_SILENT], lambda: "16:0"),
            ("plus FluidSynth", start("synth", FluidSynth), lambda: [synth()] + virmidi + [BUILTIN_SILENT],
             lambda: found["synth"].address),
            ("plus a MIDI monitor", start("monitor", Monitor),
             lambda: [synth()] + virmidi + [BUILTIN_SILENT, monitor()], lambda: found["synth"].address),
            ("with PipeWire and WirePlumber", start("pipewire", PipeWireSession),
             lambda: [synth()] + virmidi + [BUILTIN, monitor()], lambda: found["synth"].address),
        ]
        for name, add, expected_lines, device_0 in rows:
            with self.subTest(name):
                add()
                status, lines, errors = listing()
                self.assertEqual((status, errors), (0, ""))
                expected = expected_lines()
                self.assertEqual(len(lines), len(expected), lines)
                for number, (line, pattern) in enumerate(zip(lines, expected)):
                    # Device 0 is a port, or none: a synthesizer that would not be heard is not.
                    mark = r" \(default\)" if number == 0 and device_0() else ""
                    self.assertRegex(line, f"^{number}: {pattern}{mark}$")
                connections, _ = self.play_until_connected(expected=device_0())
                self.assertEqual(connections, [device_0()] if device_0() else [])
        print("\n--list with PipeWire and WirePlumber running:\n" + "\n".join(lines), file=sys.stderr)
        # PipeWire's sequencer clients are there, and are passed over for what they are.
        self.assertIsNotNone(re.search(r'Client\s+\d+ : "PipeWire-System"', clients_text()))
        status, lines, errors = listing(["-d", "PipeWire-RT"])
        self.assertEqual((status, lines), (2, []))
        self.assertRegex(errors, r"^tonestep: PipeWire-RT-Event \d+:0 is skipped: it is PipeWire's bridge to its MIDI "
                                 r"ports; see 'tonestep --list'\n$")


class WithVirtualPorts(SequencerTest):
    """Tests among the ports of snd-virmidi, loaded for them."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        start_virmidi()

    @classmethod
    def tearDownClass(cls):
        unload_module("snd-virmidi")


class ChoosingTheDevice(WithVirtualPorts):
    def test_device_by_number_name_and_address(self):
        for text, address in [("1", "17:0"), ("VirMIDI 0-2", "18:0"), ("virtual raw midi 0-1", "17:0"),
                              ("19:0", "19:0"), ("Virtual Raw MIDI 0-3:0", "19:0"), ("Virtual Raw MIDI 0-2.0", "18:0")]:
            with self.subTest(device=text):
                connections, errors = self.play_until_connected(["-d", text], expected=address)
                self.assertEqual((connections, errors), ([address], ""))

    def test_a_port_passed_over_or_not_there_is_refused_and_says_why(self):
        through = r"^tonestep: Midi Through 14:0 is skipped: it only passes messages on; see 'tonestep --list'\n$"
        for text, error in [
                ("through", through),
                ("14:0", through),
                ("Midi Through:0", through),
                ("System", r"^tonestep: System 0:0 is skipped: it is the sequencer's own; see 'tonestep --list'\n$"),
                ("150:0", r"^tonestep: there is no ALSA sequencer port 150:0; 'tonestep --list' shows those there "
                          r"are\n$"),
                ("9", r"^tonestep: there is no MIDI output device 9; 'tonestep --list' shows the 5 there are\n$")]:
            with self.subTest(device=text):
                finished = run_piped(b"aq", ENV, arguments=["-d", text])
                self.assertEqual((finished.returncode, finished.stdout), (2, b""))
                self.assertRegex(finished.stderr.decode(), error)
                self.assertEqual(len(finished.stderr.splitlines()), 1)


class ExactBytes(WithVirtualPorts):
    """What reaches a virtual MIDI cable, read as raw bytes at its other end, for each option; no
    System Exclusive without -m."""

    def test_the_bytes_of_each_option_and_the_reset(self):
        for arguments, expected in [
                ([], turns([0, 1])),
                (["-c", "10"], turns([0, 1], channel=9)),
                (["-b", "8:1"], turns([0, 1], bank=(8, 1))),
                (["-b", "121"], turns([0, 1], bank=(121,))),
                (["-n", "C4"], turns([0, 1], note=60)),
                (["-v", "1"], turns([0, 1], velocity=1)),
                (["-f", "127"], turns([127, 0])),
                (["-d", "0", "-c", "16", "-b", "0:5", "-n", "127", "-v", "127", "-f", "64"],
                 turns([64, 65], channel=15, note=127, velocity=127, bank=(0, 5))),
                # each mode's System Exclusive, whole, before the first Program Change
                (["-m", "gm"], [bytes.fromhex("f0 7e 7f 09 01 f7")] + turns([0, 1])),
                (["-m", "gm2"], [bytes.fromhex("f0 7e 7f 09 03 f7")] + turns([0, 1])),
                (["-m", "gs"], [bytes.fromhex("f0 41 10 42 12 40 00 7f 00 41 f7")] + turns([0, 1])),
                (["-m", "xg", "-c", "10"], [bytes.fromhex("f0 43 10 4c 00 00 7e 00 f7")] + turns([0, 1], channel=9))]:
            with self.subTest(arguments=arguments):
                cable = RawMidiReader(card_number("VirMIDI"), 0)
                try:
                    finished = run_piped(b"abcdq", ENV, arguments=arguments)
                    self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                    self.assertEqual(cable.wait_for(len(expected) + len(RESET)), expected + RESET)
                finally:
                    cable.stop()


class MarkedDevice(WithVirtualPorts):
    """A tone marked on a port chosen by its number, played again by the mark's line, run as a
    command, once the list has changed: the line names the port by its client's and its own
    name, or by its address where another port's name holds that name too."""

    def mark(self, number):
        """The mark's options, of a tone marked on device `number`."""
        finished = run_piped(b" mq", ENV, arguments=["-k", "-d", number])
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        marked = finished.stdout.decode().splitlines()[-1]
        self.assertTrue(marked.startswith("marked: "), finished.stdout)
        return marked[len("marked: "):].partition("\t")[0]

    def play_again(self, options):
        again = subprocess.run(["sh", "-c", f'exec "$0" -k {options}', BINARY], input=b" q", capture_output=True,
                               env=ENV, timeout=TIMEOUT)
        self.assertEqual((again.returncode, again.stderr), (0, b""))

    def test_a_marks_port_is_the_same_once_another_has_come_before_it(self):
        expected = turns([0])[:2] + [bytes([0x90, 0x45, 0])] + RESET
        cable = RawMidiReader(card_number("VirMIDI"), 1)
        self.addCleanup(cable.stop)
        options = self.mark("1")
        self.assertEqual(options, "-f 0 -d 'Virtual Raw MIDI 0-1:VirMIDI 0-1'")
        self.assertEqual(cable.wait_for(len(expected)), expected)
        # A synthesizer comes first in the list: device 1 is now the first cable.
        newcomer = Recorder("newcomer")
        self.addCleanup(newcomer.stop)
        _, lines, _ = listing()
        self.assertRegex(lines[1], f"^1: {virmidi_line(0)}$")
        self.play_again(options)
        self.assertEqual(cable.wait_for(2 * len(expected)), 2 * expected)
        self.assertEqual(newcomer.messages(), [])

    def test_of_two_ports_named_alike_the_second_is_told_by_its_address(self):
        expected = turns([0])[:2] + [bytes([0x90, 0x45, 0])] + RESET
        first, second = Recorder("twin"), Recorder("twin")
        self.addCleanup(first.stop)
        self.addCleanup(second.stop)
        _, lines, _ = listing()
        self.assertEqual([line.split(" [")[0] for line in lines[:2]],
                         [f"0: twin:synth input {first.address}", f"1: twin:synth input {second.address}"])
        self.assertEqual(self.mark("0"), "-f 0 -d 'twin:synth input'")
        options = self.mark("1")
        self.assertEqual(options, f"-f 0 -d {second.address}")
        self.play_again(options)
        wait_until(lambda: len(second.messages()) >= 2 * len(expected), "the second twin's messages")
        self.assertEqual((first.messages(), second.messages()), (expected, 2 * expected))


class ModeToAProgram(SequencerTest):
    def test_a_program_that_reads_its_own_events_gets_the_mode_whole_before_the_first_tone(self):
        # Unlike a driver's port, a program's client holds what it is sent in a pool of its own,
        # which a System Exclusive event fills more of than a short message.
        recorder = Recorder()
        self.addCleanup(recorder.stop)
        finished = run_piped(b"abq", ENV, arguments=["-d", recorder.address, "-m", "gs"])
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        expected = [bytes.fromhex("f0 41 10 42 12 40 00 7f 00 41 f7")] + turns([0]) + RESET
        self.assertEqual(recorder.wait_for(len(expected)), expected)
        self.assertFalse(recorder.overrun())


class InstrumentGone(SequencerTest):
    """An instrument that goes away, while a note sounds or while tonestep waits: one line says so
    the first time, the run goes on silently, q ends it with status 0 and the terminal as it was."""

    # The keys that bring tonestep to each moment, and those that then play two more turns.
    MOMENTS = {"waiting": ([b"a", b"b"], [b"c", b"d", b"e", b"f"]),
               "sounding": ([b"a"], [b"b", b"c", b"d", b"e", b"f"])}

    @classmethod
    def tearDownClass(cls):
        unload_module("snd-virmidi")

    def virmidi_device(self):
        """The platform device of the virtual cables, as a USB interface would be one."""
        found = glob.glob("/sys/bus/platform/drivers/snd_virmidi/snd_virmidi.*")
        self.assertTrue(found, "no virtual MIDI device is bound")
        return os.path.basename(found[0])

    def unbind_virmidi(self):
        device = self.virmidi_device()
        with open("/sys/bus/platform/drivers/snd_virmidi/unbind", "w") as f:
            f.write(device)
        self.addCleanup(self.bind_virmidi, device)

    def bind_virmidi(self, device):
        with open("/sys/bus/platform/drivers/snd_virmidi/bind", "w") as f:
            f.write(device)
        wait_for_client("Virtual Raw MIDI 0-3")

    def virmidi_cable(self):
        return "16:0", self.unbind_virmidi

    def killed_recorder(self):
        recorder = Recorder()
        self.addCleanup(recorder.stop)
        return recorder.address, lambda: recorder.signal(signal.SIGKILL)

    def disconnected_recorder(self):
        recorder = Recorder()
        self.addCleanup(recorder.stop)
        return recorder.address, lambda: self.assertEqual(
            run_tool("aconnect", "-d", "tonestep:0", recorder.address).returncode, 0)

    def test_each_kind_of_loss_is_told_once_and_the_run_goes_on(self):
        start_virmidi()
        gone = r"^tonestep: the instrument .+ \d+:\d+ has gone \(unplugged, or its program ended\); run tonestep " \
               r"again\n$"
        removed = r"^tonestep: the connection to .+ \d+:\d+ was removed \(aconnect -d\?\); run tonestep again\n$"
        losses = [
            # what happens, to which instrument and how, the line that tells
            ("driver unbound", self.virmidi_cable, gone),
            ("client killed", self.killed_recorder, gone),
            ("subscription removed", self.disconnected_recorder, removed),
        ]
        for loss, instrument, told in losses:
            for moment, (keys, keys_after) in self.MOMENTS.items():
                with self.subTest(loss=loss, moment=moment):
                    try:
                        address, cause = instrument()
                        terminal = Terminal(ENV, arguments=["-d", address])
                        self.addCleanup(terminal.close)
                        for key in keys:
                            terminal.press(key)
                        wait_until(lambda: address in tonestep_connections(), "tonestep to connect")
                        wait_until(terminal.waits_for_a_key, "tonestep to wait for a key")
                        cause()
                        self.assertRegex(read_line(terminal.process.stderr).decode(), told)
                        for key in keys_after:
                            terminal.press(key)
                        terminal.press(b"q")
                        self.assertEqual(terminal.wait_for_exit(), 0)
                        self.assertEqual(read_to_end(terminal.process.stderr), b"")
                        self.assertEqual(terminal.settings(), terminal.settings_before)
                        self.assertEqual(re.findall(rb"tone no \d+", terminal.output),
                                         [b"tone no 0", b"tone no 1", b"tone no 2"])
                    finally:
                        self.doCleanups()


class StalledInstrument(SequencerTest):
    """An instrument that stops reading (SIGSTOP) while keys come from a pipe: once it reads again
    every message reaches it in order and nothing is said; quit while it is stalled, one line says
    how many did not reach it, and those that did are all there, in order."""

    def test_nothing_is_lost_silently(self):
        for pairs in (100, 1000):
            for ending in ("reads again", "quit while stalled"):
                with self.subTest(pairs=pairs, ending=ending):
                    try:
                        self.stall(pairs, ending)
                    finally:
                        self.doCleanups()

    def stall(self, pairs, ending):
        recorder = Recorder()
        self.addCleanup(recorder.stop)
        tonestep = PipedTonestep(self, [BINARY, "-d", recorder.address], ENV)
        wait_until(lambda: recorder.address in tonestep_connections(), "tonestep to connect")
        recorder.signal(signal.SIGSTOP)
        tonestep.press(b"ab" * pairs)
        for number in range(pairs):
            self.assertEqual(tonestep.read_line(), f"tone no {number % 128} \n".encode())
        expected = turns([number % 128 for number in range(pairs)]) + RESET
        if ending == "reads again":
            recorder.signal(signal.SIGCONT)
            self.assertEqual(recorder.wait_for(3 * pairs, timeout=120), expected[:3 * pairs])
            tonestep.press(b"q")
            self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
            self.assertEqual(recorder.wait_for(len(expected)), expected)
            self.assertEqual(tonestep.read_errors(), b"")
        else:
            tonestep.press(b"q")
            self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
            errors = tonestep.read_errors().decode()
            told = re.fullmatch(r"tonestep: .+ \d+:\d+ stopped taking messages: the last (\d+) were lost, and a note "
                                r"may stick \(is it hanging\?\)\n", errors)
            self.assertIsNotNone(told, errors)
            undelivered = int(told.group(1))
            recorder.signal(signal.SIGCONT)
            received = recorder.wait_for(len(expected) - undelivered, timeout=60)
            self.assertEqual(received, expected[:len(expected) - undelivered])
        self.assertFalse(recorder.overrun())


class BuiltinSynthOnAlsaAudio(SequencerTest):
    """With no MIDI port, no JACK and no PulseAudio, the built-in synthesizer plays through ALSA's
    default device: here a looped-back sound card, whose other side is recorded."""

    RATE = 48000

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        unload_module("snd-virmidi")
        load_module("snd-aloop")

    @classmethod
    def tearDownClass(cls):
        unload_module("snd-aloop")

    def test_the_first_tone_is_heard_at_440_hz(self):
        card = card_number("Loopback")
        self.assertEqual(card, 0, "the looped-back card must be the default one")
        status, lines, errors = listing()
        self.assertEqual((status, errors), (0, ""))
        self.assertRegex("\n".join(lines), r"^0: built-in synthesizer \[SoundFont \S+, plays through ALSA\] \(default\)$")
        tonestep = PipedTonestep(self, [BINARY], ENV)
        # The side recorded from takes the timing that the side played to has set, and the format
        # it is asked for.
        wait_until(lambda: "RUNNING" in self.read(f"/proc/asound/card{card}/pcm0p/sub0/status"),
                   "tonestep to play to the looped-back card")
        # arecord makes the file itself, removing any that is there first.
        directory = tempfile.TemporaryDirectory(prefix="loopback-")
        self.addCleanup(directory.cleanup)
        recording = os.path.join(directory.name, "recording.f32")
        capture_errors = tempfile.TemporaryFile()
        self.addCleanup(capture_errors.close)
        capture = subprocess.Popen(["arecord", "-q", "-D", f"plughw:{card},1,0", "-f", "FLOAT_LE", "-c", "2", "-r",
                                    str(self.RATE), "-t", "raw", recording], stdin=subprocess.DEVNULL,
                                   stderr=capture_errors, start_new_session=True)
        self.addCleanup(end_process, capture)

        def recording_started():
            if capture.poll() is not None:
                capture_errors.seek(0)
                raise AssertionError(f"arecord ended: {capture_errors.read().decode(errors='replace')}")
            return self.frames(recording) > 0
        wait_until(recording_started, "the recording to start")
        tonestep.press(b"a")
        self.assertEqual(tonestep.read_line(), b"tone no 0 \n")
        onset = wait_until(lambda: self.onset(recording), "the tone in the recording", timeout=60)
        wait_until(lambda: self.frames(recording) > onset + self.RATE, "a second of the tone", timeout=60)
        tonestep.press(b"bq")
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
        self.assertEqual(tonestep.read_errors(), b"")
        measured = subprocess.run([ANALYSER, recording, str(self.RATE), str(onset + self.RATE // 10),
                                   str(onset + self.RATE * 6 // 10)], capture_output=True, text=True, check=True,
                                  timeout=TIMEOUT).stdout.split()
        peak, fundamental = float(measured[0]), float(measured[1])
        print(f"\nthe first tone through ALSA: {fundamental:.1f} Hz, peak {peak:.1f} dBFS", file=sys.stderr)
        self.assertGreater(peak, -40)
        self.assertAlmostEqual(fundamental, 440, delta=440 * 0.02)

    @staticmethod
    def frames(path):
        try:
            return os.path.getsize(path) // 8
        except FileNotFoundError:
            return 0

    @staticmethod
    def read(path):
        try:
            with open(path) as f:
                return f.read()
        except OSError:
            return ""

    @staticmethod
    def onset(path):
        """The first frame that sounds, or None."""
        with open(path, "rb") as f:
            data = f.read()
        samples = array.array("f")
        samples.frombytes(data[:len(data) - len(data) % 8])
        for index, sample in enumerate(samples):
            if abs(sample) > 0.01:
                return index // 2 or 1
        return None


if __name__ == "__main__":
    unittest.main()
