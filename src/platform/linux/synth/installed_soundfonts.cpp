#include "platform/linux/synth/installed_soundfonts.h"

#include <system_error>

std::vector<std::filesystem::path> installed_general_midi_soundfonts()
{
    static const std::filesystem::path soundfonts[] = {
        "/usr/share/sounds/sf2/default-GM.sf2",  // the system's choice among those installed
        "/usr/share/sounds/sf2/FluidR3_GM.sf2",  // fluid-soundfont-gm
        "/usr/share/sounds/sf2/TimGM6mb.sf2",    // timgm6mb-soundfont, the smaller one
        "/usr/share/sounds/sf3/default-GM.sf3",  // sf3-soundfont-gm, taken by libfluidsynth3 in its place
    };
    std::vector<std::filesystem::path> installed;
    for (const auto& candidate : soundfonts) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error))
            installed.push_back(candidate);
    }
    return installed;
}
