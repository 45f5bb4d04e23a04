#pragma once

#include "midi/keyboard_thru.h"

#include <alsa/asoundlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The run's own MIDI input on the ALSA sequencer (--thru): a port "keyboard in" of a client that
// anyone can connect a keyboard to (a patchbay, aconnect), and a thread that takes what comes in
// as it comes (delivered directly, no queue), gives each channel message to a keyboard_thru and
// hands what that forwards to `send`, in the order the keyboard played it.
//
// The client is the input's alone to read from while it runs: no other thread may take events
// from it (its input pool is grown for a keyboard's bursts). The client stays the caller's, and
// must outlive the input.
//
// A keyboard that goes (unplugged, its program ended, its connection removed) has its notes
// released, one line, and the input stays for another.
class alsa_keyboard_input {
public:
    // Called from the input's thread with each word to send on (packed as make_short_message
    // packs it); must not block for long, since the keyboard waits meanwhile.
    using send_function = std::function<void(std::uint32_t)>;

    // Makes the port on seq and starts taking messages, then connects the keyboard that input
    // names as --thru names it (empty: the first keyboard found); with none found, or not the
    // one asked for, one line says so and how to connect one, and the input stays. Null, with one
    // line said, when the port or the thread could not be made. `program_asked` (may be null) is
    // called from the input's thread with each Program Change the keyboard sends.
    static std::unique_ptr<alsa_keyboard_input> start(snd_seq_t* seq, keyboard_thru& thru, const std::string& input,
                                                      send_function send, void (*program_asked)(int));
    // stop(), if not done.
    ~alsa_keyboard_input();
    alsa_keyboard_input(const alsa_keyboard_input&) = delete;
    alsa_keyboard_input& operator=(const alsa_keyboard_input&) = delete;

    // Stops taking messages in, then sends what thru.release_held gives, and removes the port.
    void stop();

    // The input's own port, "C:P", for aconnect.
    std::string address() const;

    struct state;

private:
    explicit alsa_keyboard_input(std::unique_ptr<state> s);
    std::unique_ptr<state> state_;
};
