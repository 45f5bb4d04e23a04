// make_test_soundfonts DIR: writes the SoundFonts the end-to-end tests give tonestep, and the fuzz
// target's seeds, into DIR. Each name says what tonestep must make of the file: "plays-" ones
// are played (a damaged part silent, told in at most one line), "refused-" ones are refused in
// one line before anything sounds.

#include "fixtures/soundfont_builder.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace sf = test_soundfont;

sf::built sines(bool compressed = false)
{
    return sf::build(sf::sine_soundfont({{"Plain", 0, 0, 0}, {"Fifth", 0, 1, 7}, {"Octave", 0, 2, 12}}, compressed));
}

sf::built changed(sf::built file, const std::function<void(sf::built&)>& change)
{
    change(file);
    return file;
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
    constexpr std::size_t START_FIELD = 20;
    constexpr std::size_t SAMPLE_TYPE_FIELD = 44;
    const std::vector<std::pair<std::string, sf::built>> files = {
        {"plays-sines.sf2", sines()},
        {"plays-sines.sf3", sines(true)},
        {"plays-varied.sf2", sf::build(sf::varied_soundfont())},
        {"plays-modulators-of-no-generator.sf2", modulators_of_no_generator()},
        {"plays-absurd-pitch.sf2", absurd_pitch()},
        {"plays-sample-in-rom.sf2",
         changed(sines(), [](sf::built& f) { f.put_word(f.sample_header(0) + SAMPLE_TYPE_FIELD, 0x8001); })},
        {"plays-sample-of-no-length.sf2",
         changed(sines(),
                 [](sf::built& f) { f.put_dword(f.sample_header(0) + START_FIELD, f.sample_spans[0].second); })},
        {"plays-damaged-last-page.sf3", changed(sines(true), [](sf::built& f) { f.lose_last_page(0); })},
        {"plays-damaged-byte.sf3",
         changed(sines(true),
                 [](sf::built& f) {
                     const std::size_t at = f.records.at("smpl") + f.sample_spans[0].second - 3;
                     f.bytes[at] = ~f.bytes[at];
                 })},
        {"refused-empty.sf2", changed(sines(), [](sf::built& f) { f.bytes.clear(); })},
        {"refused-cut-short.sf2", changed(sines(), [](sf::built& f) { f.bytes.resize(f.records.at("pgen")); })},
        {"refused-riff-size.sf2", changed(sines(), [](sf::built& f) { f.put_dword(4, 0xFFFFFFF8U); })},
        {"refused-sample-chunk-size.sf2",
         changed(sines(), [](sf::built& f) { f.put_dword(f.records.at("smpl") - 4, 0xFFFFFFF0U); })},
        {"refused-instrument-missing.sf2",
         changed(sines(), [](sf::built& f) { f.put_word(f.records.at("pgen") + 2, 50); })},
        {"refused-sample-missing.sf2",
         changed(sines(), [](sf::built& f) { f.put_word(f.records.at("igen") + 2 * 4 + 2, 7); })},
    };
    std::filesystem::create_directories(directory);
    for (const auto& [name, file] : files)
        file.write(directory / name);
    return 0;
}
