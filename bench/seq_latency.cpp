// Times MIDI messages on the ALSA sequencer, for bench.py: a client with a port that sends
// ("keyboard") and one that receives ("instrument"), and the microseconds each note-on takes
// from the one to the other, whatever lies between (a connection the sequencer makes itself,
// or tonestep's --thru).
//
// Prints "ready C:P C:P" (the keyboard's port, the instrument's), then for each line
// "COUNT" on standard input sends COUNT note-ons 10 ms apart, each with its own note and
// velocity so that it is told from anything else the instrument is sent, and prints the
// microseconds of each on one line ("lost" for one that took more than a second).
// Ends at the end of its input.

#include <alsa/asoundlib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto GAP = std::chrono::milliseconds(10);
constexpr int LOST_AFTER_MS = 1000;
// The largest number of notes asked for in one line: a bound on what the input may ask.
constexpr long MOST_NOTES = 100000;

// Waits for the note-on of (note, velocity) at the instrument's port; false after a second.
bool arrives(snd_seq_t* seq, int instrument, unsigned char note, unsigned char velocity)
{
    const auto until = clock_type::now() + std::chrono::milliseconds(LOST_AFTER_MS);
    std::vector<pollfd> descriptors(static_cast<std::size_t>(snd_seq_poll_descriptors_count(seq, POLLIN)));
    snd_seq_poll_descriptors(seq, descriptors.data(), static_cast<unsigned int>(descriptors.size()), POLLIN);
    for (;;) {
        snd_seq_event_t* event = nullptr;
        while (snd_seq_event_input(seq, &event) >= 0 && event != nullptr) {
            if (event->dest.port == instrument && event->type == SND_SEQ_EVENT_NOTEON &&
                event->data.note.note == note && event->data.note.velocity == velocity)
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now()).count();
        if (left <= 0)
            return false;
        poll(descriptors.data(), descriptors.size(), static_cast<int>(left));
    }
}

}  // namespace

int main()
{
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        std::fprintf(stderr, "seq_latency: no ALSA sequencer\n");
        return 1;
    }
    snd_seq_set_client_name(seq, "latency probe");
    const int keyboard = snd_seq_create_simple_port(seq, "keyboard", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    const int instrument = snd_seq_create_simple_port(seq, "instrument",
                                                      SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTHESIZER);
    if (keyboard < 0 || instrument < 0) {
        std::fprintf(stderr, "seq_latency: could not make its ports\n");
        return 1;
    }
    const int client = snd_seq_client_id(seq);
    std::printf("ready %d:%d %d:%d\n", client, keyboard, client, instrument);
    std::fflush(stdout);
    unsigned int sent = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        const long count = std::strtol(line.c_str(), nullptr, 10);
        if (count <= 0 || count > MOST_NOTES)
            continue;
        std::string times;
        for (long i = 0; i < count; ++i, ++sent) {
            // Never the test note at full velocity that tonestep sounds itself.
            const auto note = static_cast<unsigned char>(sent % 128);
            const auto velocity = static_cast<unsigned char>(1 + (sent / 128) % 99);
            snd_seq_event_t event;
            snd_seq_ev_clear(&event);
            // What snd_seq_ev_set_noteon does, but for clearing the length bits that
            // snd_seq_ev_clear has cleared already, which the macro does with a conversion the
            // compiler refuses.
            event.type = SND_SEQ_EVENT_NOTEON;
            event.data.note.note = note;
            event.data.note.velocity = velocity;
            snd_seq_ev_set_source(&event, static_cast<unsigned char>(keyboard));
            // What snd_seq_ev_set_subs does, without the conversions the compiler refuses.
            event.dest.client = static_cast<unsigned char>(SND_SEQ_ADDRESS_SUBSCRIBERS);
            event.dest.port = static_cast<unsigned char>(SND_SEQ_ADDRESS_UNKNOWN);
            snd_seq_ev_set_direct(&event);
            const auto start = clock_type::now();
            snd_seq_event_output_direct(seq, &event);
            const bool came = arrives(seq, instrument, note, velocity);
            const auto took = std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - start);
            times += came ? std::to_string(took.count()) + " " : "lost ";
            event.type = SND_SEQ_EVENT_NOTEOFF;
            event.data.note.velocity = 0;
            snd_seq_event_output_direct(seq, &event);
            std::this_thread::sleep_for(GAP);
        }
        std::printf("%s\n", times.c_str());
        std::fflush(stdout);
    }
    snd_seq_close(seq);
    return 0;
}
