"""Stepping on its own (-t SECONDS) on the real binary playing to a real JACK server, with and
without the browsing keys: when each tone's messages reach the device, taken from the recorder,
which notes the monotonic clock in the server's cycle each message arrives in.

Times are judged with room to spare: this machine can stop for up to a tenth of a second, and a
message sent just before such a stop arrives that much later. A bound that only a late program
could break is kept exact: a message never arrives before it was sent, so a tone due one
interval after a key written at time w arrives at w + interval or later."""

import sys
import time
import unittest

from harness import (BINARY, PROMPT, RESET, RIGHT, TIMEOUT, JackServer, MidiMonitor, PipedTonestep, read_to_end,
                     wait_until)

BROWSE_PROMPT = b"push Space or Right for the next tone, ? for the keys, q to quit\n"
NOTE = 0x45
# What a stop of the machine and a server cycle may add to the time a message is seen to arrive.
LATE = 0.15
TONES = 10


def is_program_change(message):
    return message[0] == 0xC0


def is_note_off(message):
    return message == bytes([0x90, NOTE, 0])


class SteppingOnItsOwn(unittest.TestCase):
    def setUp(self):
        self.server = JackServer("step-interval")
        self.addCleanup(self.server.stop)
        self.monitor = MidiMonitor(self.server)
        self.addCleanup(self.monitor.stop)

    def start(self, arguments):
        """tonestep, once it has written its prompt; and the time before it was started."""
        started = time.monotonic()
        tonestep = PipedTonestep(self, [BINARY, *arguments], self.server.env,
                                 prompt=BROWSE_PROMPT if "-k" in arguments else PROMPT)
        return tonestep, started

    def program_changes(self):
        return [(when, message) for when, message in self.monitor.timed_messages() if is_program_change(message)]

    def wait_for_tones(self, count):
        """The arrival times of the first count Program Changes, once they have come."""
        wait_until(lambda: len(self.program_changes()) >= count, f"{count} tones")
        return [when for when, _ in self.program_changes()[:count]]

    def quit(self, tonestep, keys, already=0):
        """Ends the run with the keys; the messages that arrived after the first already, once
        the run's reset is among them."""
        tonestep.press(keys)
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
        self.assertEqual(read_to_end(tonestep.process.stderr), b"")
        wait_until(lambda: self.monitor.messages()[already:][-len(RESET):] == RESET, "the reset")
        return self.monitor.timed_messages()[already:]

    def assert_steps_of(self, interval, started, prompted, program_changes):
        """The first tone one interval after the prompt; each next one interval after the one
        before, and the run's tones as a whole in step with the interval."""
        self.assertGreaterEqual(program_changes[0] - started, interval, "the first tone waits for the interval")
        self.assertLess(program_changes[0] - prompted, 3 * interval)
        gaps = [later - earlier for earlier, later in zip(program_changes, program_changes[1:])]
        for gap in gaps:
            self.assertGreater(gap, interval - LATE, gaps)
            self.assertLess(gap, 3 * interval, gaps)
        # What each step adds to the interval (the moment the program is woken late) is small,
        # and no stop of the machine shortens the whole run by more than one late arrival.
        self.assertGreater(sum(gaps), len(gaps) * interval - LATE, gaps)
        self.assertLess(sum(gaps), len(gaps) * interval * 1.25, gaps)

    def test_without_keys_each_tone_is_released_half_way_to_the_next(self):
        interval = 0.5
        tonestep, started = self.start(["-t", str(interval)])
        prompted = time.monotonic()
        self.wait_for_tones(TONES)
        # The first q releases the tone sounding, if one is; the next quits.
        recorded = self.quit(tonestep, b"qq")
        messages = [message for _, message in recorded]
        tones = sum(is_program_change(message) for message in messages)
        self.assertGreaterEqual(tones, TONES)
        self.assertEqual(messages, [m for program in range(tones) for m in
                                    (bytes([0xC0, program]), bytes([0x90, NOTE, 100]), bytes([0x90, NOTE, 0]))] + RESET)
        self.assertEqual(read_to_end(tonestep.process.stdout),
                         b"".join(b"tone no %d \n" % program for program in range(tones)))

        program_changes = [when for when, message in recorded if is_program_change(message)]
        note_offs = [when for when, message in recorded if is_note_off(message)]
        self.assert_steps_of(interval, started, prompted, program_changes)
        for tone, (sent, next_sent) in enumerate(zip(program_changes, program_changes[1:])):
            with self.subTest(tone=tone):
                self.assertLess(note_offs[tone], next_sent)
                self.assertGreater(note_offs[tone] - sent, interval / 2 - LATE)
                self.assertLess(note_offs[tone] - sent, interval / 2 + LATE)

    def test_browsing_each_interval_gives_the_next_tone_and_holds_the_last_until_then(self):
        interval = 0.5
        tonestep, started = self.start(["-k", "-t", str(interval)])
        prompted = time.monotonic()
        self.wait_for_tones(TONES)
        recorded = self.quit(tonestep, b"q")
        messages = [message for _, message in recorded]
        tones = sum(is_program_change(message) for message in messages)
        self.assertGreaterEqual(tones, TONES)
        expected = [bytes([0xC0, 0]), bytes([0x90, NOTE, 100])]
        for program in range(1, tones):
            expected += [bytes([0x90, NOTE, 0]), bytes([0xC0, program]), bytes([0x90, NOTE, 100])]
        self.assertEqual(messages, expected + [bytes([0x90, NOTE, 0])] + RESET)
        self.assertEqual(read_to_end(tonestep.process.stdout),
                         b"".join(b"tone no %d \n" % program for program in range(tones)))
        self.assert_steps_of(interval, started, prompted,
                             [when for when, message in recorded if is_program_change(message)])

    # With a longer interval, a key written a fraction of it after a tone surely comes before the
    # half-way release, however late the test is woken.
    KEY_INTERVAL = 1.0

    def test_without_keys_a_key_that_releases_the_tone_early_starts_the_interval_again(self):
        interval = self.KEY_INTERVAL
        tonestep, _ = self.start(["-t", str(interval)])
        self.assertEqual(tonestep.read_line(), b"tone no 0 \n")
        [first] = self.wait_for_tones(1)
        time.sleep(interval / 4)
        key_written = time.monotonic()
        tonestep.press(b"a")
        [_, second] = self.wait_for_tones(2)
        recorded = self.quit(tonestep, b"qq")
        [release] = [when for when, message in recorded if is_note_off(message) and when < second]
        self.assertLess(release - first, interval / 2, "the key came before the half-way release")
        self.assertLess(release - key_written, LATE, "the key releases the tone at once")
        self.assertGreaterEqual(second, key_written + interval, "the next tone waits one interval from the key")
        self.assertLess(second, key_written + interval + 2 * LATE)

    def test_without_keys_a_key_while_nothing_sounds_starts_the_next_tone_at_once_and_the_interval_again(self):
        interval = self.KEY_INTERVAL
        tonestep, _ = self.start(["-t", str(interval)])
        self.assertEqual(tonestep.read_line(), b"tone no 0 \n")
        [first] = self.wait_for_tones(1)
        wait_until(lambda: any(is_note_off(message) for _, message in self.monitor.timed_messages()),
                   "the half-way release")
        key_written = time.monotonic()
        tonestep.press(b"a")
        self.assertEqual(tonestep.read_line(), b"tone no 1 \n")
        [_, by_key, after_key] = self.wait_for_tones(3)
        recorded = self.quit(tonestep, b"qq")
        self.assertLess(key_written - first, interval - LATE, "the key came well before the next step")
        self.assertGreaterEqual(by_key, key_written)
        self.assertLess(by_key - key_written, LATE, "the key starts the next tone at once")
        self.assertGreaterEqual(after_key, key_written + interval, "the tone after waits one interval from the key")
        self.assertLess(after_key, key_written + interval + 2 * LATE)
        # The tone the key started is released half-way too.
        [release] = [when for when, message in recorded if is_note_off(message) and by_key < when < after_key]
        self.assertGreater(release - by_key, interval / 2 - LATE)

    def test_browsing_any_key_starts_the_interval_again(self):
        interval = self.KEY_INTERVAL
        cases = [
            # key, whether it selects a tone
            (RIGHT, True),
            (b" ", True),
            (b"x", False),  # ignored, yet it restarts the interval
            (b"m", False),  # marks the tone
        ]
        for key, selects in cases:
            with self.subTest(key=key):
                already_sent = len(self.monitor.messages())
                already = len(self.program_changes())
                tonestep, _ = self.start(["-k", "-t", str(interval)])
                try:
                    self.assertEqual(tonestep.read_line(), b"tone no 0 \n")
                    [first] = self.wait_for_tones(already + 1)[already:]
                    time.sleep(interval / 2)
                    key_written = time.monotonic()
                    tonestep.press(key)
                    self.assertLess(key_written - first, interval - LATE, "the key came well before the next step")
                    if selects:
                        self.assertEqual(tonestep.read_line(), b"tone no 1 \n")
                        [_, by_key, after_key] = self.wait_for_tones(already + 3)[already:]
                        self.assertLess(by_key - key_written, LATE, "the key selects its tone at once")
                    else:
                        [_, after_key] = self.wait_for_tones(already + 2)[already:]
                    self.assertGreaterEqual(after_key, key_written + interval,
                                            "the next tone waits one interval from the key")
                    self.assertLess(after_key, key_written + interval + 2 * LATE)
                    self.quit(tonestep, b"q", already_sent)
                finally:
                    tonestep.close()


class AHundredSteps(unittest.TestCase):
    """A hundred steps of -t take a hundred intervals: the n-th tone is due at the start plus n
    intervals, never sooner and never a little later each time, which would add up (2 to 3 ms
    a step, when each next step was reckoned from the moment the one before had been sent).
    The runs without and with -k play side by side, each to a recorder of its own, at 256 and
    1,024 frames a period.

    Never sooner is exact: a message never arrives before it was sent, and the run starts
    after it was launched. How the steps keep to the interval is judged where a stop of the
    machine (up to a tenth of a second) cannot blur it: by the step the arrivals keep, fitted
    over all hundred (least squares), to which a stop that puts one tone late adds a few
    hundredths of a millisecond, and a cycle's rounding of each arrival less; and over the
    whole run, the last tone against the first. Both by the clock: the dummy server's frame
    count, which loses the cycles a busy machine misses, was seen up to 0.15 % off."""

    INTERVAL = 0.2
    STEPS = 100
    # How far the fitted step may be from the interval: a fraction of the 1.3 to 2.7 ms a step
    # that a schedule reckoned from each tone's sending added.
    STEADY = 0.0005

    RUNS = [
        # label, recorder, options, keys that end the run
        ("without keys", "plain-steps", ["-t", str(INTERVAL)], b"qq"),
        ("with -k", "browse-steps", ["-k", "-t", str(INTERVAL)], b"q"),
    ]

    def test_a_hundred_steps_take_a_hundred_intervals_at_each_period(self):
        for period in (256, 1024):
            with self.subTest(period=period):
                server = JackServer(f"hundred-steps-{period}", period=period)
                self.addCleanup(server.stop)
                runs = []
                for label, recorder, options, keys in self.RUNS:
                    monitor = MidiMonitor(server, recorder)
                    self.addCleanup(monitor.stop)
                    launched = time.monotonic()
                    tonestep = PipedTonestep(self, [BINARY, "-d", recorder, *options], server.env,
                                             prompt=BROWSE_PROMPT if "-k" in options else PROMPT)
                    runs.append((label, monitor, launched, tonestep, keys))
                for label, monitor, launched, tonestep, keys in runs:
                    with self.subTest(run=label):
                        self.assert_a_hundred_steps(monitor, launched, tonestep, keys)

    def assert_a_hundred_steps(self, monitor, launched, tonestep, keys):
        def program_changes():
            return [(when, message) for when, message in monitor.timed_messages() if is_program_change(message)]

        wait_until(lambda: len(program_changes()) > self.STEPS, f"{self.STEPS + 1} tones",
                   timeout=self.STEPS * self.INTERVAL + TIMEOUT)
        tonestep.press(keys)
        self.assertEqual(tonestep.process.wait(timeout=TIMEOUT), 0)
        self.assertEqual(tonestep.read_errors(), b"")
        arrived = [when for when, _ in program_changes()[:self.STEPS + 1]]

        for step, when in enumerate(arrived):
            self.assertGreaterEqual(when, launched + (step + 1) * self.INTERVAL, f"tone {step} came too soon")
        steps = range(len(arrived))
        mean_step, mean_arrival = sum(steps) / len(arrived), sum(arrived) / len(arrived)
        fitted = (sum((step - mean_step) * (when - mean_arrival) for step, when in zip(steps, arrived)) /
                  sum((step - mean_step) ** 2 for step in steps))
        gaps = [round((later - earlier) * 1000, 1) for earlier, later in zip(arrived, arrived[1:])]
        self.assertAlmostEqual(fitted, self.INTERVAL, delta=self.STEADY,
                               msg=f"a step of {fitted * 1000:.2f} ms; gaps {gaps}")
        whole = arrived[-1] - arrived[0]
        self.assertAlmostEqual(whole, self.STEPS * self.INTERVAL, delta=LATE,
                               msg=f"{self.STEPS} steps took {whole:.3f} s")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
