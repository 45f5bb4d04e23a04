// An instrument on the ALSA sequencer for the tests, that records what reaches it.
// Usage: alsa_seq_recorder CLIENT-NAME synthesizer|monitor
// Makes one port that takes subscriptions, of the type that a software synthesizer or a MIDI
// monitor gives its own, then writes "# ready CLIENT:PORT" and, for every message that reaches
// it, "N: BYTES" in hex, as the message travels on a MIDI line without running status. When the
// sequencer has thrown away what waited for it ("# overflow"), it says so. It can be stopped
// (SIGSTOP) to stand for an instrument that has stopped reading; it ends on SIGTERM.

#include <alsa/asoundlib.h>

#include <poll.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int)
{
    stop_requested = 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "synthesizer") != 0 && std::strcmp(argv[2], "monitor") != 0)) {
        std::fprintf(stderr, "usage: alsa_seq_recorder CLIENT-NAME synthesizer|monitor\n");
        return 2;
    }
    const bool synthesizer = std::strcmp(argv[2], "synthesizer") == 0;
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
        std::fprintf(stderr, "alsa_seq_recorder: cannot open the ALSA sequencer\n");
        return 1;
    }
    snd_seq_set_client_name(seq, argv[1]);
    const unsigned int type = synthesizer ? SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_MIDI_GM |
                                                SND_SEQ_PORT_TYPE_SYNTHESIZER | SND_SEQ_PORT_TYPE_APPLICATION
                                          : SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
    const int port = snd_seq_create_simple_port(seq, synthesizer ? "synth input" : "monitor input",
                                                SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, type);
    snd_midi_event_t* decoder = nullptr;
    if (port < 0 || snd_midi_event_new(16, &decoder) < 0) {
        std::fprintf(stderr, "alsa_seq_recorder: cannot make its port\n");
        return 1;
    }
    snd_midi_event_no_status(decoder, 1);

    struct sigaction action {};
    action.sa_handler = request_stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    std::printf("# ready %d:%d\n", snd_seq_client_id(seq), port);
    std::fflush(stdout);
    pollfd descriptors[4];
    const int count = snd_seq_poll_descriptors(seq, descriptors, 4, POLLIN);
    unsigned long received = 0;
    while (!stop_requested) {
        if (poll(descriptors, static_cast<nfds_t>(count), -1) < 0 && errno != EINTR)
            break;
        for (;;) {
            snd_seq_event_t* event = nullptr;
            const int result = snd_seq_event_input(seq, &event);
            if (result == -ENOSPC) {
                std::printf("# overflow\n");
                continue;
            }
            if (result < 0)
                break;
            unsigned char bytes[256];  // room for a System Exclusive message too
            const long size = snd_midi_event_decode(decoder, bytes, sizeof bytes, event);
            if (size <= 0)
                continue;
            std::printf("%lu:", received++);
            for (long i = 0; i < size; ++i)
                std::printf(" %02x", bytes[i]);
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    snd_midi_event_free(decoder);
    snd_seq_close(seq);
    return 0;
}
