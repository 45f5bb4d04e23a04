/*
 * Turns the words of the command line into a command_line value, or into a message and an exit
 * status. parse_command_line takes one option at a time from getopt_long and hands its value to a
 * small parser, which gives back a value or a refusal; the first refusal is told to the user and
 * ends the reading with status 2. Help and version are printed on the spot, while the other
 * options only fill in fields. getopt_long keeps its place in global variables, which are set
 * afresh on each call, so two calls must not overlap. name_marked_device_by_what_stays later edits
 * the option and value pairs gathered here.
 */
#include "command_line.h"

#include "platform/device_choice.h"
#include "standard_output.h"
#include "tell_user.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace {

// Printed by -h exactly as it stands, through fputs, so a % needs no doubling. The ranges and
// letters here repeat those of the option tables and the switch, and have to be changed along with
// them.
constexpr const char* USAGE = R"(Usage: tonestep [OPTION]...
Hear the tones (MIDI programs) of a MIDI output device one after another: each
key press selects the next program and sounds a test note, the next key press
releases it, and q quits.

  -l, --list             list the MIDI output devices, numbered, and exit
  -d, --device N|TEXT    play to device N of the list, or to the first device
                         whose name or kind contains TEXT (ignoring case)
  -s, --soundfont FILE   play the built-in synthesizer with this SF2 or SF3 file
  -c, --channel 1..16    the MIDI channel to play on (default 1); with -a, the
                         tones that sound there (on 10, the drum kits alone)
  -b, --bank MSB[:LSB]   send Bank Select (each 0..127) before each program;
                         -:LSB sends the LSB alone
  -n, --note NOTE[,NOTE]...
                         the test note: 0..127, or a name such as A4, C#3, Bb2
                         (default 69, which is A4); up to 8 notes make a chord
  -v, --velocity 1..127  the test note's velocity (default 100)
  -f, --first N          the first program, 0..127 (default 0)
  -N, --names            print each tone's name after its number (with -a, its
                         bank first)
  -i, --instrument NAME|FILE
                         the instrument's tones and names from its document: an
                         installed one whose maker and model match NAME (such as
                         sc-88pro), a MIDNAM file, or a Cakewalk .ins file with
                         the instrument after a colon (gmgsxg.ins:Roland GS)
      --instruments      list the installed instrument documents and exit
  -a, --all              step through every tone the instrument names, bank by
                         bank, each with its own Bank Select (the built-in
                         synthesizer: every preset of its SoundFont)
  -m, --mode gm|gm2|gs|xg
                         put the device into General MIDI, General MIDI 2,
                         Roland GS or Yamaha XG mode before the first tone
  -k, --keys             browse with keys: Right or Space the next tone, Left or
                         Backspace the previous, Up and Down the program in the
                         next and previous bank, a number and Enter that
                         program, Enter alone the tone again, . silence, m marks
                         the tone (the marks are printed at the end), ? the
                         keys, q or Ctrl+C quits; each line shows the bank sent
  -t, --every SECONDS    select the next tone each time SECONDS (0.2 to 60)
                         pass, as well as on a key
  -T, --thru[=INPUT]     play the tone being auditioned from a MIDI keyboard:
                         what it plays goes to the device on the tone's channel
                         (with -k, its Program Change selects that program);
                         INPUT is a number from --inputs or a part of a name;
                         none: the first keyboard found
      --inputs           list the MIDI inputs for --thru, numbered, and exit
  -h, --help             print this help and exit
  -V, --version          print the version and exit

A long option may be shortened to any beginning that is no other's, as --dev
for --device.

Exit status: 0 after q or the end of the input; 1 when keys cannot be read,
standard output cannot be written, or the device asked for cannot be opened or
heard; 2 for a bad command line, or a device that is not there; 128+N after
signal N.
)";

// The long options with no letter of their own.
constexpr int LIST_INSTRUMENTS = 256;
// Both values lie past 255, the largest an unsigned char holds, so in the switch they cannot be
// mistaken for the letter of a short option.
constexpr int LIST_INPUTS = 257;

// A null flag makes getopt_long return the last field, so a long option and its letter reach the
// same case of the switch. The row of nulls ends the table, for getopt_long and for the loops in
// problem_with. A new option with a letter also needs that letter in SHORT_OPTIONS, with colons
// that agree with its argument kind here.
constexpr option LONG_OPTIONS[] = {
    {"list", no_argument, nullptr, 'l'},
    {"device", required_argument, nullptr, 'd'},
    {"soundfont", required_argument, nullptr, 's'},
    {"channel", required_argument, nullptr, 'c'},
    {"bank", required_argument, nullptr, 'b'},
    {"note", required_argument, nullptr, 'n'},
    {"velocity", required_argument, nullptr, 'v'},
    {"first", required_argument, nullptr, 'f'},
    {"names", no_argument, nullptr, 'N'},
    {"instrument", required_argument, nullptr, 'i'},
    {"instruments", no_argument, nullptr, LIST_INSTRUMENTS},
    {"all", no_argument, nullptr, 'a'},
    {"mode", required_argument, nullptr, 'm'},
    {"keys", no_argument, nullptr, 'k'},
    {"every", required_argument, nullptr, 't'},
    {"thru", optional_argument, nullptr, 'T'},
    {"inputs", no_argument, nullptr, LIST_INPUTS},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// The leading '+' ends the options at the first word that is none, as tonestep takes no
// operands: getopt_long then never moves the words, and the word it reads is always the one
// at optind when it is called. -T's input, optional, is given joined to it (-T2), as getopt
// takes an optional value.
constexpr const char* SHORT_OPTIONS = "+ld:s:c:b:n:v:f:Ni:am:kt:T::hV";

// Gives back 2, the status that the usage text promises for a bad command line, so that a caller
// can tell the problem and set the status in one step.
int usage_error(const std::string& problem)
{
    // The problem goes in as an argument and not as the format, because it quotes words from the
    // command line, which may hold a %.
    tell_user("%s. Try 'tonestep --help'.", problem.c_str());
    return 2;
}

// What getopt_long found wrong with a word, in words of our own: its own messages differ between
// glibc and mingw-w64, and so do its return values for a flag given a value. Both name, by its
// letter, the option they found in a word they refuse, and 0 when they found none.
std::string problem_with(std::string_view word, int letter)
{
    // A long option is judged by its word and a short one by its letter, as a short one may sit
    // anywhere in a group such as -kx.
    if (word.starts_with("--")) {
        // Without an = the find gives npos, and npos - 2 is still far longer than a word, so
        // substr takes all that follows the dashes. "--note=60" gives "note".
        const std::string_view name = word.substr(2, word.find('=') - 2);
        // A letter here means that the option itself was recognised, so its value must be at
        // fault: one given to a flag, as in --list=3, or one left out, as in a closing --device.
        // Letter 0 skips the loop.
        for (const option* o = LONG_OPTIONS; letter != 0 && o->name != nullptr; ++o) {
            if (o->val == letter)
                return std::string("option '--") + o->name + "' " +
                       (o->has_arg == no_argument ? "takes no value" : "needs a value");
        }
        // A word that begins several options is refused without naming them, and alike with one
        // that begins none: which options it could be, the message finds for itself.
        std::vector<std::string> candidates;
        // An empty name, as in "--=x", begins every option; without the check for it the message
        // would list the whole table.
        for (const option* o = LONG_OPTIONS; o->name != nullptr; ++o) {
            if (!name.empty() && std::string_view(o->name).starts_with(name))
                candidates.push_back(std::string("--") + o->name);
        }
        // An ambiguous word has at least two candidates, so with fewer the word is reported as
        // unknown.
        if (candidates.size() < 2)
            return "unknown option '" + std::string(word) + "'";
        // Commas join all but the last, which gets "or": --in gives "--instrument, --instruments
        // or --inputs", in the order of the table.
        std::string listed = candidates.front();
        for (std::size_t i = 1; i < candidates.size(); ++i)
            listed += (i + 1 == candidates.size() ? " or " : ", ") + candidates[i];
        return "option '--" + std::string(name) + "' is ambiguous: " + listed;
    }
    // A short option: either one that needs a value, at the end of the words, or a letter
    // that is none, named as getopt names it, with the group it is in.
    const bool printable = letter > ' ' && letter < 0x7f;
    // A control character or a byte outside ASCII is not shown as a letter of its own; the message
    // quotes the whole word instead.
    if (!printable)
        return "unknown option '" + std::string(word) + "'";
    const std::string option = std::string("-").append(1, static_cast<char>(letter));
    // SHORT_OPTIONS also holds '+' and ':', which are no options. The isalnum test below keeps -:
    // from being told that it needs a value.
    const bool an_option = std::string_view(SHORT_OPTIONS).find(static_cast<char>(letter)) != std::string_view::npos;
    if (std::isalnum(letter) && an_option)
        return "option '" + option + "' needs a value";
    // The group is named only when it says more than the letter does: -x alone gives "unknown
    // option '-x'", while -kx adds "in '-kx'".
    return "unknown option '" + option + "'" + (word == option ? "" : " in '" + std::string(word) + "'");
}

// The two ends of the names are the ends of the range as parse_note counts: C-1 is 0 + 12 * 0 = 0,
// and G9 is 7 + 12 * 10 = 127.
constexpr const char* NOTE_ADVICE = "give a note from 0 to 127, or a name from C-1 to G9 such as A4, C#3 or Bb2";

// Counts semitones up from C within one octave, in either case of letter; -1 says that the letter
// names no note, which parse_note tests before it adds anything.
int semitone_of(char letter)
{
    // toupper is undefined for a negative char other than EOF, which a byte outside ASCII can be
    // where char is signed; hence the cast.
    switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'C': return 0;
    case 'D': return 2;
    case 'E': return 4;
    case 'F': return 5;
    case 'G': return 7;
    case 'A': return 9;
    case 'B': return 11;
    default: return -1;
    }
}

}  // namespace

// Reads a whole number from low to high, both included, and gives nothing for any other text.
// Leading zeros are allowed, so "007" is 7.
std::optional<int> parse_number(std::string_view text, int low, int high)
{
    // from_chars would take a leading minus, so the digits are checked first. The empty text needs
    // its own test, since all_of holds for an empty range.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too long for an int comes back as an error and is refused like one out of range.
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// Takes a plain number or a letter, an optional # or b, and an octave from -1 to 9. A4 is 9 + 12 *
// (4 + 1) = 69.
std::optional<int> parse_note(std::string_view text)
{
    if (auto number = parse_number(text, 0, 127))
        return number;
    if (text.empty() || semitone_of(text.front()) < 0)
        return std::nullopt;
    // The letter is taken off before the accidental is looked for, so in "Bb2" the first B is the
    // note and the b a flat: 11 - 1 + 12 * 3 = 46.
    int note = semitone_of(text.front());
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '#' || text.front() == 'b')) {
        note += text.front() == '#' ? 1 : -1;
        text.remove_prefix(1);
    }
    const bool below_zero = !text.empty() && text.front() == '-';
    if (below_zero)
        text.remove_prefix(1);
    // The minus was taken off above because parse_number takes digits alone. With it only octave 1
    // passes, so C-2 and C-0 are refused.
    const auto octave = parse_number(text, 0, 9);
    if (!octave || (below_zero && *octave != 1))
        return std::nullopt;
    // Octave -1 holds notes 0 to 11.
    note += 12 * ((below_zero ? -*octave : *octave) + 1);
    // An accidental or a high octave can still leave the range: Cb-1 comes to -1 and G#9 to 128.
    if (note < 0 || note > 127)
        return std::nullopt;
    return note;
}

// In the result -1 marks a half that is not sent: "5" gives {5, -1}, "5:3" gives {5, 3} and "-:3"
// gives {-1, 3}.
std::optional<bank_select> parse_bank(std::string_view text)
{
    const auto colon = text.find(':');
    const std::string_view msb_text = text.substr(0, colon);
    // "-" is an MSB that is not sent, as a tone line shows it: "-:3" sends the LSB alone.
    const auto msb = msb_text == "-" ? std::optional<int>(-1) : parse_number(msb_text, 0, 127);
    if (!msb)
        return std::nullopt;
    // A lone "-" would send neither half, so it is refused.
    if (colon == std::string_view::npos)
        return *msb >= 0 ? std::optional<bank_select>(bank_select{*msb, -1}) : std::nullopt;
    // All after the first colon has to be one number, so "5:" and "5:3:1" are both refused.
    const auto lsb = parse_number(text.substr(colon + 1), 0, 127);
    if (!lsb)
        return std::nullopt;
    return bank_select{*msb, *lsb};
}

// Gives the notes in the order typed, or the message that says what is wrong with them; the caller
// tells the two apart by the type held.
std::variant<std::vector<int>, std::string> parse_notes(std::string_view text)
{
    std::vector<int> notes;
    // The words as typed, index for index with notes, so that a message can quote them. They are
    // views into the caller's text, which outlives them.
    std::vector<std::string_view> given;
    for (;;) {
        const auto comma = text.find(',');
        const std::string_view word = text.substr(0, comma);
        const auto note = parse_note(word);
        if (!note) {
            // Two commas in a row, or one at either end, leave an empty word, for which quoting it
            // as no note would say little.
            if (word.empty())
                return std::string("give the notes separated by single commas");
            return std::string("'").append(word).append("' is no note; ").append(NOTE_ADVICE);
        }
        // Notes are compared by number and not by spelling, so "C#4,Db4" is refused, as both are
        // 61. This comes before the count, so a repeat past the limit is still reported as a
        // repeat.
        for (std::size_t i = 0; i < notes.size(); ++i) {
            if (notes[i] == *note)
                return std::string("'").append(given[i]).append("' and '").append(word).append(
                    "' are the same note; give each once");
        }
        if (notes.size() == MAX_CHORD_NOTES)
            return "give at most " + std::to_string(MAX_CHORD_NOTES) + " notes";
        notes.push_back(*note);
        given.push_back(word);
        if (comma == std::string_view::npos)
            return notes;
        text.remove_prefix(comma + 1);
    }
}

std::optional<std::chrono::milliseconds> parse_step_interval(std::string_view text)
{
    // Decimal digits with a point or none, as a person writes seconds; no sign, exponent or comma.
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Either side of the point may be empty but not both: "2." and ".5" pass, "." does not. A
    // second point falls into the fraction and fails there as no digit.
    if (whole.size() + fraction.size() == 0 || !digits(whole) || !digits(fraction))
        return std::nullopt;
    double seconds = 0;
    // Filling both sides gives from_chars a digit before and after the point: ".5" becomes "0.50"
    // and "2" becomes "2.0".
    const std::string number = (whole.empty() ? "0" : std::string(whole)) + "." + std::string(fraction) + "0";
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seconds);
    if (error != std::errc{} || end != number.data() + number.size())
        return std::nullopt;
    if (seconds < MIN_STEP_INTERVAL_SECONDS || seconds > MAX_STEP_INTERVAL_SECONDS)
        return std::nullopt;
    // Rounded to the nearest millisecond and not cut off, as a decimal fraction is seldom exact in
    // a double. "1.5" gives 1500.
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

// Reads options until getopt_long has no more, then refuses any word left over. The exit status is
// set only when help or the version was printed or something was refused; the caller has to look
// at it before using the settings, which may then be half filled.
command_line parse_command_line(int argc, const char* const argv[])
{
    command_line result;
    tone_settings& settings = result.settings;
    const auto refuse = [&](const std::string& problem) {
        result.exit_status = usage_error(problem);
        return result;
    };
    const auto bad_value = [&](const char* option, const char* value, const char* wanted) {
        return refuse(std::string(option) + " '" + value + "': " + wanted);
    };
    const auto print = [&](const char* text) {
        // A listing that could not be written out ends with status 1, as the usage text says of
        // standard output.
        std::fputs(text, stdout);
        result.exit_status = flush_listing() ? 0 : 1;
        return result;
    };

    // The options that choose what plays, by their letters: the last of each counts.
    std::map<std::string, std::string> chosen;
    // The word after the latest --thru, where an input given apart from it would be.
    int after_thru = -1;

    // getopt_long's words are not const, as it may reorder them; the leading '+' keeps it from that.
    char* const* words = const_cast<char* const*>(argv);
    opterr = 0;  // its messages are not ours
    optind = 0;  // from the start, whoever read words before
    for (;;) {
        // Noted before the call, which moves optind on, so that problem_with can quote the word
        // being read. optind is 0 before the first call, and the max keeps that from pointing at
        // the program's name.
        const int word = std::max(optind, 1);
        const int found = getopt_long(argc, words, SHORT_OPTIONS, LONG_OPTIONS, nullptr);
        if (found == -1)
            break;
        const char* value = optarg;
        switch (found) {
        case 'l':
            result.list = true;
            break;
        case 'N':
            settings.names = true;
            break;
        case 'a':
            settings.all_tones = true;
            break;
        case LIST_INSTRUMENTS:
            result.list_instruments = true;
            break;
        case LIST_INPUTS:
            result.list_inputs = true;
            break;
        case 'T':
            if (value != nullptr && *value == '\0')
                return bad_value("--thru", value,
                                 "give a number from 'tonestep --inputs' or a part of an input's name, or "
                                 "no value for the first keyboard");
            // An empty string stands for no value, the first keyboard found; that is why an empty
            // value typed as --thru= is refused above.
            settings.thru = value == nullptr ? std::string() : std::string(value);
            // Only a --thru without a value leaves a place where a stray input might stand; one
            // with a value clears what an earlier --thru set.
            after_thru = value == nullptr ? word + 1 : -1;
            break;
        case 'i':
            if (*value == '\0')
                return bad_value("--instrument", value,
                                 "give a maker and model from 'tonestep --instruments', or a .midnam or .ins file");
            result.instrument = value;
            chosen["-i"] = value;
            break;
        case 'm':
            if (const auto mode = parse_system_mode(value)) {
                settings.mode = *mode;
                chosen["-m"] = value;
            }
            else
                return bad_value("--mode", value, "give gm, gm2, gs or xg");
            break;
        case 'h':
            return print(USAGE);
        case 'V':
            return print("tonestep " TONESTEP_VERSION "\n");
        case 'd':
            if (*value == '\0')
                return bad_value("--device", value,
                                 "give a number from 'tonestep --list' or a part of a device's name");
            result.device.device = value;
            settings.device_named = true;
            chosen["-d"] = value;
            break;
        case 's':
            if (*value == '\0')
                return bad_value("--soundfont", value, "give an SF2 or SF3 file");
            result.device.soundfont = value;
            settings.device_named = true;
            chosen["-s"] = value;
            break;
        case 'c':
            if (const auto channel = parse_number(value, 1, 16)) {
                // Kept from 0 to 15, so channel 10 is stored as 9. channel_chosen tells an
                // explicit -c 1 from the default.
                settings.channel = *channel - 1;
                settings.channel_chosen = true;
            } else
                return bad_value("--channel", value, "give a channel from 1 to 16");
            break;
        case 'b':
            if (const auto bank = parse_bank(value)) {
                settings.bank_msb = bank->msb;
                settings.bank_lsb = bank->lsb;
            } else {
                return bad_value("--bank", value, "give MSB or MSB:LSB, each from 0 to 127");
            }
            break;
        case 'n':
            // One note and a list go apart so that a single bad note gets the plain advice,
            // without the word being quoted twice.
            if (std::string_view(value).find(',') == std::string_view::npos) {
                if (const auto note = parse_note(value))
                    settings.notes = {*note};
                else
                    return bad_value("--note", value, NOTE_ADVICE);
            } else {
                auto notes = parse_notes(value);
                if (const auto* problem = std::get_if<std::string>(&notes))
                    return bad_value("--note", value, problem->c_str());
                settings.notes = std::get<std::vector<int>>(std::move(notes));
            }
            break;
        case 'k':
            settings.browse_keys = true;
            break;
        case 't':
            if (const auto interval = parse_step_interval(value))
                settings.step_interval = *interval;
            else
                return bad_value("--every", value, "give the seconds from 0.2 to 60, such as 2 or 1.5");
            break;
        case 'v':
            if (const auto velocity = parse_number(value, 1, 127))
                settings.velocity = *velocity;
            else
                return bad_value("--velocity", value, "give a velocity from 1 to 127 (0 would release the note)");
            break;
        case 'f':
            if (const auto first = parse_number(value, 0, 127))
                settings.first_program = *first;
            else
                return bad_value("--first", value, "give a program from 0 to 127");
            break;
        default:
            // Both an unknown option and a missing value end up here, and optopt holds the letter
            // that getopt_long blames.
            return refuse(problem_with(argv[word], optopt));
        }
    }
    // The leading '+' stops the reading at the first word that is no option, so options typed
    // after it are not read either; the message names that first word.
    if (optind < argc) {
        // An optional value is never the next word: "--thru 2" meant "--thru=2".
        if (optind == after_thru)
            return refuse("unexpected argument '" + std::string(argv[optind]) + "'; give an input joined to it, as --thru=" +
                          argv[optind] + " or -T" + argv[optind]);
        return refuse("unexpected argument '" + std::string(argv[optind]) + "'");
    }
    // The pairs go in this fixed order, whatever order they were typed in, each option directly
    // followed by its value.
    for (const char* option : {"-d", "-s", "-i", "-m"}) {
        if (const auto given = chosen.find(option); given != chosen.end())
            settings.chosen_options.insert(settings.chosen_options.end(), {option, given->second});
    }
    return result;
}

// Puts lasting_device in place of a -d value that is a list number; a -d given as text stays as
// typed. An empty lasting_device changes nothing.
void name_marked_device_by_what_stays(tone_settings& settings, const std::string& lasting_device)
{
    std::vector<std::string>& options = settings.chosen_options;
    // Steps by pairs, so that a value which itself reads "-d" is not taken for the option. Writing
    // option + 1 < size, and not size - 1, keeps an empty list from wrapping round.
    for (std::size_t option = 0; option + 1 < options.size() && !lasting_device.empty(); option += 2) {
        if (options[option] == "-d" && device_number(options[option + 1]))
            options[option + 1] = lasting_device;
    }
}
