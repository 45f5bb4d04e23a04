// make_test_soundfonts DIR: writes the SoundFonts the end-to-end tests give tonestep, and the fuzz
// target's seeds, into DIR. Each name says what tonestep must make of the file: "plays-" ones
// are played (a damaged part silent, told in at most one line), "refused-" ones are refused in
// one line before anything sounds.

#include "fixtures/broken_soundfonts.h"
#include "fixtures/soundfont_builder.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace sf = test_soundfont;

sf::built sines(bool compressed = false)
{
    return sf::build(sf::sine_soundfont({{"Plain", 0, 0, 0}, {"Fifth", 0, 1, 7}, {"Octave", 0, 2, 12}}, compressed));
}

// What a breaking is called, as a file name: "RIFF size near 2^32" is riff-size-near-2-32.
std::string file_name(const std::string& what)
{
    std::string name;
    for (const char c : what) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!name.empty() && name.back() != '-')
            name += '-';
    }
    while (!name.empty() && name.back() == '-')
        name.pop_back();
    return name;
}

// Programs 0 and 1 play one looped sine, program 2 another, each from a sample of its own: what
// the first tone reads at the start serves the second, and the third's sample is read only when
// it is played. Files of other pitches are as long, byte for byte.
sf::built three_tones(int first_hz, int third_hz)
{
    constexpr std::uint32_t SAMPLE_RATE = 44000;
    constexpr std::size_t FRAMES = 4400;  // whole cycles of 440, 550 and 880 Hz
    sf::soundfont made;
    for (const int hz : {first_hz, third_hz}) {
        sf::sample wave;
        wave.name = "sine " + std::to_string(hz);
        wave.words = sf::sine(hz, SAMPLE_RATE, FRAMES);
        wave.sample_rate = SAMPLE_RATE;
        wave.loop_start = SAMPLE_RATE / static_cast<std::uint32_t>(hz);
        wave.loop_end = static_cast<std::uint32_t>(FRAMES) - wave.loop_start;
        made.samples.push_back(std::move(wave));
    }
    for (std::uint16_t program = 0; program < 3; ++program) {
        const std::uint16_t sample = program == 2 ? 1 : 0;
        made.presets.push_back({"Program " + std::to_string(program), 0, program, {{{{sf::INSTRUMENT, program}}, {}}}});
        made.instruments.push_back(
            {"Instrument " + std::to_string(program),
             {{{{sf::SAMPLE_MODES, sf::LOOP_CONTINUOUSLY}, {sf::SAMPLE_ID, sample}}, {}}}});
    }
    return sf::build(made);
}

// Modulators that name no generator, or a generator only in their low byte, or another modulator.
sf::built modulators_of_no_generator()
{
    sf::soundfont made = sf::sine_soundfont({{"Plain", 0, 0, 0}});
    made.presets[0].zones[0].modulators = {{0x0502, 200, 960}, {0x0502, 0x0130, 400}, {0x0502, 0x8030, 400}};
    made.instruments[0].zones[0].modulators = made.presets[0].zones[0].modulators;
    return sf::build(made);
}

// Note 69 on a sample whose root is key 0, at a scale tuning of 1200 cents a key: 828 semitones up,
// which FluidSynth would take minutes to render a period of.
sf::built absurd_pitch()
{
    sf::soundfont made = sf::sine_soundfont({{"Absurd", 0, 0, 0}});
    made.samples[0].original_pitch = 0;
    auto& generators = made.instruments[0].zones[0].generators;
    generators.insert(generators.begin(), {sf::SCALE_TUNING, 1200});
    return sf::build(made);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_test_soundfonts DIR\n");
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    std::vector<std::pair<std::string, sf::built>> files = {
        {"plays-sines.sf2", sines()},
        {"plays-sines.sf3", sines(true)},
        {"plays-varied.sf2", sf::build(sf::varied_soundfont())},
        {"plays-modulators-of-no-generator.sf2", modulators_of_no_generator()},
        {"plays-absurd-pitch.sf2", absurd_pitch()},
        {"plays-three-tones-440-550.sf2", three_tones(440, 550)},
        {"plays-three-tones-550-880.sf2", three_tones(550, 880)},
    };
    const auto add = [&](const std::string& kind, const std::vector<sf::breaking>& breakings, bool compressed) {
        for (const sf::breaking& broken : breakings) {
            sf::built file = sf::breakable_soundfont(compressed);
            broken.apply(file);
            files.emplace_back(kind + file_name(broken.what) + (compressed ? ".sf3" : ".sf2"), std::move(file));
        }
    };
    add("refused-", sf::structure_breakings(), false);
    add("plays-sample-", sf::sample_breakings(), false);
    add("plays-damaged-", sf::stream_breakings(), true);
    std::filesystem::create_directories(directory);
    for (const auto& [name, file] : files)
        file.write(directory / name);
    return 0;
}
