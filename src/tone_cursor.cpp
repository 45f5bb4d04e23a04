/*
 * Turns each way of moving among tones into the one tone it lands on. A move that lands ends in
 * walk_to, or in bank_program when the walk is empty; both update current_ and set started_, so a
 * returned reference shows another tone after the next move. Without a walk, the place is the bank
 * MSB and program in current_; with one, it is walk_position_. Bank moves in a walk also need
 * banks_ and programs_, which index_banks sorts at the first of them and which hold positions in
 * walk_, so walk_ must not change after construction.
 */
#include "tone_cursor.h"

#include "midi/short_message.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <utility>

namespace {

int wrapped(int value, int count)
{
    // A remainder takes the sign of the value, so count is added before the second one: with a
    // count of 128, -1 stays -1, becomes 127 and is kept, while 128 gives 0.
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
        // The first in the walk's order, not the nearest: where a bank lists program 9 before 6,
        // -f 6 starts at 9.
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
        // Reads walk_, since walk has been moved from. started_ stays false, so current() is still
        // null although current_ holds a tone.
        walk_first_ = first_walked_tone(walk_, settings);
        current_ = walk_[walk_first_];
    }
}

void tone_cursor::index_banks()
{
    // A walk with tones has at least one bank, so a filled banks_ tells that both lists are made.
    if (!banks_.empty() || walk_.empty())
        return;
    // Sorted, then the first tone of each bank and of each program in a bank kept: a document
    // may name a program of a bank twice, and its first is the one a move reaches.
    banks_.reserve(walk_.size());
    programs_.reserve(walk_.size());
    for (std::size_t i = 0; i < walk_.size(); ++i) {
        banks_.push_back({bank_of(walk_[i]), i});
        programs_.push_back({walk_[i].program, bank_of(walk_[i]), i});
    }
    const auto bank_then_place = [](const placed_bank& a, const placed_bank& b) {
        return std::tie(a.bank, a.position) < std::tie(b.bank, b.position);
    };
    // The position is part of the sort key because std::sort keeps no order among equals, and
    // unique keeps the first of each run: a bank with tones at positions 4 and 2 is left with 2.
    std::sort(banks_.begin(), banks_.end(), bank_then_place);
    banks_.erase(std::unique(banks_.begin(), banks_.end(),
                             [](const placed_bank& a, const placed_bank& b) { return a.bank == b.bank; }),
                 banks_.end());
    const auto program_then_place = [](const placed_program& a, const placed_program& b) {
        return std::tie(a.program, a.bank, a.position) < std::tie(b.program, b.bank, b.position);
    };
    std::sort(programs_.begin(), programs_.end(), program_then_place);
    programs_.erase(std::unique(programs_.begin(), programs_.end(),
                                [](const placed_program& a, const placed_program& b) {
                                    return a.program == b.program && a.bank == b.bank;
                                }),
                    programs_.end());
    banks_.shrink_to_fit();
    programs_.shrink_to_fit();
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
    // The bank LSB stays as the settings gave it: without a walk, moves change the MSB and the
    // program alone.
    current_.bank_msb = bank_msb;
    current_.program = program;
    started_ = true;
    return current_;
}

std::size_t tone_cursor::walk_reference() const
{
    // walk_position_ is 0 until the first move, which need not be where the walk starts.
    return started_ ? walk_position_ : walk_first_;
}

std::size_t tone_cursor::walk_bank_move(std::size_t from, int step)
{
    index_banks();
    const named_tone& tone = walk_[from];
    const walk_bank bank = bank_of(tone);
    // The banks that have the program, in the order of their numbers: the bank moved from is
    // among them, as every tone of the walk is.
    struct by_program {
        bool operator()(const placed_program& placed, int program) const { return placed.program < program; }
        bool operator()(int program, const placed_program& placed) const { return program < placed.program; }
    };
    const auto [first, end] = std::equal_range(programs_.begin(), programs_.end(), tone.program, by_program{});
    // A single entry is the bank moved from itself, so the move falls through to the list of all
    // banks.
    if (end - first > 1) {
        const auto own = std::lower_bound(first, end, bank, [](const placed_program& placed, const walk_bank& key) {
            return placed.bank < key;
        });
        // With the program in banks 0, 8 and 16, a step up from 16 wraps to 0 and a step down from
        // 0 to 16.
        if (step > 0)
            return (own + 1 == end ? first : own + 1)->position;
        return (own == first ? end - 1 : own - 1)->position;
    }
    const auto own = std::lower_bound(banks_.begin(), banks_.end(), bank,
                                      [](const placed_bank& placed, const walk_bank& key) { return placed.bank < key; });
    const auto index = static_cast<std::size_t>(own - banks_.begin());
    const std::size_t count = banks_.size();
    // The index is unsigned, so count is added before 1 is taken away: at index 0 of 3 banks, a
    // step down gives (0 + 3 - 1) % 3 = 2. With one bank, either step gives that bank's first
    // tone.
    return banks_[step > 0 ? (index + 1) % count : (index + count - 1) % count].position;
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
    // The size is added first to keep the unsigned position from going below 0. Before any move,
    // this gives the tone before the walk's first, wrapping to the last.
    return walk_to((walk_reference() + walk_.size() - 1) % walk_.size());
}

const named_tone& tone_cursor::next_bank()
{
    if (walk_.empty()) {
        // A bank that is not sent is the one a device starts in: 0.
        const int bank = current_.bank_msb < 0 ? 0 : current_.bank_msb;
        // With no Bank Select chosen, the first move up therefore sends bank 1, and previous_bank
        // sends 127.
        return bank_program(wrapped(bank + 1, PROGRAM_COUNT), started_ ? current_.program : first_program_);
    }
    return walk_to(walk_bank_move(walk_reference(), 1));
}

const named_tone& tone_cursor::previous_bank()
{
    if (walk_.empty()) {
        const int bank = current_.bank_msb < 0 ? 0 : current_.bank_msb;
        return bank_program(wrapped(bank - 1, PROGRAM_COUNT), started_ ? current_.program : first_program_);
    }
    return walk_to(walk_bank_move(walk_reference(), -1));
}

const named_tone& tone_cursor::program(int program)
{
    if (walk_.empty())
        return bank_program(current_.bank_msb, program);
    // The program itself if the bank has it, else the nearest it has, the lower of two as near.
    const auto bank = bank_of(walk_[walk_reference()]);
    // The tone moved from is in the bank itself, so there is always a tone to land on.
    std::size_t nearest = walk_reference();
    int nearest_distance = PROGRAM_COUNT;
    for (std::size_t i = 0; i < walk_.size(); ++i) {
        const named_tone& tone = walk_[i];
        const int distance = std::abs(tone.program - program);
        // Asked for 6 in a bank with 3 and 9, both 3 away, it takes 3 whichever is listed first. A
        // second tone with the same program is not nearer, so the earlier one stays.
        const bool nearer = distance < nearest_distance ||
                            (distance == nearest_distance && tone.program < walk_[nearest].program);
        if (bank_of(tone) == bank && nearer) {
            nearest = i;
            nearest_distance = distance;
        }
    }
    return walk_to(nearest);
}

const named_tone* tone_cursor::next_matching(const std::function<bool(const named_tone&)>& matches)
{
    if (walk_.empty()) {
        const int first = started_ ? current_.program + 1 : first_program_;
        // Programs are tried on a copy, so that current_ is untouched when none matches.
        named_tone candidate = current_;
        for (int step = 0; step < PROGRAM_COUNT; ++step) {
            candidate.program = wrapped(first + step, PROGRAM_COUNT);
            if (matches(candidate))
                return &bank_program(current_.bank_msb, candidate.program);
        }
        return nullptr;
    }
    const std::size_t first = started_ ? walk_position_ + 1 : walk_first_;
    for (std::size_t step = 0; step < walk_.size(); ++step) {
        // Of 5 tones with position 3 current, this tries 4, 0, 1, 2 and then 3 itself.
        const std::size_t position = (first + step) % walk_.size();
        if (matches(walk_[position]))
            return &walk_to(position);
    }
    return nullptr;
}
