#pragma once

#include "midi/keyboard_byte_reader.h"
#include "midi/keyboard_thru.h"

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>

// Where what the keyboard plays goes, inside the process callback: each word keyboard_thru
// forwards, with the frame of the cycle its message came at. False when there is no room for it:
// the word is counted lost (see jack_keyboard_input::take_lost).
struct keyboard_sink {
    void* context = nullptr;
    bool (*take)(void* context, jack_nframes_t frame, std::uint32_t word) = nullptr;
};

// A JACK MIDI input port a keyboard plays into, registered on a client of the run's own, read in
// that client's process callback. Whatever the events hold (several messages in one, running
// status across them, a message cut short, a System Exclusive message of any length, real-time
// bytes anywhere), their bytes go through one keyboard_byte_reader in the order they came, and
// each channel message through keyboard_thru, whose words go to the sink at the frame of the
// event that completed them: nothing is held back to a later cycle, so the thru adds no frame.
//
// read_cycle never blocks, locks or allocates; the rest is for the threads outside the cycle.
class jack_keyboard_input {
public:
    // Registers the input port `short_name` on client, active or not. False when the server
    // refuses it.
    bool register_port(jack_client_t* client, const char* short_name);
    jack_port_t* port() const { return port_; }
    // The port's full name, "client:port", as jack_connect takes it.
    std::string full_name() const;

    // From the next cycle, what comes in goes to thru; each Program Change the keyboard sends is
    // given to program_asked (null: none), from the process callback, so it must neither block
    // nor allocate.
    void start_reading(keyboard_thru& thru, void (*program_asked)(int));
    // From the next cycle, nothing is read. Once a cycle has ended after this, thru is the
    // caller's again (to release what it holds).
    void stop_reading();
    // From any thread (a server's notification too): the keyboard has gone, with notes perhaps
    // held that no note-off will end. The next cycle releases all that thru holds, on the
    // channels they went to, before anything else it reads.
    void release_held_in_next_cycle();

    // Called in the client's process callback once a cycle, before anything is written at the
    // frames of the sink's cycle.
    void read_cycle(jack_nframes_t frames, keyboard_sink sink);

    // How many words had no room in the sink since the last call.
    std::uint64_t take_lost();

private:
    jack_port_t* port_ = nullptr;
    std::atomic<keyboard_thru*> thru_{nullptr};
    std::atomic<void (*)(int)> program_asked_{nullptr};
    std::atomic<bool> release_asked_{false};
    std::atomic<std::uint64_t> lost_{0};
    keyboard_byte_reader reader_;  // the process callback's
};
