// Where the browsing moves take a run: the programs of a bank whose Bank Select can change, and
// the tones of a walk through an instrument, bank by bank.

#include "tone_cursor.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// A move as the keys ask for it: "next", "previous", "next bank", "previous bank", or a program
// number for digits and Enter.
struct move {
    const char* name;
    int program = -1;
};

const move NEXT{"next"};
const move PREVIOUS{"previous"};
const move NEXT_BANK{"next bank"};
const move PREVIOUS_BANK{"previous bank"};

move program(int number)
{
    return move{"program", number};
}

const named_tone& moved(tone_cursor& cursor, const move& m)
{
    const std::string name = m.name;
    if (name == "next")
        return cursor.next();
    if (name == "previous")
        return cursor.previous();
    if (name == "next bank")
        return cursor.next_bank();
    if (name == "previous bank")
        return cursor.previous_bank();
    return cursor.program(m.program);
}

// A tone as "MSB:LSB/PROGRAM", "-" for a controller not sent, then its channel when it has one
// of its own and its name when it has one.
std::string described(const named_tone& tone)
{
    const auto controller = [](int value) { return value < 0 ? std::string("-") : std::to_string(value); };
    std::string text = controller(tone.bank_msb) + ":" + controller(tone.bank_lsb) + "/" + std::to_string(tone.program);
    if (tone.channel >= 0)
        text += " channel " + std::to_string(tone.channel + 1);
    if (!tone.name.empty())
        text += " " + tone.name;
    return text;
}

struct cursor_case {
    const char* name;
    tone_settings settings;
    tone_list walk;
    std::vector<move> moves;
    std::vector<std::string> reached;  // after each move
};

void PrintTo(const cursor_case& c, std::ostream* out)
{
    *out << c.name;
}

tone_settings from(int bank_msb, int bank_lsb, int first_program)
{
    tone_settings settings;
    settings.bank_msb = bank_msb;
    settings.bank_lsb = bank_lsb;
    settings.first_program = first_program;
    return settings;
}

const tone_settings DEFAULTS = from(-1, -1, 0);

class cursor_moves : public testing::TestWithParam<cursor_case> {};

TEST_P(cursor_moves, reach_the_tones_in_order)
{
    ASSERT_EQ(GetParam().moves.size(), GetParam().reached.size());
    tone_cursor cursor(GetParam().settings, GetParam().walk);
    EXPECT_EQ(cursor.current(), nullptr) << "a tone before the first move";
    std::vector<std::string> reached;
    for (const move& m : GetParam().moves) {
        const std::string tone = described(moved(cursor, m));
        reached.push_back(tone);
        ASSERT_NE(cursor.current(), nullptr);
        EXPECT_EQ(described(*cursor.current()), tone) << "the current tone is not the one a move reached";
    }
    EXPECT_EQ(reached, GetParam().reached);
}

// Programs of a bank, without a walk.
INSTANTIATE_TEST_SUITE_P(
    programs, cursor_moves,
    testing::Values(
        cursor_case{"next_from_the_first_program", DEFAULTS, {}, {NEXT, NEXT, NEXT}, {"-:-/0", "-:-/1", "-:-/2"}},
        cursor_case{"next_wraps_from_127_to_0", from(-1, -1, 126), {}, {NEXT, NEXT, NEXT}, {"-:-/126", "-:-/127", "-:-/0"}},
        cursor_case{"previous_before_the_first_is_the_one_before_it", from(-1, -1, 5), {}, {PREVIOUS, PREVIOUS},
                    {"-:-/4", "-:-/3"}},
        cursor_case{"previous_wraps_from_0_to_127", DEFAULTS, {}, {PREVIOUS, NEXT, NEXT, PREVIOUS, PREVIOUS},
                    {"-:-/127", "-:-/0", "-:-/1", "-:-/0", "-:-/127"}},
        cursor_case{"program_in_the_bank_then_on_from_it", from(8, 3, 0), {}, {program(42), NEXT, PREVIOUS, program(0)},
                    {"8:3/42", "8:3/43", "8:3/42", "8:3/0"}},
        cursor_case{"program_before_the_first", from(-1, -1, 9), {}, {program(127), NEXT}, {"-:-/127", "-:-/0"}},
        // A bank not sent is the device's first, 0.
        cursor_case{"next_bank_from_none", from(-1, -1, 7), {}, {NEXT_BANK, NEXT, NEXT_BANK},
                    {"1:-/7", "1:-/8", "2:-/8"}},
        cursor_case{"previous_bank_from_none_wraps_to_127", DEFAULTS, {}, {PREVIOUS_BANK, PREVIOUS_BANK},
                    {"127:-/0", "126:-/0"}},
        cursor_case{"bank_from_the_one_asked_for_wrapping_both_ways", from(127, -1, 0), {},
                    {NEXT, NEXT_BANK, PREVIOUS_BANK, PREVIOUS_BANK, NEXT_BANK, NEXT_BANK},
                    {"127:-/0", "0:-/0", "127:-/0", "126:-/0", "127:-/0", "0:-/0"}},
        cursor_case{"previous_bank_from_0_is_127", from(0, -1, 0), {}, {PREVIOUS_BANK}, {"127:-/0"}},
        cursor_case{"the_lsb_asked_for_stays", from(8, 3, 20), {}, {NEXT_BANK, NEXT, PREVIOUS_BANK, PREVIOUS_BANK},
                    {"9:3/20", "9:3/21", "8:3/21", "7:3/21"}},
        cursor_case{"an_lsb_alone_gains_an_msb", from(-1, 3, 0), {}, {NEXT, NEXT_BANK}, {"-:3/0", "1:3/0"}},
        cursor_case{"bank_keeps_the_program_reached", DEFAULTS, {}, {PREVIOUS, NEXT_BANK, NEXT, PREVIOUS_BANK},
                    {"-:-/127", "1:-/127", "1:-/0", "0:-/0"}}),
    [](const testing::TestParamInfo<cursor_case>& c) { return std::string(c.param.name); });

named_tone tone(int msb, int lsb, int program, const char* name, int channel = -1)
{
    return named_tone{msb, lsb, program, channel, name};
}

// Four banks: one of three tones, one of a single tone, one with an LSB whose programs are not in
// order, and drum kits with the same Bank Select on a channel of their own, which makes them a
// bank of their own.
const tone_list WALK = {
    tone(0, -1, 0, "Piano"),        tone(0, -1, 4, "E.Piano"),   tone(0, -1, 8, "Celesta"),
    tone(8, -1, 4, "Detuned EP"),   tone(16, 2, 10, "Vibes"),    tone(16, 2, 6, "Harpsi"),
    tone(16, 2, 0, "Standard", 9), tone(16, 2, 25, "TR-808", 9),
};

const std::string PIANO = "0:-/0 Piano";
const std::string E_PIANO = "0:-/4 E.Piano";
const std::string CELESTA = "0:-/8 Celesta";
const std::string DETUNED_EP = "8:-/4 Detuned EP";
const std::string VIBES = "16:2/10 Vibes";
const std::string HARPSI = "16:2/6 Harpsi";
const std::string STANDARD = "16:2/0 channel 10 Standard";
const std::string TR_808 = "16:2/25 channel 10 TR-808";

const tone_list ONE_BANK = {tone(0, -1, 0, "A"), tone(0, -1, 3, "B"), tone(0, -1, 5, "C")};

// Each program's variations together, as Roland's SC-88 Pro document lists them: a bank's tones
// are not in one run.
const tone_list VARIATIONS = {
    tone(0, 3, 0, "Piano 1"), tone(8, 3, 0, "Piano 1w"), tone(16, 3, 0, "European Pf"),
    tone(0, 3, 1, "Piano 2"), tone(8, 3, 1, "Piano 2w"), tone(0, 3, 2, "Piano 3"),
};

// Banks as a document may order them, as Roland's SC-88 Pro document does (8:3 before 1:3),
// with a variation of another LSB and a bank that sends no Bank Select.
const tone_list NUMBERED = {
    tone(8, 3, 48, "Strings 8:3"), tone(0, 3, 48, "Strings 0:3"), tone(0, 3, 4, "Rhodes 0:3"),
    tone(16, 3, 4, "Rhodes 16:3"), tone(1, 3, 48, "Strings 1:3"), tone(0, 2, 48, "Strings 0:2"),
    tone(-1, -1, 50, "Synth Strings"), tone(9, 3, 4, "Rhodes 9:3"),
};

INSTANTIATE_TEST_SUITE_P(
    walks, cursor_moves,
    testing::Values(
        cursor_case{"next_through_the_walk_and_round",
                    DEFAULTS,
                    WALK,
                    {NEXT, NEXT, NEXT, NEXT, NEXT, NEXT, NEXT, NEXT, NEXT},
                    {PIANO, E_PIANO, CELESTA, DETUNED_EP, VIBES, HARPSI, STANDARD, TR_808, PIANO}},
        cursor_case{"previous_before_the_first_is_the_last", DEFAULTS, WALK, {PREVIOUS, PREVIOUS, NEXT, NEXT},
                    {TR_808, STANDARD, TR_808, PIANO}},
        // Program 0 is in the first bank and among the drum kits: a bank move goes between them.
        cursor_case{"next_bank_keeps_the_program_and_wraps",
                    DEFAULTS,
                    WALK,
                    {NEXT_BANK, NEXT_BANK, NEXT_BANK, NEXT_BANK},
                    {STANDARD, PIANO, STANDARD, PIANO}},
        cursor_case{"previous_bank_before_the_first_keeps_the_first_tones_program",
                    DEFAULTS,
                    WALK,
                    {PREVIOUS_BANK, PREVIOUS_BANK, PREVIOUS_BANK},
                    {STANDARD, PIANO, STANDARD}},
        // Harpsi's program is in no other bank: Down goes to the first tone of the bank before.
        cursor_case{"banks_from_within_a_bank", DEFAULTS, WALK, {NEXT, NEXT, NEXT_BANK, NEXT, NEXT, PREVIOUS_BANK},
                    {PIANO, E_PIANO, DETUNED_EP, VIBES, HARPSI, DETUNED_EP}},
        cursor_case{"previous_bank_from_within_the_first_wraps_to_the_last_that_has_the_program", DEFAULTS, WALK,
                    {NEXT, NEXT, PREVIOUS_BANK, PREVIOUS_BANK}, {PIANO, E_PIANO, DETUNED_EP, E_PIANO}},
        cursor_case{"next_bank_from_the_last_tone_wraps", DEFAULTS, WALK, {PREVIOUS, NEXT_BANK}, {TR_808, PIANO}},
        cursor_case{"program_that_the_bank_has", DEFAULTS, WALK, {NEXT, program(8), program(0)},
                    {PIANO, CELESTA, PIANO}},
        cursor_case{"program_nearest_in_the_bank", DEFAULTS, WALK, {NEXT, program(5), program(127), program(3)},
                    {PIANO, E_PIANO, CELESTA, E_PIANO}},
        cursor_case{"program_between_two_as_near_is_the_lower", DEFAULTS, WALK, {NEXT, program(6), program(2)},
                    {PIANO, E_PIANO, PIANO}},
        // Vibes (10) comes before Harpsi (6) in the walk.
        cursor_case{"program_between_two_as_near_is_the_lower_in_any_order", from(16, -1, 7), WALK,
                    {NEXT, program(8), program(127)}, {VIBES, HARPSI, VIBES}},
        cursor_case{"program_in_a_bank_of_one_tone", from(8, -1, 0), WALK, {NEXT, program(100)},
                    {DETUNED_EP, DETUNED_EP}},
        // Standard's Bank Select is Harpsi's and Vibes', but not its channel.
        cursor_case{"program_stays_on_the_banks_channel", DEFAULTS, WALK,
                    {PREVIOUS_BANK, program(8), program(20), PREVIOUS_BANK, program(0)},
                    {STANDARD, STANDARD, TR_808, VIBES, HARPSI}},
        cursor_case{"program_then_on_from_it", DEFAULTS, WALK, {NEXT, program(8), NEXT, PREVIOUS, PREVIOUS},
                    {PIANO, CELESTA, DETUNED_EP, CELESTA, E_PIANO}},
        cursor_case{"program_before_the_first_in_the_first_bank", DEFAULTS, WALK, {program(7), NEXT}, {CELESTA, DETUNED_EP}},

        // The walk begins at the first tone of the bank asked for, from the program asked for.
        cursor_case{"from_the_bank_and_program_asked_for", from(16, -1, 7), WALK, {NEXT, NEXT}, {VIBES, HARPSI}},
        cursor_case{"previous_before_a_first_asked_for", from(16, -1, 7), WALK, {PREVIOUS}, {DETUNED_EP}},
        cursor_case{"next_bank_before_a_first_asked_for", from(16, -1, 7), WALK, {NEXT_BANK}, {STANDARD}},
        cursor_case{"previous_bank_before_a_first_asked_for", from(16, -1, 7), WALK, {PREVIOUS_BANK}, {DETUNED_EP}},
        cursor_case{"program_before_a_first_asked_for", from(16, 2, 0), WALK, {program(0)}, {HARPSI}},

        // A bank's tones need not be in one run: each program's variations together.
        cursor_case{"next_bank_through_variations_and_round", DEFAULTS, VARIATIONS,
                    {NEXT_BANK, NEXT_BANK, NEXT_BANK, NEXT_BANK},
                    {"8:3/0 Piano 1w", "16:3/0 European Pf", "0:3/0 Piano 1", "8:3/0 Piano 1w"}},
        cursor_case{"banks_from_among_variations", DEFAULTS, VARIATIONS,
                    {NEXT, NEXT, NEXT, NEXT, NEXT_BANK, PREVIOUS_BANK, NEXT, NEXT, NEXT, NEXT, NEXT, PREVIOUS_BANK},
                    {"0:3/0 Piano 1", "8:3/0 Piano 1w", "16:3/0 European Pf", "0:3/1 Piano 2", "8:3/1 Piano 2w",
                     "0:3/1 Piano 2", "8:3/1 Piano 2w", "0:3/2 Piano 3", "0:3/0 Piano 1", "8:3/0 Piano 1w",
                     "16:3/0 European Pf", "8:3/0 Piano 1w"}},

        // Banks in the order of their numbers, MSB then LSB, a bank not sent first, however the
        // document orders them; those without the program passed over.
        cursor_case{"next_bank_in_the_order_of_the_numbers", DEFAULTS, NUMBERED,
                    {NEXT_BANK, NEXT_BANK, NEXT_BANK, NEXT_BANK},
                    {"0:2/48 Strings 0:2", "0:3/48 Strings 0:3", "1:3/48 Strings 1:3", "8:3/48 Strings 8:3"}},
        cursor_case{"previous_bank_in_the_order_of_the_numbers", DEFAULTS, NUMBERED,
                    {PREVIOUS_BANK, PREVIOUS_BANK, PREVIOUS_BANK, PREVIOUS_BANK},
                    {"1:3/48 Strings 1:3", "0:3/48 Strings 0:3", "0:2/48 Strings 0:2", "8:3/48 Strings 8:3"}},
        cursor_case{"banks_of_another_program_pass_over_those_without_it", DEFAULTS, NUMBERED,
                    {NEXT, NEXT, NEXT, NEXT_BANK, NEXT_BANK, NEXT_BANK, PREVIOUS_BANK},
                    {"8:3/48 Strings 8:3", "0:3/48 Strings 0:3", "0:3/4 Rhodes 0:3", "9:3/4 Rhodes 9:3",
                     "16:3/4 Rhodes 16:3", "0:3/4 Rhodes 0:3", "16:3/4 Rhodes 16:3"}},
        // Synth Strings' program is in no other bank: the first tone of the next, the previous bank.
        cursor_case{"a_program_no_other_bank_has_goes_to_the_next_banks_first_tone", from(-1, -1, 50), NUMBERED,
                    {NEXT_BANK, NEXT, PREVIOUS_BANK, NEXT_BANK},
                    {"0:2/48 Strings 0:2", "-:-/50 Synth Strings", "16:3/4 Rhodes 16:3", "0:3/4 Rhodes 0:3"}},
        // A program named twice in a bank: the first is the one a bank move reaches.
        cursor_case{"a_program_named_twice_in_a_bank_is_reached_at_its_first", DEFAULTS,
                    {tone(0, -1, 7, "Brass"), tone(1, -1, 7, "Brass 2"), tone(1, -1, 7, "Brass 2 again")},
                    {PREVIOUS, NEXT_BANK, NEXT_BANK, PREVIOUS_BANK},
                    {"1:-/7 Brass 2 again", "0:-/7 Brass", "1:-/7 Brass 2", "0:-/7 Brass"}},
        cursor_case{"program_among_variations_stays_in_the_bank", DEFAULTS, VARIATIONS,
                    {NEXT_BANK, program(2), program(0), PREVIOUS_BANK, program(2)},
                    {"8:3/0 Piano 1w", "8:3/1 Piano 2w", "8:3/0 Piano 1w", "0:3/0 Piano 1", "0:3/2 Piano 3"}},

        // A walk of one bank: its banks are that bank, whose first tone each bank move reaches.
        cursor_case{"one_bank", DEFAULTS, ONE_BANK,
                    {NEXT_BANK, NEXT, NEXT, NEXT_BANK, NEXT, NEXT, PREVIOUS_BANK, PREVIOUS, PREVIOUS_BANK},
                    {"0:-/0 A", "0:-/3 B", "0:-/5 C", "0:-/0 A", "0:-/3 B", "0:-/5 C", "0:-/0 A", "0:-/5 C",
                     "0:-/0 A"}},
        cursor_case{"one_bank_previous_before_the_first", DEFAULTS, ONE_BANK, {PREVIOUS, PREVIOUS_BANK, program(4)},
                    {"0:-/5 C", "0:-/0 A", "0:-/3 B"}},
        cursor_case{"one_tone", DEFAULTS, {tone(-1, -1, 9, "Only")},
                    {NEXT, PREVIOUS, NEXT_BANK, PREVIOUS_BANK, program(0), NEXT},
                    {"-:-/9 Only", "-:-/9 Only", "-:-/9 Only", "-:-/9 Only", "-:-/9 Only", "-:-/9 Only"}}),
    [](const testing::TestParamInfo<cursor_case>& c) { return std::string(c.param.name); });

// The next matching tone after the current one, round the walk or the bank, the current last;
// where none matches the cursor stays, and each tone is looked at once.
TEST(tone_cursor, next_matching_goes_round_from_the_tone_after_the_current_one)
{
    const tone_list walk = {tone(0, -1, 0, "A1"), tone(0, -1, 3, "B"), tone(1, -1, 5, "A2"), tone(1, -1, 7, "C")};
    tone_cursor cursor(tone_settings{}, walk);
    int looked_at = 0;
    const auto named = [&](const std::string& prefix) {
        return [&looked_at, prefix](const named_tone& candidate) {
            ++looked_at;
            return candidate.name.rfind(prefix, 0) == 0;
        };
    };
    const auto found = [](const named_tone* tone) { return tone == nullptr ? std::string("none") : described(*tone); };
    EXPECT_EQ(found(cursor.next_matching(named("A"))), "0:-/0 A1");  // before the first move: from the first
    EXPECT_EQ(found(cursor.next_matching(named("A"))), "1:-/5 A2");
    EXPECT_EQ(found(cursor.next_matching(named("A"))), "0:-/0 A1");  // round the end
    EXPECT_EQ(found(cursor.next_matching(named("A1"))), "0:-/0 A1");  // the current one, last
    looked_at = 0;
    EXPECT_EQ(found(cursor.next_matching(named("Z"))), "none");
    EXPECT_EQ(looked_at, 4);
    EXPECT_EQ(described(*cursor.current()), "0:-/0 A1");
    EXPECT_EQ(described(cursor.next()), "0:-/3 B");

    // The bank's 128 programs, from -f's on before the first move.
    tone_settings settings;
    settings.bank_msb = 2;
    settings.first_program = 120;
    tone_cursor bank(settings, {});
    const auto multiple_of_50 = [&](const named_tone& candidate) {
        ++looked_at;
        return candidate.bank_msb == 2 && candidate.program % 50 == 0;
    };
    EXPECT_EQ(found(bank.next_matching(multiple_of_50)), "2:-/0");
    EXPECT_EQ(found(bank.next_matching(multiple_of_50)), "2:-/50");
    looked_at = 0;
    EXPECT_EQ(found(bank.next_matching([&](const named_tone&) { return ++looked_at < 0; })), "none");
    EXPECT_EQ(looked_at, 128);
    EXPECT_EQ(described(*bank.current()), "2:-/50");
}

}  // namespace
