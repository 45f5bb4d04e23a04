#pragma once

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class regular_file;

// A SoundFont 2 or 3 file, read the way FluidSynth's own loader reads it: the whole structure is
// checked when the file is opened, as FluidSynth checks it, but a preset's zones are put together
// only when that preset is asked for, and a sample's sound is read only when it is played.
// FluidSynth's loader builds every preset and instrument before the first note; for a large
// SoundFont that takes several times as long as a JACK client takes to open.
//
// What was checked is what is read: the presets, instruments and sample headers are copied into
// memory when the file is opened, and a sample is read into memory of its own, its length
// checked, when it is first played. A file that is cut short, rewritten or replaced while it is
// open costs only the samples not read yet.
class soundfont_file {
public:
    enum class open_result {
        opened,
        cannot_read,   // it cannot be opened, or is no regular file (regular_file::open)
        not_readable_here,  // not a SoundFont this reader can take; FluidSynth's own loaders may
        // A SoundFont 2 or 3 file, but broken: FluidSynth's loader would refuse it as well, and is
        // not asked, as its own refusals are not all safe.
        damaged,
    };

    // Generator numbers (SoundFont 2.04, section 8.1.2) that reading and playing the file treat
    // specially.
    enum generator_number : std::uint16_t {
        START_ADDRESS_OFFSET = 0,
        END_ADDRESS_OFFSET = 1,
        LOOP_START_ADDRESS_OFFSET = 2,
        LOOP_END_ADDRESS_OFFSET = 3,
        START_ADDRESS_COARSE_OFFSET = 4,
        MOD_LFO_TO_PITCH = 5,
        VIB_LFO_TO_PITCH = 6,
        MOD_ENV_TO_PITCH = 7,
        END_ADDRESS_COARSE_OFFSET = 12,
        INSTRUMENT = 41,
        KEY_RANGE = 43,
        VELOCITY_RANGE = 44,
        LOOP_START_ADDRESS_COARSE_OFFSET = 45,
        KEY_NUMBER = 46,
        VELOCITY = 47,
        INITIAL_ATTENUATION = 48,
        LOOP_END_ADDRESS_COARSE_OFFSET = 50,
        COARSE_TUNE = 51,
        FINE_TUNE = 52,
        SAMPLE_ID = 53,
        SAMPLE_MODES = 54,
        SCALE_TUNING = 56,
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
    // out of place or not allowed at that level dropped, a repeated one replacing the first;
    // modulators of a source or destination that the format does not define dropped.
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

    // A sample's sound as it is played: 16-bit words, with the 24-bit extension's low bytes
    // where the file has them, and the loop counted in words from the first.
    struct sample_sound {
        std::vector<std::int16_t> words;
        std::vector<char> low_bytes;  // empty, or one for each word
        std::uint32_t loop_start = 0;
        std::uint32_t loop_end = 0;
    };

    enum class sample_read {
        read,
        unusable,  // one FluidSynth passes over when it loads the file
        damaged,   // its compressed sound cannot be decoded, or is not as long as it says
        changed,   // the file is not the one opened any more: cut short, rewritten or replaced
    };

    // Opens and checks the file. Null, with why set, when it cannot be read or is no SoundFont
    // that this reader takes.
    static std::shared_ptr<soundfont_file> open(const std::filesystem::path& path, open_result& why);
    // The same for a file already open, which it reads from then on: never cannot_read.
    static std::shared_ptr<soundfont_file> open(std::shared_ptr<const regular_file> file, open_result& why);

    ~soundfont_file();
    soundfont_file(const soundfont_file&) = delete;
    soundfont_file& operator=(const soundfont_file&) = delete;

    const std::filesystem::path& path() const;

    // Sorted by bank, then program, as FluidSynth sorts them; of two alike, the later in the file
    // comes first and is the one played, as with FluidSynth.
    const std::vector<preset_header>& presets() const { return presets_; }
    const preset_header* find_preset(int bank, int program) const;

    // The zones of a preset (its index in the file) or of an instrument, in the file's order.
    // A first zone without an instrument (without a sample) is the global one.
    std::vector<zone> preset_zones(std::size_t preset) const;
    std::vector<zone> instrument_zones(std::size_t instrument) const;
    std::size_t instrument_count() const { return instruments_.size() == 0 ? 0 : instruments_.size() - 1; }

    std::size_t sample_count() const { return samples_.size(); }
    const sample_header& sample(std::size_t index) const { return samples_[index]; }

    // Reads a sample's sound from the file, decoding a compressed one. Safe from several threads
    // at once.
    sample_read read_sample(std::size_t index, sample_sound& sound) const;

    // True the first time it is asked of a damaged sample or of the file's having changed, and
    // never again: the user is told once for the run, however many synthesizers play the file.
    bool first_to_tell(sample_read result) const;

private:
    soundfont_file() = default;

    struct list_entry {  // a preset or instrument header: its name and where its zones start
        std::string name;
        std::uint16_t program = 0;
        std::uint16_t bank = 0;
        std::uint32_t first_bag = 0;  // counted from the chunk's start
    };
    struct chunk {
        std::size_t offset = 0;  // of the records, in the copy of the preset data
        std::uint32_t size = 0;
    };
    struct hierarchy {  // presets or instruments: their headers, bags, modulators, generators
        chunk bags;
        chunk modulators;
        chunk generators;
    };
    class file_cursor;

    bool read_structure();
    bool read_info(file_cursor& in);
    bool read_sample_data_list(file_cursor& in);
    bool read_preset_data(file_cursor& in);
    bool read_list_headers(const chunk& part, bool presets, std::vector<list_entry>& headers) const;
    bool check_bags(const std::vector<list_entry>& headers, const hierarchy& level) const;
    bool read_sample_headers(const chunk& part);
    void sort_presets();
    bool check_references() const;

    std::vector<zone> zones(const std::vector<list_entry>& headers, const hierarchy& level, std::size_t index,
                            bool preset_level) const;
    // Reads count bytes at offset of the file as it was opened; false when it has changed since.
    bool read_bytes(std::uint64_t offset, void* into, std::size_t count) const;
    bool unchanged() const;
    sample_read read_compressed(const sample_header& header, sample_sound& sound) const;
    sample_read read_words(const sample_header& header, sample_sound& sound) const;

    std::shared_ptr<const regular_file> file_;
    int descriptor_ = -1;  // file_'s
    bool says_it_is_a_soundfont_ = false;  // its RIFF header does
    // The file as it was opened, to tell when it has changed.
    std::uint64_t size_ = 0;
    timespec modified_{};
    int version_major_ = 0;
    int version_minor_ = 0;
    std::uint64_t sample_data_offset_ = 0;
    std::uint32_t sample_data_size_ = 0;
    std::uint64_t sample24_offset_ = 0;
    std::uint32_t sample24_size_ = 0;
    std::vector<std::byte> preset_data_;      // the pdta chunk, as it was checked
    std::vector<list_entry> preset_entries_;  // with the terminal record
    std::vector<list_entry> instruments_;     // with the terminal record
    hierarchy preset_level_;
    hierarchy instrument_level_;
    std::vector<sample_header> samples_;
    std::vector<preset_header> presets_;
    mutable std::atomic<bool> told_damaged_{false};
    mutable std::atomic<bool> told_changed_{false};
};
