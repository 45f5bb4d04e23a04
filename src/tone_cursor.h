#pragma once

#include "instrument/named_tone.h"
#include "tone_settings.h"

#include <cstddef>
#include <functional>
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
    // The same program in the next or previous bank, as an instrument's own bank buttons step.
    // In a walk, banks are its Bank Selects in the order of their numbers, MSB then LSB, a
    // controller not sent before any value, then the channel (a SoundFont's drum kits share their
    // Bank Select with melodic banks); the move goes on to the next bank, wrapping, that has the
    // program, and where no other bank has it, to the first tone of the next bank.
    const named_tone& next_bank();
    const named_tone& previous_bank();
    // The program in the current bank; in a walk, the tone of the current bank nearest to it.
    const named_tone& program(int program);

    // The next tone after the current one that matches, round the walk, or round the 128 programs
    // of the bank without one, the current tone last; before the first move, from the first tone.
    // Null, and the cursor stays, where none matches. Each tone is looked at once at most.
    const named_tone* next_matching(const std::function<bool(const named_tone&)>& matches);

    // Null before the first move.
    const named_tone* current() const { return started_ ? &current_ : nullptr; }

private:
    // A walk's bank: its Bank Select MSB and LSB, and the channel its tones sound on.
    using walk_bank = std::tuple<int, int, int>;
    // Where a tone stands in the walk, found by what a bank move looks for.
    struct placed_bank {
        walk_bank bank;
        std::size_t position;
    };
    struct placed_program {
        int program;
        walk_bank bank;
        std::size_t position;
    };

    const named_tone& walk_to(std::size_t position);
    const named_tone& bank_program(int bank_msb, int program);
    // The walk's tone a move starts from: the current one, or the first before any move.
    std::size_t walk_reference() const;
    // The tone a bank move reaches from the walk's tone at this position: step is 1 or -1.
    std::size_t walk_bank_move(std::size_t from, int step);
    // Made at the first bank move, which only keys make: a walk without them needs no index.
    void index_banks();

    tone_list walk_;
    std::size_t walk_first_ = 0;
    std::size_t walk_position_ = 0;
    // Each bank of the walk with its first tone in the walk, in the order of the banks' numbers.
    std::vector<placed_bank> banks_;
    // Each program of each bank with its first tone in the walk, by program and then bank, so
    // that the banks holding a program follow one another in the order of their numbers.
    std::vector<placed_program> programs_;
    int first_program_ = 0;
    named_tone current_;
    bool started_ = false;
};
