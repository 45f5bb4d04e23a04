#pragma once

#include "platform/linux/midi_outputs/alsa_seq_ports.h"
#include "platform/linux/midi_out_device.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct alsa_seq_outgoing;

// A port of our own on the ALSA sequencer, connected to one instrument's port.
//
// Messages wait in a queue of our own and are handed to the sequencer in order, each only once
// the instrument has room for it (alsa_seq_room.h): the sequencer throws away everything it
// holds for a program that has fallen behind as soon as one more event is sent to it. So an
// instrument that stops reading for a while loses nothing, and is not taken for gone. The sequencer's announcements
// are watched: an instrument that goes away, or our connection to it that is removed, is told
// in one line the first time, and what is sent after that goes nowhere.
class alsa_seq_output final : public midi_out_device {
public:
    // Connects a port of the sequencer client seq to the instrument's port, and takes seq over;
    // null when that fails, seq then left as it was.
    static std::unique_ptr<alsa_seq_output> open(alsa_seq_handle& seq, const alsa_port& instrument);
    // Waits until what was sent has reached the instrument, for as long as it keeps taking
    // messages; of an instrument that has stopped, says in one line how many did not.
    ~alsa_seq_output() override;

    void send(std::uint32_t short_message) override;
    // One event holding the whole message, in order with the short messages.
    void send_system_exclusive(const std::vector<std::uint8_t>& message) override;
    // "client:port C:P", as --list shows the port.
    std::string name() const override;
    // The keyboard's input on a client of its own, named tonestep as this one is: this client's
    // announcements are the sending thread's to read. What the keyboard plays is handed to the
    // sequencer from the input's thread at once when nothing waits before it, else queued behind
    // what does, so that nothing overtakes and an instrument that stalls loses nothing.
    bool start_thru(keyboard_thru& thru, const std::string& input, void (*program_asked)(int)) override;
    void stop_thru() override;

    struct state;

private:
    explicit alsa_seq_output(std::unique_ptr<state> s);
    void queue_message(alsa_seq_outgoing message);
    void send_from_keyboard(std::uint32_t short_message);
    std::unique_ptr<state> state_;
};
