"""The built-in synthesizer on the desktop's audio servers: plain PulseAudio, PipeWire's
PulseAudio service and PipeWire's JACK (pw-jack), each private and playing into a null sink
whose monitor is recorded and measured as the JACK test does."""

import subprocess
import sys
import unittest

from desktop_audio import MonitorRecorder, PipeWireServer, PulseAudioServer, wait_until
from harness import BINARY, AudioRecorder
from synth_audio_test import TonesAreHeard

MonitorRecorder.measure = AudioRecorder.measure


class ThroughPulseAudio(TonesAreHeard, unittest.TestCase):
    def setUp(self):
        self.server = PulseAudioServer()
        self.addCleanup(self.server.stop)
        self.recorder = MonitorRecorder(self.server)
        self.addCleanup(self.recorder.stop)
        self.start_tonestep([BINARY], self.server.env)


class ThroughPipeWire(TonesAreHeard, unittest.TestCase):
    def setUp(self):
        self.server = PipeWireServer()
        self.addCleanup(self.server.stop)
        self.recorder = MonitorRecorder(self.server)
        self.addCleanup(self.recorder.stop)
        self.start_tonestep([BINARY], self.server.env)


class ThroughPipeWireJack(TonesAreHeard, unittest.TestCase):
    """pw-jack gives tonestep PipeWire's JACK: it plays there as on any JACK server."""

    def setUp(self):
        self.server = PipeWireServer()
        self.addCleanup(self.server.stop)
        self.recorder = MonitorRecorder(self.server)
        self.addCleanup(self.recorder.stop)
        self.recorder.wait_for_tonestep_at_the_speakers = self.wait_for_tonestep_on_jack
        self.start_tonestep(self.server.jack_command([BINARY]), self.server.env)

    def wait_for_tonestep_on_jack(self):
        def connections():
            try:
                return subprocess.run(self.server.jack_command(["jack_lsp", "-c", "tonestep:left"]),
                                      env=self.server.env, capture_output=True, text=True, timeout=5).stdout
            except subprocess.TimeoutExpired:
                return ""
        wait_until(lambda: "null:playback_FL" in connections(), "tonestep:left to play into the null sink")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
