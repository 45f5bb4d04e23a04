#include "tone_cursor.h"

#include "midi/short_message.h"

#include <cstdlib>
#include <tuple>
#include <utility>

namespace {

int wrapped(int value, int count)
{
    return ((value % count) + count) % count;
}

// A walk's bank: its Bank Select and the channel it sounds on.
std::tuple<int, int, int> bank_of(const named_tone& tone)
{
    return {tone.bank_msb, tone.bank_lsb, tone.channel};
}

// Where a walk begins: the first tone in the bank asked for (-b), if any, from the program
// asked for (-f) on; the walk's first tone when none is.
std::size_t first_walked_tone(const tone_list& walk, const tone_settings& settings)
{
    for (std::size_t i = 0; i < walk.size(); ++i) {
        const named_tone& tone = walk[i];
        const bool in_bank = (settings.bank_msb < 0 || tone.bank_msb == settings.bank_msb) &&
                             (settings.bank_lsb < 0 || tone.bank_lsb == settings.bank_lsb);
        if (in_bank && tone.program >= settings.first_program)
            return i;
    }
    return 0;
}

}  // namespace

tone_cursor::tone_cursor(const tone_settings& settings, tone_list walk)
    : walk_(std::move(walk)), first_program_(settings.first_program)
{
    current_ = named_tone{settings.bank_msb, settings.bank_lsb, settings.first_program, -1, ""};
    if (!walk_.empty()) {
        walk_first_ = first_walked_tone(walk_, settings);
        current_ = walk_[walk_first_];
    }
    for (std::size_t i = 0; i < walk_.size(); ++i) {
        if (bank_index_.try_emplace(bank_of(walk_[i]), bank_firsts_.size()).second)
            bank_firsts_.push_back(i);
    }
}

const named_tone& tone_cursor::walk_to(std::size_t position)
{
    walk_position_ = position;
    current_ = walk_[position];
    started_ = true;
    return current_;
}

const named_tone& tone_cursor::bank_program(int bank_msb, int program)
{
    current_.bank_msb = bank_msb;
    current_.program = program;
    started_ = true;
    return current_;
}

std::size_t tone_cursor::walk_reference() const
{
    return started_ ? walk_position_ : walk_first_;
}

std::size_t tone_cursor::walk_bank_index(std::size_t position) const
{
    return bank_index_.at(bank_of(walk_[position]));
}

const named_tone& tone_cursor::next()
{
    if (walk_.empty())
        return bank_program(current_.bank_msb, started_ ? wrapped(current_.program + 1, PROGRAM_COUNT) : first_program_);
    return walk_to(started_ ? (walk_position_ + 1) % walk_.size() : walk_first_);
}

const named_tone& tone_cursor::previous()
{
    if (walk_.empty()) {
        const int from = started_ ? current_.program : first_program_;
        return bank_program(current_.bank_msb, wrapped(from - 1, PROGRAM_COUNT));
    }
    return walk_to((walk_reference() + walk_.size() - 1) % walk_.size());
}

const named_tone& tone_cursor::next_bank()
{
    if (walk_.empty()) {
        // A bank that is not sent is the one a device starts in: 0.
        const int bank = current_.bank_msb < 0 ? 0 : current_.bank_msb;
        return bank_program(wrapped(bank + 1, PROGRAM_COUNT), started_ ? current_.program : first_program_);
    }
    return walk_to(bank_firsts_[(walk_bank_index(walk_reference()) + 1) % bank_firsts_.size()]);
}

const named_tone& tone_cursor::previous_bank()
{
    if (walk_.empty()) {
        const int bank = current_.bank_msb < 0 ? 0 : current_.bank_msb;
        return bank_program(wrapped(bank - 1, PROGRAM_COUNT), started_ ? current_.program : first_program_);
    }
    const std::size_t bank = walk_bank_index(walk_reference());
    return walk_to(bank_firsts_[(bank + bank_firsts_.size() - 1) % bank_firsts_.size()]);
}

const named_tone& tone_cursor::program(int program)
{
    if (walk_.empty())
        return bank_program(current_.bank_msb, program);
    // The program itself if the bank has it, else the nearest it has, the lower of two as near.
    const auto bank = bank_of(walk_[walk_reference()]);
    std::size_t nearest = walk_reference();
    int nearest_distance = PROGRAM_COUNT;
    for (std::size_t i = 0; i < walk_.size(); ++i) {
        const named_tone& tone = walk_[i];
        const int distance = std::abs(tone.program - program);
        const bool nearer = distance < nearest_distance ||
                            (distance == nearest_distance && tone.program < walk_[nearest].program);
        if (bank_of(tone) == bank && nearer) {
            nearest = i;
            nearest_distance = distance;
        }
    }
    return walk_to(nearest);
}
