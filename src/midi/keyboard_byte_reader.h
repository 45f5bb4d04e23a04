#pragma once

#include <cstdint>
#include <optional>

// Turns the bytes a MIDI keyboard sends, in the order they travel on a line, into whole channel
// messages, packed as make_short_message packs them. A keyboard's bytes are outside input: any
// byte may come at any place, so the reader keeps no more than one message's worth of state,
// however long the input, and never allocates (it runs inside a JACK process callback).
//
// - Running status: data bytes after a complete message repeat its status.
// - A real-time byte (F8..FF: clock, start, stop, active sensing, reset) may come between any two
//   bytes, inside a message too, and is passed over without disturbing it.
// - System Exclusive (F0 up to F7, or up to any other status byte) is passed over whatever its
//   length; so are the system common messages (F1..F6) and their data. Each cancels running
//   status, as on a line.
// - A message cut short by a status byte is dropped; data bytes with no status before them are too.
class keyboard_byte_reader {
public:
    // The channel message this byte completes, if it completes one.
    std::optional<std::uint32_t> take(std::uint8_t byte);

    // Forgets a message begun and the running status: for the bytes of a source that has gone.
    void restart();

private:
    std::uint8_t status_ = 0;      // the channel status in force; 0: none (data bytes are dropped)
    std::uint8_t first_data_ = 0;
    bool first_data_taken_ = false;
    bool in_system_message_ = false;  // SysEx or system common: data bytes passed over
};
