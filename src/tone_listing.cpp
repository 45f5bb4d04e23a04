/*
 * Finds the tones a walk would reach, in order, and prints them as a listing. walk_before_opening
 * takes them from a document or else from the device's description, keeps those the settings ask
 * for, and runs a tone_cursor over them so that the order is the one a run follows. list_walk
 * prints the result and turns the outcome into an exit status.
 */
#include "tone_listing.h"

#include "platform/midi_out.h"
#include "printable_text.h"
#include "standard_output.h"
#include "tone_cursor.h"
#include "tone_marks.h"
#include "walk_tones.h"

#include <cstdio>
#include <string>

std::optional<tone_list> walk_before_opening(const tone_settings& given, const tone_source& source,
                                             const char* option, tone_settings& played)
{
    // A document named with -i tells every tone: the device is not asked for anything.
    std::optional<instrument> known = source.named;
    tone_list device_tones;
    if (!known) {
        const std::optional<midi_out_unopened> device = midi_out_describe_unopened(given.mode);
        if (!device)
            return std::nullopt;
        if (source.named_by_device && !device->device_name.empty())
            known = source.named_by_device(device->device_name);
        if (!known)
            device_tones = device->tones;
    }
    played = played_settings(given, known);
    std::optional<tone_list> tones = tones_to_walk(played, known, device_tones, option);
    if (!tones)
        return std::nullopt;
    tone_list kept = tones_kept(std::move(*tones), played, known ? walk_origin::document : walk_origin::soundfont);
    if (kept.empty()) {
        tell_that_none_is_kept(played);
        return std::nullopt;
    }
    // In the order the walk takes them, from where it starts.
    const std::size_t count = kept.size();
    // The size was taken above because kept is moved from here.
    tone_cursor cursor(played, std::move(kept));
    tone_list walked;
    walked.reserve(count);
    // The first next() gives the starting tone itself, so count moves go round exactly once: 4
    // tones started at position 2 come as 2, 3, 0, 1.
    for (std::size_t i = 0; i < count; ++i)
        walked.push_back(cursor.next());
    return walked;
}

int list_walk(const tone_settings& given, const tone_source& source)
{
    tone_settings played;
    const std::optional<tone_list> walk = walk_before_opening(given, source, "--tones", played);
    if (!walk)
        return 2;
    std::string line;
    for (const named_tone& tone : *walk) {
        line.assign(tone_options(tone, tone.channel >= 0 ? tone.channel : played.channel));
        line.append("\t").append(printable(tone.name)).append("\n");
        // A failed write only ends the loop: the stream keeps its error, which flush_listing finds
        // and which gives status 1.
        if (std::fputs(line.c_str(), stdout) == EOF)
            break;
    }
    return flush_listing() ? 0 : 1;
}
