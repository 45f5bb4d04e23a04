#include "tone_stepper.h"

#include "browse_keys.h"
#include "instrument/name_words.h"
#include "marks_file.h"
#include "platform/kept_file.h"
#include "midi/general_midi_names.h"
#include "midi/short_message.h"
#include "platform/key_input.h"
#include "platform/midi_out.h"
#include "platform/midi_thru.h"
#include "printable_text.h"
#include "search_echo.h"
#include "standard_output.h"
#include "stepper_constants.h"
#include "tell_user.h"
#include "termination_request.h"
#include "tone_cursor.h"
#include "tone_marks.h"
#include "walk_tones.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

namespace {

using std::chrono::steady_clock;

constexpr const char* BROWSE_PROMPT = "push Space or Right for the next tone, ? for the keys, q to quit\n";
constexpr const char* BROWSE_KEYS_HELP = "keys:\n"
                                         "  Right, Space     the next tone\n"
                                         "  Left, Backspace  the previous tone\n"
                                         "  Up, Down         the next, the previous bank\n"
                                         "  digits, Enter    that program\n"
                                         "  Enter            this tone again\n"
                                         "  .                silence\n"
                                         "  m                mark this tone, or unmark it\n"
                                         "  /, words, Enter  the next tone whose name holds the words\n"
                                         "  n                the next tone they find\n"
                                         "  ?                these keys\n"
                                         "  q, Ctrl+C        quit\n";

// Writes a text to standard output and sends it on at once, so that a reader on a pipe sees it
// when it happens and nothing is left in the buffer if the program is ended from outside. Once
// a text cannot be written (the reader has gone, the disk is full), the error is kept and the
// run ends before anything more sounds.
class run_output {
public:
    bool write(const std::string& text)
    {
        if (error_ == 0) {
            std::fputs(text.c_str(), stdout);
            error_ = flush_standard_output();
        }
        return error_ == 0;
    }
    int error() const { return error_; }

private:
    int error_ = 0;
};

// What a run knows of the names of its tones: the instrument a document describes, if any,
// otherwise the device.
struct tone_namer {
    midi_out_handle h;
    const tone_settings& settings;
    const tone_list* instrument_tones;
    bool instrument_known;

    // The name of a program in its bank: the instrument's name for it on this channel when a
    // document describes the instrument (nothing where it names none), else the device's own name
    // when it knows one, the General MIDI name for the first bank of a melodic channel, and
    // nothing elsewhere, where a General MIDI name would be wrong. As its maker wrote it.
    std::string program_name(const named_tone& tone) const
    {
        if (instrument_known) {
            const named_tone* named = instrument_tones == nullptr
                                          ? nullptr
                                          : find_tone(*instrument_tones, tone.bank_msb, tone.bank_lsb, tone.program);
            return named == nullptr ? "" : named->name;
        }
        if (auto own = midi_out_program_name(h, settings.channel, tone.bank_msb, tone.bank_lsb, tone.program))
            return *own;
        const bool first_bank = tone.bank_msb <= 0 && tone.bank_lsb <= 0;
        if (first_bank && settings.channel != PERCUSSION_CHANNEL)
            return std::string(general_midi_program_name(tone.program));
        return "";
    }

    // The tone's name, wherever it comes from: a walk's tones carry their own.
    std::string name(const named_tone& tone) const
    {
        return settings.all_tones ? tone.name : program_name(tone);
    }

    // The General MIDI program a tone is, for a search to find it by its family's name too, or
    // -1: as a walk's tones are chosen with --only, by the name the tone goes by here.
    int general_midi_program(const named_tone& tone) const
    {
        const walk_origin origin = instrument_known ? walk_origin::document : walk_origin::soundfont;
        if (settings.all_tones)
            return general_midi_program_of(tone, settings.channel, origin);
        named_tone named = tone;
        named.name = program_name(tone);
        return general_midi_program_of(named, settings.channel, origin);
    }

    // What follows the number on a tone line: with names, the name; in a walk, the bank before
    // it and the channel it sounds on when that is not the run's. With keys, whose Up and Down
    // change the bank, the bank is shown whenever a Bank Select is sent, names or not. Names are
    // whatever their makers wrote: they are printed as text, never as the terminal's commands.
    std::string description(const named_tone& tone) const
    {
        const bool bank_shown = settings.browse_keys || (settings.names && settings.all_tones);
        std::string described;
        if (const std::string bank = bank_select_text(tone); bank_shown && !bank.empty())
            described += "bank " + bank + " ";
        if (!settings.names)
            return described;
        if (!settings.all_tones)
            return described + printable_shown_name(program_name(tone));
        if (tone.channel >= 0 && tone.channel != settings.channel)
            described += "channel " + std::to_string(tone.channel + 1) + " ";
        return described + printable_shown_name(tone.name);
    }
};

// Sounds one tone at a time: its line first, then its Bank Select and Program Change, then its
// notes, which sound until they are released.
class tone_player {
public:
    tone_player(midi_out_handle h, const tone_settings& settings, const tone_namer& namer, run_output& output,
                std::optional<steady_clock::time_point> mode_settled)
        : h_(h), settings_(settings), namer_(namer), output_(output), mode_settled_(mode_settled)
    {
    }
    tone_player(const tone_player&) = delete;
    tone_player& operator=(const tone_player&) = delete;

    // From now on the keyboard played through plays the tone being auditioned: the run's channel
    // until a tone sounds on another.
    void play_through(const std::string& input)
    {
        // A run without a device goes on in silence: there is nothing to play the keyboard to.
        if (h_ == nullptr)
            return;
        // The channel first, for the keyboard's first message.
        thru_channel_ = settings_.channel;
        midi_thru_sound_on(h_, *thru_channel_);
        midi_thru_start(h_, input, settings_.browse_keys);
    }

    // The keyboard's notes still held are released and the input closed: before the reset.
    void stop_playing_through()
    {
        if (thru_channel_)
            midi_thru_stop(h_);
        thru_channel_.reset();
    }

    int channel_of(const named_tone& tone) const { return tone.channel >= 0 ? tone.channel : settings_.channel; }

    // False when its line could not be written, or the run was asked to terminate while the
    // instrument got into its mode: then nothing is sent.
    bool start(const named_tone& tone)
    {
        if (!output_.write("tone no " + std::to_string(tone.program) + " " + namer_.description(tone) + "\n"))
            return false;
        // An instrument put into a mode must be given the time to get there before it hears a tone.
        if (mode_settled_) {
            std::this_thread::sleep_until(*mode_settled_);
            mode_settled_.reset();
            if (termination_requested())
                return false;
        }
        const int channel = channel_of(tone);
        if (tone.bank_msb >= 0)
            midi_out_short_msg(h_, control_change(channel, BANK_SELECT_MSB, tone.bank_msb));
        if (tone.bank_lsb >= 0)
            midi_out_short_msg(h_, control_change(channel, BANK_SELECT_LSB, tone.bank_lsb));
        midi_out_short_msg(h_, program_change(channel, tone.program));
        // The keyboard follows the tone to its channel once the tone is there.
        if (thru_channel_ && *thru_channel_ != channel) {
            midi_thru_sound_on(h_, channel);
            thru_channel_ = channel;
        }
        for (const int note : settings_.notes)
            midi_out_short_msg(h_, note_on(channel, note, settings_.velocity));
        sounding_channel_ = channel;
        return true;
    }

    void release()
    {
        if (!sounding_channel_)
            return;
        for (const int note : settings_.notes)
            midi_out_short_msg(h_, note_on(*sounding_channel_, note, 0));
        sounding_channel_.reset();
    }

private:
    midi_out_handle h_;
    const tone_settings& settings_;
    const tone_namer& namer_;
    run_output& output_;
    std::optional<steady_clock::time_point> mode_settled_;
    std::optional<int> sounding_channel_;
    // The channel the keyboard played through plays on; none while it is not played through.
    std::optional<int> thru_channel_;
};

// Waits for a key, until the deadline when there is one. A program the keyboard played through
// asks for is a key only to a run that browses with keys: any other goes on waiting.
int read_key_before(const std::optional<steady_clock::time_point>& deadline, bool program_asked_wanted = false)
{
    for (;;) {
        const int code = deadline ? read_key_until(*deadline) : read_key();
        if (code != KEY_PROGRAM_ASKED || program_asked_wanted)
            return code;
    }
}

std::optional<steady_clock::time_point> after(const std::optional<std::chrono::milliseconds>& interval,
                                              steady_clock::time_point from)
{
    if (!interval)
        return std::nullopt;
    return from + *interval;
}

// When a step the time has come for counts as started: when it was due, however late the
// program was woken or took to write its line and send, so that the n-th step comes at the
// start plus n intervals and a hundred steps take a hundred intervals, not a few milliseconds
// more each. After a hold-up of a whole interval or more (the program was stopped), from now:
// the steps it missed are let go, not played one on top of the other to catch up.
steady_clock::time_point step_started(steady_clock::time_point due, std::chrono::milliseconds interval)
{
    const auto now = steady_clock::now();
    return now - due < interval ? due : now;
}

// One key starts the next tone, the next key releases it; q while no note sounds ends the run.
// Stepping on its own, the next tone starts each time the interval passes, and is released
// half-way through it; a key does what it does and the interval starts again from it.
void step_on_each_key(tone_player& player, tone_cursor& cursor, const tone_settings& settings)
{
    const auto interval = settings.step_interval;
    auto next_step = after(interval, steady_clock::now());
    for (;;) {
        const int key = read_key_before(next_step);
        if (key == QUIT_KEY || key == KEY_READ_FAILED)
            return;
        const std::optional<steady_clock::time_point> due =
            key == KEY_TIMED_OUT ? std::optional(step_started(*next_step, *interval)) : std::nullopt;
        if (!player.start(cursor.next()))
            return;
        const auto started = due ? *due : steady_clock::now();
        // Any code releases the note, q and a failed read included.
        const int release_key = read_key_before(interval ? std::optional(started + *interval / 2) : std::nullopt);
        player.release();
        if (release_key == KEY_READ_FAILED)
            return;
        next_step = after(interval, release_key == KEY_TIMED_OUT ? started : steady_clock::now());
    }
}

// Writes the marks file again with the tone marked or unmarked, as other runs have left it
// meanwhile; a failure is told, and the run goes on with its marks, which it tells at the end.
void keep_mark_in_file(const tone_settings& settings, const named_tone& tone, bool marked)
{
    std::string problem;
    const auto change = [&](std::string_view text) {
        return text_with_mark(text, tone, marked, settings.chosen_options);
    };
    if (!rewrite_kept_file(settings.marks_file, LARGEST_MARKS_FILE, change, problem))
        tell_user("cannot keep the mark in %s: %s; the marks are printed at the end",
                  printable(settings.marks_file).c_str(), problem.c_str());
}

// The marks of this run's chosen options that the marks file holds, counted as marked; false
// when the file cannot be used, which is told.
bool read_kept_marks(const tone_settings& settings, tone_marks& marks)
{
    if (settings.marks_file.empty())
        return true;
    std::string problem;
    const auto text = read_kept_file(settings.marks_file, LARGEST_MARKS_FILE, problem);
    if (!text) {
        tell_user("cannot keep marks in %s: %s; name another file with --marks",
                  printable(settings.marks_file).c_str(), problem.c_str());
        return false;
    }
    for (const kept_mark& mark : marks_of_run(*text, settings.chosen_options))
        marks.keep(mark.tone);
    return true;
}

// The walk's tones that are marked, in the walk's order: with --marked, the walk goes through
// them alone. Each sounds on its own channel, or the run's.
tone_list marked_tones_of(const tone_list& walk, const tone_marks& marks, int run_channel)
{
    tone_list marked;
    for (const named_tone& tone : walk) {
        if (marks.marked(tone, tone.channel >= 0 ? tone.channel : run_channel))
            marked.push_back(tone);
    }
    return marked;
}

// Keys browse the tones: each key that selects a tone releases the one sounding and sounds it,
// and it sounds until the next such key, a release or the end. Marks are kept for the end.
void browse_with_keys(tone_player& player, tone_cursor& cursor, tone_marks& marks, const tone_namer& namer,
                      run_output& output, const tone_settings& settings, midi_out_handle h)
{
    browse_keys keys;
    search_echo echo;
    const bool echoed = standard_output_is_terminal();
    auto next_step = after(settings.step_interval, steady_clock::now());
    for (;;) {
        // A run stepping on its own waits while the words of a search are typed: a tone line
        // would break into them, and the tone they look from would move.
        const int code = read_key_before(keys.typing_words() ? std::nullopt : next_step, true);
        // Words being typed when the run ends (the input's end, a request to terminate) are let
        // go, their echo cleared for what is printed at the end.
        if (code == KEY_READ_FAILED) {
            output.write(echo.clear());
            return;
        }
        std::optional<browse_command> command;
        const bool timed = code == KEY_TIMED_OUT;
        if (timed) {
            command = browse_command{browse_action::next_tone};
            next_step = after(settings.step_interval, step_started(*next_step, *settings.step_interval));
        } else if (code == KEY_PROGRAM_ASKED) {
            // The keyboard's Program Change selects its program as its digits and Enter would.
            // Words being typed stay; their echo is redrawn by the next key, after the tone's line.
            next_step = after(settings.step_interval, steady_clock::now());
            if (!output.write(echo.clear()))
                return;
            if (const std::optional<int> program = midi_thru_program_asked(h))
                command = browse_command{browse_action::program, *program};
        } else {
            next_step = after(settings.step_interval, steady_clock::now());
            command = keys.take(code, key_code_follows());
        }
        if (!command)
            continue;

        const named_tone* tone = nullptr;
        switch (command->action) {
        case browse_action::next_tone: tone = &cursor.next(); break;
        case browse_action::previous_tone: tone = &cursor.previous(); break;
        case browse_action::next_bank: tone = &cursor.next_bank(); break;
        case browse_action::previous_bank: tone = &cursor.previous_bank(); break;
        case browse_action::program: tone = &cursor.program(command->program); break;
        case browse_action::again: tone = cursor.current(); break;
        case browse_action::release: player.release(); break;
        case browse_action::mark:
            if (const named_tone* current = cursor.current()) {
                named_tone named = *current;
                named.name = namer.name(*current);
                const bool marked = marks.toggle(named, player.channel_of(*current));
                // Kept before it is told: once the line is seen, the file holds the mark.
                if (!settings.marks_file.empty()) {
                    named.channel = player.channel_of(*current);
                    keep_mark_in_file(settings, named, marked);
                }
                if (!output.write("tone no " + std::to_string(current->program) + (marked ? " marked\n" : " unmarked\n")))
                    return;
            }
            break;
        case browse_action::help:
            if (!output.write(BROWSE_KEYS_HELP))
                return;
            break;
        case browse_action::search_typing:
            if (echoed && !output.write(echo.show(command->words)))
                return;
            break;
        case browse_action::search_given_up:
            if (!output.write(echo.clear()))
                return;
            break;
        case browse_action::search:
        case browse_action::search_next: {
            if (!output.write(echo.clear()))
                return;
            const name_words words(command->words);
            if (words.empty())
                break;  // nothing but blanks and punctuation: given up, as Enter on nothing
            if (words.past_bounds() && command->action == browse_action::search)
                tell_user("only the first %zu words of a search are looked for, each cut to %zu bytes",
                          name_words::MOST_WORDS, name_words::LONGEST_WORD);
            tone = cursor.next_matching([&](const named_tone& candidate) {
                return words.match(namer.name(candidate), namer.general_midi_program(candidate));
            });
            if (tone == nullptr && !output.write("no tone's name holds '" + words.text() + "'\n"))
                return;
            break;
        }
        case browse_action::quit:
            output.write(echo.clear());
            return;
        }
        if (tone == nullptr)
            continue;
        player.release();
        if (!player.start(*tone))
            return;
        if (!timed)
            next_step = after(settings.step_interval, steady_clock::now());
    }
}

// With names to print and no Bank Select to send, an instrument that names nothing in the bank
// it plays then prints no names: the user is told once how to choose a bank.
void tell_when_no_bank_is_named(const tone_settings& settings, const std::optional<instrument>& known,
                                const tone_list* tones)
{
    if (!settings.names || settings.all_tones || settings.bank_msb >= 0 || settings.bank_lsb >= 0 || !known ||
        tones == nullptr || tones->empty() || names_a_starting_bank(*tones))
        return;
    tell_user("%s names no tones in the bank it plays with no Bank Select, and none is sent: no names are "
              "printed; choose a bank with -b (such as -b %s), or step through every tone with -a",
              printable(instrument_name(known->maker, known->model)).c_str(),
              bank_select_text(tones->front()).c_str());
}

}  // namespace

int run_tone_stepper(const tone_settings& given, const tone_source& source)
{
    // A marks file that cannot be kept is told before anything is opened or sounds.
    tone_marks marks;
    if (!read_kept_marks(given, marks))
        return 2;
    midi_out_handle h = midi_out_open();
    // The device held, a request to terminate is the run's to act on: it goes to its end from the
    // step it is in, and resets the device.
    hand_termination_requests_to_the_run();
    // A person who asked for one instrument and cannot have it is told so (the platform has
    // said why in one line) and hears nothing else: no prompt, no tones in silence. A walk
    // through the tones of a document named goes on in silence, as any run with no device
    // does; the device's own tones, with no device, are none to walk through.
    if (h == nullptr && (given.device_named || (given.all_tones && !source.named)))
        return 1;

    // The mode goes first, since a device that knows its tones may reach others in it.
    std::optional<steady_clock::time_point> mode_settled;
    if (given.mode && !termination_requested()) {
        midi_out_system_exclusive(h, system_mode_message(*given.mode));
        mode_settled = steady_clock::now() + SYSTEM_MODE_SETTLING_TIME;
    }

    // A device with no name of its own, such as the built-in synthesizer, names no instrument, and
    // the installed documents are not looked through for it. Looking through them stops at a
    // request to terminate, and finds nothing then.
    std::optional<instrument> known = source.named;
    const std::string device_name = midi_out_device_name(h);
    if (!known && source.named_by_device && !device_name.empty() && !termination_requested())
        known = source.named_by_device(device_name);
    const tone_settings settings = played_settings(given, known);
    // The names are those of the tones that sound: given a channel, a list's drum kits are
    // named on the percussion channel alone, its other tones elsewhere.
    const tone_list* instrument_tones =
        known ? known->channel_tones[static_cast<std::size_t>(settings.channel)].get() : nullptr;
    tone_list sounding_tones;
    if (instrument_tones != nullptr && settings.channel_chosen) {
        sounding_tones = tones_sounding_on(*instrument_tones, settings.channel);
        instrument_tones = &sounding_tones;
    }
    tell_when_no_bank_is_named(settings, known, instrument_tones);

    tone_list walk;
    if (settings.all_tones && !termination_requested()) {
        // A device's own tones are asked for only where no document names them: the built-in
        // synthesizer's wait for its SoundFont's presets.
        auto tones = tones_to_walk(settings, known, known ? tone_list{} : midi_out_tones(h), "--all");
        if (tones)
            walk = tones_kept(std::move(*tones), settings, known ? walk_origin::document : walk_origin::soundfont);
        if (walk.empty()) {
            if (tones)
                tell_that_none_is_kept(settings);
            midi_out_close(h);
            return 2;
        }
        if (settings.marked_only) {
            walk = marked_tones_of(walk, marks, settings.channel);
            if (walk.empty()) {
                tell_user("%s marks none of the tones this walk goes through: mark some with -k and m",
                          printable(settings.marks_file).c_str());
                midi_out_close(h);
                return 2;
            }
        }
    }

    tone_cursor cursor(settings, std::move(walk));
    const tone_namer namer{h, settings, instrument_tones, known.has_value()};
    run_output output;
    tone_player player(h, settings, namer, output, mode_settled);
    if (settings.thru && !termination_requested())
        player.play_through(*settings.thru);
    // Asked to terminate before the prompt, the run has nothing to ask keys for.
    if (!termination_requested() && output.write(settings.browse_keys ? BROWSE_PROMPT : "push any key,quit->q \n")) {
        if (settings.browse_keys) {
            // Keys come one after another while browsing, a held arrow's as fast as the
            // terminal repeats it: none may be echoed or edited away between two reads.
            keep_keys_raw_between_reads(true);
            browse_with_keys(player, cursor, marks, namer, output, settings, h);
            keep_keys_raw_between_reads(false);
        } else
            step_on_each_key(player, cursor, settings);
    }
    player.stop_playing_through();
    player.release();
    // Marks are made with keys: a run without them tells none, even those a marks file holds.
    if (settings.browse_keys) {
        for (const std::string& line : marks.lines(settings.chosen_options))
            output.write(line + "\n");
    }

    midi_out_reset(h);
    midi_out_close(h);
    if (output.error() != 0) {
        tell_output_error(output.error());
        return 1;
    }
    return key_input_exit_status();
}
