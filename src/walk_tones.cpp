/*
 * Chooses the tones a walk goes through and narrows them, printing one line when nothing is left.
 * The settings go through played_settings first, because tones_to_walk looks up an instrument's
 * list by the channel they hold. The list it returns goes on to tones_kept, and if that comes back
 * empty, tell_that_none_is_kept gives the reason. Channels count from 0 in the code and from 1 in
 * the messages. No state is kept between calls.
 */
#include "walk_tones.h"

#include "instrument/name_words.h"
#include "midi/general_midi_names.h"
#include "midi/short_message.h"
#include "printable_text.h"
#include "tell_user.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string_view>
#include <vector>

namespace {

// The tones of the list that play on the run's channel: with -c, those that sound there;
// otherwise each on the channel that plays it.
tone_list tones_played(const tone_list& tones, const tone_settings& settings)
{
    return settings.channel_chosen ? tones_sounding_on(tones, settings.channel) : tones;
}

// "channel 10", "channels 2-10", "channels 1-9, 11-16": the channels a person counts from 1.
std::string channels_text(const std::vector<int>& channels)
{
    std::string text = channels.size() == 1 ? "channel " : "channels ";
    // Each pass takes one run of consecutive channels, so the list must be ascending. For 0-8 and
    // 10-15, last stops at index 8 and gives "1-9", then i restarts at 9 and gives "11-16".
    for (std::size_t i = 0; i < channels.size();) {
        std::size_t last = i;
        while (last + 1 < channels.size() && channels[last + 1] == channels[last] + 1)
            ++last;
        if (i > 0)
            text.append(", ");
        text.append(std::to_string(channels[i] + 1));
        if (last > i)
            text.append("-").append(std::to_string(channels[last] + 1));
        i = last + 1;
    }
    return text;
}

// The channels a walk given with -c finds tones on.
std::vector<int> channels_with_tones(const instrument& known)
{
    std::vector<int> channels;
    for (std::size_t channel = 0; channel < known.channel_tones.size(); ++channel) {
        const auto& tones = known.channel_tones[channel];
        // A list can exist and still have nothing that sounds on its own channel, so it is
        // filtered as -c would filter it before the channel is suggested.
        if (tones != nullptr && !tones_sounding_on(*tones, static_cast<int>(channel)).empty())
            channels.push_back(static_cast<int>(channel));
    }
    return channels;
}

// Whether two names are the same but for case and punctuation: "Honky-tonk Piano" and
// "HONKY TONK PIANO".
bool same_name(std::string_view a, std::string_view b)
{
    const auto next_letter = [](std::string_view& text) {
        // The cast matters: isalnum and tolower are undefined for negative char values other than
        // EOF.
        while (!text.empty() && !std::isalnum(static_cast<unsigned char>(text.front())))
            text.remove_prefix(1);
    };
    for (;;) {
        next_letter(a);
        next_letter(b);
        // Trailing punctuation is already skipped here, so the names match only if both ran out
        // together; "Piano" and "Piano 2" differ.
        if (a.empty() || b.empty())
            return a.empty() && b.empty();
        if (std::tolower(static_cast<unsigned char>(a.front())) != std::tolower(static_cast<unsigned char>(b.front())))
            return false;
        a.remove_prefix(1);
        b.remove_prefix(1);
    }
}

}  // namespace

tone_settings played_settings(const tone_settings& given, const std::optional<instrument>& known)
{
    tone_settings played = given;
    if (!known || given.channel_chosen)
        return played;
    const auto& tones = known->channel_tones[static_cast<std::size_t>(given.channel)];
    if (tones == nullptr || tones->empty())
        return played;
    const int own_channel = tones->front().channel;
    // A negative channel means the tone names none of its own, and a list with mixed channels has
    // no single one to move to. When every tone says 9, a run given channel 0 plays on 9;
    // channel_chosen stays false, so the list there is later taken whole.
    const bool all_on_own_channel = own_channel >= 0 && std::all_of(tones->begin(), tones->end(), [&](const named_tone& tone) {
                                        return tone.channel == own_channel;
                                    });
    if (all_on_own_channel)
        played.channel = own_channel;
    return played;
}

std::optional<tone_list> tones_to_walk(const tone_settings& settings, const std::optional<instrument>& known,
                                       const tone_list& device_tones, const char* option)
{
    if (known) {
        const auto& listed = known->channel_tones[static_cast<std::size_t>(settings.channel)];
        if (listed != nullptr) {
            // An empty result falls through to the message, as a missing list does. A known
            // instrument never falls back on the device's tones.
            if (tone_list tones = tones_played(*listed, settings); !tones.empty())
                return tones;
        }
        const std::string instrument = printable(instrument_name(known->maker, known->model));
        if (const std::vector<int> channels = channels_with_tones(*known); !channels.empty())
            tell_user("%s names no tones on channel %d; it names tones on %s; choose one with -c", instrument.c_str(),
                      settings.channel + 1, channels_text(channels).c_str());
        else
            tell_user("%s names no tones on channel %d; choose a channel it plays with -c", instrument.c_str(),
                      settings.channel + 1);
        return std::nullopt;
    }
    if (device_tones.empty()) {
        tell_user("%s needs to know the device's tones: name its instrument with -i (see 'tonestep "
                  "--instruments'), or play the built-in synthesizer",
                  option);
        return std::nullopt;
    }
    // Without -c this is the whole list, which is not empty here, so the message below is reached
    // only when a channel was chosen.
    tone_list tones = tones_played(device_tones, settings);
    if (!tones.empty())
        return tones;
    // Only a device whose tones are all drum kits has none on a channel it is given.
    tell_user("the device's tones are all drum kits, which sound on channel %d alone; choose it with -c %d",
              PERCUSSION_CHANNEL + 1, PERCUSSION_CHANNEL + 1);
    return std::nullopt;
}

int general_midi_program_of(const named_tone& tone, int run_channel, walk_origin origin)
{
    const int channel = tone.channel >= 0 ? tone.channel : run_channel;
    // Negative bank numbers count as the first bank along with 0; any positive MSB or LSB rules
    // the tone out.
    const bool first_bank = tone.bank_msb <= 0 && tone.bank_lsb <= 0;
    // The range check has to come before the name lookup below, which takes the program number.
    if (channel == PERCUSSION_CHANNEL || !first_bank || tone.program < 0 || tone.program >= PROGRAM_COUNT)
        return -1;
    if (origin == walk_origin::document && !same_name(tone.name, general_midi_program_name(tone.program)))
        return -1;
    return tone.program;
}

tone_list tones_kept(tone_list walk, const tone_settings& settings, walk_origin origin)
{
    if (settings.only) {
        const name_words words(*settings.only);
        // Erasing keeps the remaining tones in order. The program passed along may be -1, which
        // leaves the tone in the running on its own name.
        std::erase_if(walk, [&](const named_tone& tone) {
            return !words.match(tone.name, general_midi_program_of(tone, settings.channel, origin));
        });
    }
    return walk;
}

void tell_that_none_is_kept(const tone_settings& settings)
{
    // Without --only, tones_kept removes nothing, so there is no choice to report.
    if (settings.only)
        tell_user("no tone's name holds '%s'; give fewer words, or shorter beginnings of words",
                  name_words(*settings.only).text().c_str());
}
