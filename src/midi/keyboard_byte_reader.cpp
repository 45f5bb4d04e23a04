/*
 * Assembles channel messages one byte at a time: a status byte sets what the data bytes after it
 * mean, and the last data byte a message needs returns it packed.
 */
#include "midi/keyboard_byte_reader.h"

#include "midi/short_message.h"

namespace {

constexpr std::uint8_t FIRST_REAL_TIME_BYTE = 0xF8;
constexpr std::uint8_t FIRST_SYSTEM_BYTE = 0xF0;

bool is_status(std::uint8_t byte) { return (byte & 0x80) != 0; }

}  // namespace

std::optional<std::uint32_t> keyboard_byte_reader::take(std::uint8_t byte)
{
    // Tested before is_status, since these bytes have the high bit too and would otherwise cancel
    // the message under way.
    if (byte >= FIRST_REAL_TIME_BYTE)
        return std::nullopt;
    if (is_status(byte)) {
        first_data_taken_ = false;
        if (byte >= FIRST_SYSTEM_BYTE) {
            // F7 ends a SysEx; every other system byte begins something passed over. Both cancel
            // running status.
            status_ = 0;
            in_system_message_ = byte != 0xF7;
        } else {
            status_ = byte;
            in_system_message_ = false;
        }
        return std::nullopt;
    }
    if (in_system_message_ || status_ == 0)
        return std::nullopt;
    if (short_message_size(status_) == 2)
        return make_short_message(status_, byte, 0);
    if (!first_data_taken_) {
        first_data_ = byte;
        first_data_taken_ = true;
        return std::nullopt;
    }
    // The status stays for running status: 90 3C 40 3E 40 gives two Note Ons.
    first_data_taken_ = false;
    return make_short_message(status_, first_data_, byte);
}

void keyboard_byte_reader::restart() { *this = keyboard_byte_reader{}; }
