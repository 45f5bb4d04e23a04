#include "command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* USAGE = R"(Usage: tonestep [OPTION]...
Hear the tones (MIDI programs) of a MIDI output device one after another: each
key press selects the next program and sounds a test note, the next key press
releases it, and q quits.

  -l, --list             list the MIDI output devices, numbered, and exit
  -d, --device N|TEXT    play to device N of the list, or to the first device
                         whose name contains TEXT (ignoring case)
  -s, --soundfont FILE   play the built-in synthesizer with this SF2 or SF3 file
  -c, --channel 1..16    the MIDI channel to play on (default 1)
  -b, --bank MSB[:LSB]   send Bank Select (each 0..127) before each program
  -n, --note NOTE        the test note: 0..127, or a name such as A4, C#3, Bb2
                         (default 69, which is A4)
  -v, --velocity 1..127  the test note's velocity (default 100)
  -f, --first N          the first program, 0..127 (default 0)
  -N, --names            print each tone's name after its number
  -h, --help             print this help and exit
  -V, --version          print the version and exit

Exit status: 0 after q or the end of the input; 1 when keys cannot be read or
standard output cannot be written; 2 for a bad command line, or a device that
is not there; 128+N after signal N.
)";

int usage_error(const std::string& problem)
{
    std::fprintf(stderr, "tonestep: %s. Try 'tonestep --help'.\n", problem.c_str());
    return 2;
}

// The first word that the parser did not take: an option it does not know, or an operand,
// of which tonestep takes none.
std::string stray_argument_problem(const std::vector<std::string>& stray, bool options_ended)
{
    const auto first = std::find_if(stray.begin(), stray.end(), [](const std::string& word) { return word != "--"; });
    if (first == stray.end())
        return "";
    if (!options_ended && first->size() > 1 && first->front() == '-')
        return "unknown option '" + *first + "'";
    return "unexpected argument '" + *first + "'";
}

int semitone_of(char letter)
{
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

std::optional<int> parse_number(std::string_view text, int low, int high)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<int> parse_note(std::string_view text)
{
    if (auto number = parse_number(text, 0, 127))
        return number;
    if (text.empty() || semitone_of(text.front()) < 0)
        return std::nullopt;
    int note = semitone_of(text.front());
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '#' || text.front() == 'b')) {
        note += text.front() == '#' ? 1 : -1;
        text.remove_prefix(1);
    }
    const bool below_zero = !text.empty() && text.front() == '-';
    if (below_zero)
        text.remove_prefix(1);
    const auto octave = parse_number(text, 0, 9);
    if (!octave || (below_zero && *octave != 1))
        return std::nullopt;
    // Octave -1 holds notes 0 to 11.
    note += 12 * ((below_zero ? -*octave : *octave) + 1);
    if (note < 0 || note > 127)
        return std::nullopt;
    return note;
}

std::optional<bank_select> parse_bank(std::string_view text)
{
    const auto colon = text.find(':');
    const auto msb = parse_number(text.substr(0, colon), 0, 127);
    if (!msb)
        return std::nullopt;
    if (colon == std::string_view::npos)
        return bank_select{*msb, -1};
    const auto lsb = parse_number(text.substr(colon + 1), 0, 127);
    if (!lsb)
        return std::nullopt;
    return bank_select{*msb, *lsb};
}

command_line parse_command_line(int argc, const char* const argv[])
{
    command_line result;
    CLI::App app("", "tonestep");
    app.set_help_flag();
    app.allow_extras();
    bool help = false;
    bool version = false;
    std::string channel;
    std::string bank;
    std::string note;
    std::string velocity;
    std::string first;
    app.add_flag("-h,--help", help);
    app.add_flag("-V,--version", version);
    app.add_flag("-l,--list", result.list);
    app.add_option("-d,--device", result.device.device);
    app.add_option("-s,--soundfont", result.device.soundfont);
    app.add_option("-c,--channel", channel);
    app.add_option("-b,--bank", bank);
    app.add_option("-n,--note", note);
    app.add_option("-v,--velocity", velocity);
    app.add_option("-f,--first", first);
    app.add_flag("-N,--names", result.settings.names);
    // As with most commands, an option given twice takes the last value.
    for (CLI::Option* option : app.get_options())
        option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch& error) {
        // "--note: 1 required TEXT missing": a value is missing.
        const std::string what = error.what();
        result.exit_status = usage_error("option '" + what.substr(0, what.find(':')) + "' needs a value");
        return result;
    } catch (const CLI::ParseError& error) {
        result.exit_status = usage_error(error.what());
        return result;
    }
    const bool options_ended = std::find(argv + 1, argv + argc, std::string_view("--")) != argv + argc;
    if (const std::string problem = stray_argument_problem(app.remaining(), options_ended); !problem.empty()) {
        result.exit_status = usage_error(problem);
        return result;
    }
    if (help) {
        std::fputs(USAGE, stdout);
        result.exit_status = 0;
        return result;
    }
    if (version) {
        std::printf("tonestep %s\n", TONESTEP_VERSION);
        result.exit_status = 0;
        return result;
    }

    tone_settings& settings = result.settings;
    auto bad_value = [&](const char* option, const std::string& value, const char* wanted) {
        result.exit_status = usage_error(std::string(option) + " '" + value + "': " + wanted);
        return result;
    };
    if (app.count("--device") > 0 && result.device.device.empty())
        return bad_value("--device", "", "give a number from 'tonestep --list' or a part of a device's name");
    if (app.count("--soundfont") > 0 && result.device.soundfont.empty())
        return bad_value("--soundfont", "", "give an SF2 or SF3 file");
    if (app.count("--channel") > 0) {
        const auto value = parse_number(channel, 1, 16);
        if (!value)
            return bad_value("--channel", channel, "give a channel from 1 to 16");
        settings.channel = *value - 1;
    }
    if (app.count("--bank") > 0) {
        const auto value = parse_bank(bank);
        if (!value)
            return bad_value("--bank", bank, "give MSB or MSB:LSB, each from 0 to 127");
        settings.bank_msb = value->msb;
        settings.bank_lsb = value->lsb;
    }
    if (app.count("--note") > 0) {
        const auto value = parse_note(note);
        if (!value)
            return bad_value("--note", note,
                             "give a note from 0 to 127, or a name from C-1 to G9 such as A4, C#3 or Bb2");
        settings.note = *value;
    }
    if (app.count("--velocity") > 0) {
        const auto value = parse_number(velocity, 1, 127);
        if (!value)
            return bad_value("--velocity", velocity, "give a velocity from 1 to 127 (0 would release the note)");
        settings.velocity = *value;
    }
    if (app.count("--first") > 0) {
        const auto value = parse_number(first, 0, 127);
        if (!value)
            return bad_value("--first", first, "give a program from 0 to 127");
        settings.first_program = *value;
    }
    return result;
}
