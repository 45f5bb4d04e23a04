#pragma once

#include "instrument/named_tone.h"
#include "tone_settings.h"

#include <cstddef>
#include <map>
#include <tuple>
#include <vector>

// Where a run is among the tones it steps through, and where each way of moving takes it: the
// programs of a bank, whose Bank Select may change, or every tone of a walk (--all), bank by
// bank. Before the first move there is no current tone, and a move goes as if the tone before the
// first were current: the next is the first.
class tone_cursor {
public:
    // An empty walk: the programs of the bank that settings choose, from their first program.
    tone_cursor(const tone_settings& settings, tone_list walk);

    const named_tone& next();
    const named_tone& previous();
    // The same program in the next or previous bank; in a walk, the first tone of that bank. A
    // walk's banks are its Bank Selects (and channels) in the order it first reaches them, as its
    // tones need not be in one run a bank: a document may list each program's variations together.
    const named_tone& next_bank();
    const named_tone& previous_bank();
    // The program in the current bank; in a walk, the tone of the current bank nearest to it.
    const named_tone& program(int program);

    // Null before the first move.
    const named_tone* current() const { return started_ ? &current_ : nullptr; }

private:
    const named_tone& walk_to(std::size_t position);
    const named_tone& bank_program(int bank_msb, int program);
    // The walk's tone a move starts from: the current one, or the first before any move.
    std::size_t walk_reference() const;
    // Where the bank of the walk's tone at this position stands among the walk's banks.
    std::size_t walk_bank_index(std::size_t position) const;

    tone_list walk_;
    std::size_t walk_first_ = 0;
    std::size_t walk_position_ = 0;
    // The first tone of each bank of the walk, banks in the order the walk first reaches them;
    // and each bank's place among them, by its Bank Select MSB, LSB and channel.
    std::vector<std::size_t> bank_firsts_;
    std::map<std::tuple<int, int, int>, std::size_t> bank_index_;
    int first_program_ = 0;
    named_tone current_;
    bool started_ = false;
};
