"""Hostile instrument documents, indexes and tones caches through the real binary, each made by the
test at the size that once broke tonestep: a list of patches that 200,000 banks use, a maker of
8 MB over a million models, an index of an 8 MB path over a million models, a Cakewalk file that
turns into a named pipe and back while it is opened, a cache that says more than its document, a
document rewritten with its time put back, one read in part. Each run is bounded in time, its
most memory measured (the figures are printed); each ends with status 0, 1 or 2, never by a
signal, and says in one line what it refused or left out.

Each runs with a home, a data and a cache folder of its own."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import BINARY, RESET, TIMEOUT, JackServer, MidiMonitor

# How long one run may take before it counts as hung, under AddressSanitizer too: what these
# documents cost follows their size, and reading 16 MB of XML takes a second or two.
RUN_TIMEOUT = 60.0
# Far above what a run of these costs (tens of megabytes, a few hundred under AddressSanitizer,
# whose shadow and quarantine add to it), far below what they cost without bounds (gigabytes).
MOST_MEMORY_KB = 1024 * 1024

LISTED_PATCHES = 10000
BANKS_USING_THE_LIST = 200000
LARGEST_DOCUMENT = 16 * 1024 * 1024


class Finished:
    def __init__(self, arguments, returncode, stdout, stderr, seconds, max_rss_kb):
        self.arguments = arguments
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.seconds = seconds
        self.max_rss_kb = max_rss_kb


FIGURES = []


# Runs the command after it and writes its status and most memory into the file before it. A process
# counts the memory of the one it was forked from, until its exec: tonestep is forked from this
# small one, not from the test, which holds the documents it wrote.
MEASURER = """
import os, resource, sys
child = os.fork()
if child == 0:
    os.execv(sys.argv[2], sys.argv[2:])
status = os.waitpid(child, 0)[1]
with open(sys.argv[1], "w") as result:
    result.write(f"{os.waitstatus_to_exitcode(status)} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
"""


def run_measured(arguments, env, keys=b"", what=""):
    """tonestep run to its end, no longer than RUN_TIMEOUT, with its time and most memory. A run
    still going at the deadline is killed, and fails the test."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as result:
        start = time.monotonic()
        process = subprocess.Popen([sys.executable, "-c", MEASURER, result.name, BINARY, *arguments],
                                   stdin=subprocess.PIPE, stdout=out, stderr=err, env=env, start_new_session=True)
        try:
            if keys:
                process.stdin.write(keys)
            process.stdin.close()
        except BrokenPipeError:
            pass
        try:
            process.wait(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=TIMEOUT)
            raise AssertionError(f"tonestep {' '.join(arguments)[:200]} still running after {RUN_TIMEOUT} s")
        seconds = time.monotonic() - start
        returncode, max_rss_kb = (int(field) for field in result.read().split())
        out.seek(0)
        err.seek(0)
        finished = Finished(arguments, returncode, out.read(), err.read(), seconds, max_rss_kb)
    if what:
        FIGURES.append(f"{what}: status {returncode}, {seconds:.2f} s, {max_rss_kb / 1024:.0f} MB")
    return finished


def midnam(maker, models, body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<MIDINameDocument>\n<MasterDeviceNames>\n'
            f"<Manufacturer>{maker}</Manufacturer>\n" + "".join(f"<Model>{model}</Model>\n" for model in models) +
            body + "</MasterDeviceNames>\n</MIDINameDocument>\n")


def one_set(banks):
    """A device's body: one name set on every channel, of these banks."""
    return ('<CustomDeviceMode Name="Default"><ChannelNameSetAssignments>'
            + "".join(f'<ChannelNameSetAssign Channel="{channel}" NameSet="Tones"/>' for channel in range(1, 17)) +
            '</ChannelNameSetAssignments></CustomDeviceMode>\n<ChannelNameSet Name="Tones">\n' + banks +
            "</ChannelNameSet>\n")


def patches(tones):
    return "".join(f'<Patch Number="{program + 1}" Name="{name}" ProgramChange="{program}"/>\n'
                   for name, program in tones)


def simple_document(models, tones=(("Alpha Piano", 5),), maker="Testmaker"):
    return midnam(maker, models, one_set(f'<PatchBank Name="Preset"><PatchNameList>\n{patches(tones)}'
                                         "</PatchNameList></PatchBank>\n"))


def shared_list_document():
    """One list of 10,000 patches that 200,000 banks use: two billion tones, unbounded."""
    banks = "".join(f'<PatchBank Name="B{bank}"><UsesPatchNameList Name="L"/></PatchBank>\n'
                    for bank in range(BANKS_USING_THE_LIST))
    listed = "".join(f'<Patch Number="{n}" Name="P{n}" ProgramChange="{n % 128}"/>\n' for n in range(LISTED_PATCHES))
    return midnam("Testmaker", ["Amplifier"], one_set(banks) + f'<PatchNameList Name="L">\n{listed}</PatchNameList>\n')


def maker_over_models_document(maker_length, model):
    """A maker's name of maker_length bytes over as many models as fill a document to the most
    that is read: each entry copied the maker."""
    head = ('<?xml version="1.0"?>\n<MIDINameDocument><MasterDeviceNames><Manufacturer>'
            + "M" * maker_length + "</Manufacturer>")
    tail = "</MasterDeviceNames></MIDINameDocument>\n"
    room = LARGEST_DOCUMENT - len(head) - len(tail)
    models = []
    while room >= len(model(len(models))):
        models.append(model(len(models)))
        room -= len(models[-1])
    return head + "".join(models) + tail, len(models)


def fnv1a(data, hash_value=0xcbf29ce484222325):
    for byte in data:
        hash_value = ((hash_value ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return hash_value


def tone_cache_file(cache_home, path, model=""):
    """Where tonestep keeps the tones it read of this document and model."""
    hash_value = fnv1a(model.encode(), fnv1a(path.encode() + b"\0"))
    return os.path.join(cache_home, "tonestep", f"tones-{hash_value:016x}")


class InstrumentBounds(unittest.TestCase):
    @classmethod
    def tearDownClass(cls):
        print("\n".join(["", "figures (time, most memory):"] + FIGURES), file=sys.stderr)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="instrument-bounds-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.data_home = os.path.join(self.home, "data")
        self.cache_home = os.path.join(self.home, "cache")
        self.folder = os.path.join(self.data_home, "tonestep", "instruments")
        os.makedirs(self.folder)
        self.env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=self.data_home, XDG_CACHE_HOME=self.cache_home,
                        JACK_NO_START_SERVER="1", JACK_DEFAULT_SERVER=f"tonestep-absent-{os.getpid()}")

    def write(self, name, text, folder=None):
        path = os.path.join(folder or self.folder, name)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        return path

    def assert_ended(self, finished, statuses=(0,)):
        """Ended by itself, with one of these statuses, within the memory its input allows."""
        self.assertGreaterEqual(finished.returncode, 0, f"ended by signal {-finished.returncode}: "
                                                        f"{finished.stderr[-500:]!r}")
        self.assertIn(finished.returncode, statuses, finished.stderr[-500:])
        self.assertLess(finished.max_rss_kb, MOST_MEMORY_KB, finished.arguments)

    def assert_one_line(self, finished, *parts):
        """Standard error is one line, holding each of these parts."""
        error = finished.stderr.decode(errors="replace")
        self.assertEqual(error.count("\n"), 1, error[:2000])
        self.assertTrue(error.endswith("\n") and error.startswith("tonestep: "), error[:2000])
        for part in parts:
            self.assertIn(part, error)
        return error

    def test_a_list_that_200000_banks_use_costs_the_banks_past_the_bound_and_one_line(self):
        path = self.write("amplifier.midnam", shared_list_document())
        size_mb = os.path.getsize(path) / 1024 / 1024
        # 6 banks of 10,000 fit in 65,536 tones: the other 199,994 are left out.
        expected = (f"tonestep: {path}: read in part: 199994 banks left out; the first: PatchBank 'B6': its 10000 "
                    "patches would make more than 65536 tones, the most an instrument is read with\n")
        finished = run_measured(["-i", path, "-l"], self.env, what=f"a list used by 200,000 banks ({size_mb:.1f} MB)")
        self.assert_ended(finished)
        self.assertEqual(finished.stderr.decode(), expected)
        # Kept in the cache, which is read back as it is, the warning with it.
        cache = tone_cache_file(self.cache_home, path)
        made = os.stat(cache).st_ino
        again = run_measured(["-i", path, "-l"], self.env, what="the same, its tones from the cache")
        self.assert_ended(again)
        self.assertEqual(again.stderr.decode(), expected)
        self.assertEqual(os.stat(cache).st_ino, made, "the cache was made again")

    def test_a_long_maker_over_a_million_models_in_the_data_folder_costs_that_document_and_one_line(self):
        self.write("alpha.midnam", simple_document(["Alpha-100"]))
        long_maker, long_count = maker_over_models_document(8 * 1024 * 1024, lambda n: "<Model/>")
        # A maker within the bound, over as many models as fit: the models past 1,024 are left out.
        short_maker, short_count = maker_over_models_document(255, lambda n: f"<Model>{n}</Model>")
        cases = [
            ("a maker of 8 MB over a million models", long_maker,
             f"1 device left out; the first: a Manufacturer '{'M' * 60}...' of {8 * 1024 * 1024} bytes is longer "
             "than 255"),
            ("a maker of 255 bytes over 900,000 models", short_maker,
             f"{short_count - 1024} models left out; the first: more than 1024 models, the most a document is read "
             "with"),
        ]
        self.assertGreater(long_count, 1000000)
        for what, text, left_out in cases:
            with self.subTest(what):
                shutil.rmtree(self.cache_home, ignore_errors=True)
                path = self.write("makers.midnam", text)
                listed = run_measured(["--instruments"], self.env, what=f"--instruments, {what}")
                self.assert_ended(listed)
                self.assert_one_line(listed, f"tonestep: {path}: {left_out}")
                self.assertIn(f"Testmaker\tAlpha-100\t{self.folder}/alpha.midnam\n", listed.stdout.decode())
                self.assertTrue(os.path.isfile(os.path.join(self.cache_home, "tonestep", "instruments.index")))
                # From the index it wrote: the same list, and nothing read again.
                again = run_measured(["-i", "alpha-100", "-l"], self.env, what=f"-i alpha-100 -l, {what}, its index")
                self.assert_ended(again)
                self.assertEqual(again.stderr, b"")

    def test_an_index_of_a_long_path_over_a_million_models_is_made_again(self):
        document = self.write("alpha.midnam", simple_document(["Alpha-100"]))
        path = "/" + "p" * 8000000
        models = "model\t\t\n" * 1000000
        index = os.path.join(self.cache_home, "tonestep", "instruments.index")
        os.makedirs(os.path.dirname(index))
        expected = f"Testmaker\tAlpha-100\t{document}\n"
        for layout, text in [
            # As the layout before this one was written, which the version before read.
            ("an index of the layout before", f"tonestep instrument index 1\ndocument\t{path}\t1\t2\tread\n" + models),
            ("an index of this layout", f"tonestep instrument index 2\ndocument\t{path}\t1\t2\t3\t4\t5\tread\n"
             + models),
        ]:
            with self.subTest(layout):
                with open(index, "w") as f:
                    f.write(text)
                finished = run_measured(["--instruments"], self.env, what=f"--instruments, {layout} of an 8 MB "
                                                                          "path over a million models")
                self.assert_ended(finished)
                self.assertEqual(finished.stderr, b"")  # a damaged cache only costs time
                self.assertIn(expected, finished.stdout.decode())
                with open(index) as f:
                    made_again = f.read()
                self.assertTrue(made_again.startswith("tonestep instrument index 2\n"))
                self.assertNotIn(path, made_again)

    def test_a_cakewalk_file_swapped_for_a_named_pipe_never_holds_a_run(self):
        target = os.path.join(self.home, "target.ins")
        regular = os.path.join(self.home, "regular.tmp")
        pipe = os.path.join(self.home, "pipe.tmp")
        text = (".Patch Names\r\n[Beta Bank]\r\n0=Beta Organ\r\n.Instrument Definitions\r\n[Beta One]\r\n"
                "Patch[*]=Beta Bank\r\n")
        with open(target, "w", newline="") as f:
            f.write(text)
        stop = threading.Event()

        def swap():
            while not stop.is_set():
                with open(regular, "w", newline="") as f:
                    f.write(text)
                os.rename(regular, target)
                os.mkfifo(pipe)
                os.rename(pipe, target)

        swapper = threading.Thread(target=swap)
        swapper.start()
        try:
            outcomes = {}
            for run in range(40):
                finished = run_measured(["-i", target, "-l"], self.env)
                self.assert_ended(finished, statuses=(0, 2))
                if finished.returncode == 2:
                    self.assert_one_line(finished, f"tonestep: {target}: ")
                else:
                    self.assertEqual(finished.stderr, b"")
                outcomes[finished.returncode] = outcomes.get(finished.returncode, 0) + 1
        finally:
            stop.set()
            swapper.join()
        FIGURES.append(f"-i target.ins -l, 40 runs, the file a named pipe now and then: statuses {outcomes}")

    def test_a_tones_cache_that_gives_a_tone_a_channel_is_thrown_away(self):
        path = self.write("alpha.midnam", simple_document(["Alpha-100"]))
        status = os.stat(path)
        cache = tone_cache_file(self.cache_home, path)
        os.makedirs(os.path.dirname(cache))
        # As tonestep writes it, but for the channel: 15, counted from 0, which no document names
        # (a Cakewalk file's drum kits are on 9, the percussion channel).
        with open(cache, "w") as f:
            f.write(f"tonestep tones 2\ndocument\t{path}\t\t{status.st_size}\t{status.st_mtime_ns}\t"
                    f"{status.st_ctime_ns}\t{status.st_ino}\t{status.st_dev}\n"
                    "instrument\tTestmaker\tAlpha-100\nwarning\t\nlist\ntone\t-1\t-1\t5\t15\tAlpha Piano\n"
                    "channels" + "\t0" * 16 + "\n")
        server = JackServer("instrument-bounds")
        self.addCleanup(server.stop)
        monitor = MidiMonitor(server)
        self.addCleanup(monitor.stop)
        env = dict(server.env, HOME=self.home, XDG_DATA_HOME=self.data_home, XDG_CACHE_HOME=self.cache_home)
        finished = run_measured(["-i", path, "-a", "-c", "1"], env, keys=b"a", what="-a walk, a cache of a channel")
        self.assert_ended(finished)
        self.assertEqual(finished.stderr, b"")
        messages = monitor.wait_for(2)
        self.assertIn(bytes([0xC0, 5]), messages)
        self.assertIn(bytes([0x90, 0x45, 0x64]), messages)
        # Nothing but the reset at the end on any other channel.
        self.assertEqual([m for m in messages if m[0] & 0x0F != 0 and m not in RESET], [])
        # Made again from the document.
        with open(cache) as f:
            self.assertIn("tone\t-1\t-1\t5\t-1\tAlpha Piano\n", f.read())

    def test_a_document_rewritten_with_its_time_put_back_is_read_again(self):
        path = self.write("alpha.midnam", simple_document(["Alpha-100"]))
        listed = run_measured(["--instruments"], self.env)
        self.assert_ended(listed)
        self.assertIn(f"Testmaker\tAlpha-100\t{path}\n", listed.stdout.decode())
        before = os.stat(path)
        self.write("alpha.midnam", simple_document(["Alpha-200"]))
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))  # as touch -d puts it back
        self.assertEqual((os.stat(path).st_size, os.stat(path).st_mtime_ns), (before.st_size, before.st_mtime_ns))
        listed = run_measured(["--instruments"], self.env)
        self.assert_ended(listed)
        self.assertIn(f"Testmaker\tAlpha-200\t{path}\n", listed.stdout.decode())
        self.assertNotIn("Alpha-100", listed.stdout.decode())
        found = run_measured(["-i", "alpha-200", "-l"], self.env)
        self.assert_ended(found)
        self.assertEqual(found.stderr, b"")

    def test_a_document_read_in_part_says_so_in_one_line_each_run(self):
        banks = ('<PatchBank Name="Good"><PatchNameList>\n'
                 '<Patch Number="1" Name="Before" ProgramChange="0"/>\n'
                 '<Patch Number="129" Name="Kit 128" ProgramChange="128"/>\n'
                 '<Patch Number="2" Name="After" ProgramChange="1"/>\n'
                 '</PatchNameList></PatchBank>\n'
                 '<PatchBank Name="Bad Bank"><MIDICommands><ControlChange Control="0" Value="1274"/></MIDICommands>'
                 '<PatchNameList><Patch Number="1" Name="Unselectable" ProgramChange="0"/></PatchNameList></PatchBank>\n')
        path = self.write("partly.midnam", midnam("Testmaker", ["Partly-1"], one_set(banks)))
        expected = (f"tonestep: {path}: read in part: 1 bank and 1 patch left out; the first: Patch 'Kit 128' in "
                    "PatchBank 'Good': a ProgramChange of 128 is not a MIDI data byte (0..127)\n")
        cache = tone_cache_file(self.cache_home, path)
        for run in ("read", "from the cache"):
            with self.subTest(run):
                finished = run_measured(["-i", path, "-l"], self.env, what=f"-i -l, a document read in part, {run}")
                self.assert_ended(finished)
                self.assertEqual(finished.stderr.decode(), expected)
                self.assertTrue(os.path.isfile(cache))


if __name__ == "__main__":
    unittest.main()
