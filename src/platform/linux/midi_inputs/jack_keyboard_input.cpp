/*
 * Turns the bytes arriving at a JACK MIDI input port into channel messages, passes each through
 * the attached keyboard_thru and hands the resulting words to the sink, cycle by cycle. Other
 * threads reach the cycle through atomics: a thru pointer that switches reading on and off, a
 * release request, and a count of refused words. The port has to be registered before
 * start_reading, because a cycle that finds a thru goes straight to the port's buffer.
 */
#include "platform/linux/midi_inputs/jack_keyboard_input.h"

#include <jack/midiport.h>

bool jack_keyboard_input::register_port(jack_client_t* client, const char* short_name)
{
    port_ = jack_port_register(client, short_name, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    return port_ != nullptr;
}

std::string jack_keyboard_input::full_name() const
{
    return port_ != nullptr ? jack_port_name(port_) : "";
}

void jack_keyboard_input::start_reading(keyboard_thru& thru, void (*program_asked)(int))
{
    // Relaxed is enough, since the release store of thru_ below publishes this value to the
    // cycle's acquire load.
    program_asked_.store(program_asked, std::memory_order_relaxed);
    // The port and the asker are in place before the cycle finds the thru.
    thru_.store(&thru, std::memory_order_release);
}

void jack_keyboard_input::stop_reading() { thru_.store(nullptr, std::memory_order_release); }

void jack_keyboard_input::release_held_in_next_cycle() { release_asked_.store(true, std::memory_order_release); }

std::uint64_t jack_keyboard_input::take_lost() { return lost_.exchange(0, std::memory_order_relaxed); }

void jack_keyboard_input::read_cycle(jack_nframes_t frames, keyboard_sink sink)
{
    keyboard_thru* const thru = thru_.load(std::memory_order_acquire);
    // Leaving here keeps a pending release request set, for the first cycle that has a thru again.
    if (thru == nullptr)
        return;
    std::uint64_t lost = 0;
    // Never goes back: in a 64-frame cycle, events at 10, 5 and 20 are given at 10, 10 and 20.
    jack_nframes_t frame = 0;
    const auto give = [&](std::uint32_t word) {
        if (!sink.take(sink.context, frame, word))
            ++lost;
    };
    if (release_asked_.exchange(false, std::memory_order_acq_rel)) {
        // What was begun came from the keyboard that went.
        reader_.restart();
        // frame is still 0, so the releases go out at the start of the cycle.
        thru->release_held(give);
    }
    void* const buffer = jack_port_get_buffer(port_, frames);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    void (*const program_asked)(int) = program_asked_.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0)
            continue;
        // Events come in frame order; one out of it (a client that broke the rule) is heard no
        // earlier than the one before it.
        if (event.time > frame && event.time < frames)
            frame = event.time;
        for (std::size_t b = 0; b < event.size; ++b) {
            const auto message = reader_.take(event.buffer[b]);
            if (!message)
                continue;
            const keyboard_thru::forwarded out = thru->take(*message);
            for (std::size_t w = 0; w < out.count; ++w)
                give(out.words[w]);
            if (out.program_asked && program_asked != nullptr)
                program_asked(*out.program_asked);
        }
    }
    if (lost != 0)
        lost_.fetch_add(lost, std::memory_order_relaxed);
}
