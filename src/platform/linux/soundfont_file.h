#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A SoundFont 2 or 3 file, mapped into memory and read the way FluidSynth's own loader reads it:
// the whole structure is checked when the file is opened, as FluidSynth checks it, but a preset's
// zones are put together only when that preset is asked for, and a sample's sound is read only
// when it is played. FluidSynth's loader builds every preset and instrument before the first
// note; for a large SoundFont that takes several times as long as a JACK client takes to open.
//
// The file must not be cut short while it is open: the mapping would then fail where it is read
// (replacing it, as a package upgrade does, is harmless: the old file stays mapped).
class soundfont_file {
public:
    enum class open_result {
        opened,
        cannot_read,   // errno tells why
        not_readable_here,  // not a SoundFont this reader can take; FluidSynth's own loaders may
    };

    // Generator numbers (SoundFont 2.04, section 8.1.2) that reading the file treats specially.
    enum generator_number : std::uint16_t {
        START_ADDRESS_OFFSET = 0,
        INSTRUMENT = 41,
        KEY_RANGE = 43,
        VELOCITY_RANGE = 44,
        INITIAL_ATTENUATION = 48,
        SAMPLE_ID = 53,
        OVERRIDING_ROOT_KEY = 58,
        GENERATOR_COUNT = 59,
    };

    // Sample types (section 7.10) and SoundFont 3's compressed samples.
    enum sample_type : std::uint16_t {
        MONO = 0x1,
        RIGHT = 0x2,
        LEFT = 0x4,
        LINKED = 0x8,
        OGG_VORBIS = 0x10,
        ROM = 0x8000,
    };

    struct modulator_record {
        std::uint16_t source;
        std::uint16_t destination;
        std::int16_t amount;
        std::uint16_t amount_source;
        std::uint16_t transform;
    };

    // A preset's or an instrument's zone, with FluidSynth's loading rules applied: generators
    // out of place or not allowed at that level dropped, a repeated one replacing the first.
    struct zone {
        std::bitset<GENERATOR_COUNT> present;
        std::uint16_t amount[GENERATOR_COUNT] = {};
        std::vector<modulator_record> modulators;  // in the file's order

        bool has(std::uint16_t generator) const { return generator < GENERATOR_COUNT && present[generator]; }
        std::int16_t signed_amount(std::uint16_t generator) const
        {
            return static_cast<std::int16_t>(amount[generator]);
        }
        int range_low(std::uint16_t generator) const { return amount[generator] & 0xFF; }
        int range_high(std::uint16_t generator) const { return amount[generator] >> 8; }
    };

    struct preset_header {
        std::string name;  // as FluidSynth names it: "Bank%d,Pre%d" when the file gives none
        int bank;
        int program;
        std::size_t index;  // in the file
    };

    struct sample_header {
        std::string name;
        std::uint32_t start;
        std::uint32_t end;
        std::uint32_t loop_start;
        std::uint32_t loop_end;
        std::uint32_t sample_rate;
        std::uint8_t original_pitch;
        std::int8_t pitch_correction;
        std::uint16_t type;
        bool usable;  // false where FluidSynth passes the sample over (ROM, unknown type, out of the data)
    };

    // Opens and checks the file. Null, with why set, when it cannot be read or is no SoundFont
    // that this reader takes.
    static std::shared_ptr<soundfont_file> open(const std::filesystem::path& path, open_result& why);

    ~soundfont_file();
    soundfont_file(const soundfont_file&) = delete;
    soundfont_file& operator=(const soundfont_file&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // 3: samples are compressed with Ogg Vorbis.
    int version_major() const { return version_major_; }

    // Sorted by bank, then program, as FluidSynth sorts them; the first of two alike wins.
    const std::vector<preset_header>& presets() const { return presets_; }
    const preset_header* find_preset(int bank, int program) const;

    // The zones of a preset (its index in the file) or of an instrument, in the file's order.
    // A first zone without an instrument (without a sample) is the global one.
    std::vector<zone> preset_zones(std::size_t preset) const;
    std::vector<zone> instrument_zones(std::size_t instrument) const;
    std::size_t instrument_count() const { return instruments_.size() == 0 ? 0 : instruments_.size() - 1; }

    std::size_t sample_count() const { return samples_.size(); }
    const sample_header& sample(std::size_t index) const { return samples_[index]; }

    // The sample data chunk, and how many bytes of the file follow its start (FluidSynth reads one
    // word past the chunk's end for a sample at its very end).
    std::uint32_t sample_data_size() const { return sample_data_size_; }
    std::span<const std::byte> from_sample_data() const;
    // The 24-bit extension's bytes from a word's on, or empty when there are none for these words.
    std::span<const std::byte> sample24_data(std::uint32_t first_word, std::uint32_t last_word) const;

    // Asks for these bytes of the sample data to be read from disk now, and mapped, so that the
    // audio thread that plays them never waits on the disk.
    void prefetch(std::uint64_t first_byte, std::uint64_t end_byte) const;

private:
    soundfont_file() = default;
    bool read_structure();

    struct list_entry {  // a preset or instrument header: its name and where its zones start
        std::string name;
        std::uint16_t program = 0;
        std::uint16_t bank = 0;
        std::uint32_t first_bag = 0;  // counted from the chunk's start
    };
    struct chunk {
        std::size_t offset = 0;  // of the records
        std::uint32_t size = 0;
    };
    struct hierarchy {  // presets or instruments: their headers, bags, modulators, generators
        chunk bags;
        chunk modulators;
        chunk generators;
    };

    std::vector<zone> zones(const std::vector<list_entry>& headers, const hierarchy& level, std::size_t index,
                            bool preset_level) const;
    bool check_references();

    std::filesystem::path path_;
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    int version_major_ = 0;
    int version_minor_ = 0;
    std::size_t sample_data_offset_ = 0;
    std::uint32_t sample_data_size_ = 0;
    std::size_t sample24_offset_ = 0;
    std::uint32_t sample24_size_ = 0;
    std::vector<list_entry> preset_entries_;  // with the terminal record
    std::vector<list_entry> instruments_;     // with the terminal record
    hierarchy preset_level_;
    hierarchy instrument_level_;
    std::vector<sample_header> samples_;
    std::vector<preset_header> presets_;
};
