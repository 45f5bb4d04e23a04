#pragma once

#include "platform/linux/jack_client.h"
#include "platform/linux/midi_out_device.h"

#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A MIDI output port of our own on a running JACK server, connected to one input port.
// Messages wait in a queue for the server's next cycles; none is dropped when many are sent
// at once, and closing waits until the last of them has reached the connected port. Each is
// heard a period after it was sent, as far from the others as it was sent.
// The moment the instrument is lost (its program ends, or our connection to it is removed), a
// thread of its own says so in one line, once.
class jack_midi_output final : public midi_out_device {
public:
    // Takes the client over and connects it to the MIDI input port named instrument. Null when
    // that fails.
    static std::unique_ptr<jack_midi_output> open(jack_client_handle& client, const std::string& instrument);
    ~jack_midi_output() override;

    void send(std::uint32_t short_message) override;
    // One JACK MIDI event holding the whole message, in order with the short messages.
    void send_system_exclusive(const std::vector<std::uint8_t>& message) override;
    // The connected port's full name, "client:port", as --list shows it.
    std::string name() const override;

    // While the program is stopped: what is queued is delivered, then the client lets go of the
    // server until resume(), connections kept.
    void suspend() override;
    void resume() override;

    // --thru: a MIDI input port "keyboard" on the same client, read in the same cycle that writes
    // the output, so that what the keyboard plays is heard at the frame it came at, in frame
    // order with what is sent (which is heard a period after it was sent).
    bool start_thru(keyboard_thru& thru, const std::string& input, void (*program_asked)(int)) override;
    void stop_thru() override;

    struct state;

private:
    explicit jack_midi_output(std::unique_ptr<state> s);
    // Queues the bytes all at once, waiting for room while the server runs.
    void queue_whole(const char* bytes, std::size_t size);
    std::unique_ptr<state> state_;
};
