#include "platform/linux/synth/soundfont/soundfont_file.h"

#include "platform/linux/synth/soundfont/vorbis_sample.h"
#include "platform/posix/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>

// The rules below are FluidSynth's (its SoundFont loader, as of FluidSynth 2.3): a file it
// refuses is refused here too, and a file it takes is played the same way. Where FluidSynth
// passes something over with a warning (a generator out of place, an unusable sample), so does
// this reader. Where FluidSynth would take something it cannot play safely, this reader keeps to
// the SoundFont 2.04 standard instead, and says so where it does.

namespace {

constexpr std::size_t PRESET_HEADER_SIZE = 38;
constexpr std::size_t INSTRUMENT_HEADER_SIZE = 22;
constexpr std::size_t BAG_SIZE = 4;
constexpr std::size_t MODULATOR_SIZE = 10;
constexpr std::size_t GENERATOR_SIZE = 4;
constexpr std::size_t SAMPLE_HEADER_SIZE = 46;
constexpr std::size_t NAME_SIZE = 20;

constexpr std::uint32_t four_cc(const char (&text)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

// Every chunk name FluidSynth knows; any other inside INFO makes it refuse the file.
constexpr std::array<std::uint32_t, 29> KNOWN_CHUNKS = {
    four_cc("RIFF"), four_cc("LIST"), four_cc("sfbk"), four_cc("INFO"), four_cc("sdta"), four_cc("pdta"),
    four_cc("ifil"), four_cc("isng"), four_cc("INAM"), four_cc("irom"), four_cc("iver"), four_cc("ICRD"),
    four_cc("IENG"), four_cc("IPRD"), four_cc("ICOP"), four_cc("ICMT"), four_cc("ISFT"), four_cc("snam"),
    four_cc("smpl"), four_cc("phdr"), four_cc("pbag"), four_cc("pmod"), four_cc("pgen"), four_cc("inst"),
    four_cc("ibag"), four_cc("imod"), four_cc("igen"), four_cc("shdr"), four_cc("sm24"),
};

// Generators that are never valid in a zone, and those valid in an instrument's zone only.
constexpr std::uint16_t NEVER_VALID[] = {14, 18, 19, 20, 42, 49, 55};
constexpr std::uint16_t INSTRUMENT_ONLY[] = {0, 1, 2, 3, 4, 12, 45, 46, 47, 50, 54, 57, 58};

bool valid_generator(std::uint16_t generator, bool preset_level)
{
    if (generator > soundfont_file::OVERRIDING_ROOT_KEY)
        return false;
    if (std::find(std::begin(NEVER_VALID), std::end(NEVER_VALID), generator) != std::end(NEVER_VALID))
        return false;
    return !preset_level ||
           std::find(std::begin(INSTRUMENT_ONLY), std::end(INSTRUMENT_ONLY), generator) == std::end(INSTRUMENT_ONLY);
}

// Bytes of the file, read where they are asked for; what is read is the file as it is now.
class file_source {
public:
    file_source(int descriptor, std::uint64_t size) : descriptor_(descriptor), size_(size) {}
    std::uint64_t size() const { return size_; }
    bool copy(std::uint64_t offset, void* into, std::size_t count) const
    {
        return pread(descriptor_, into, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
    }

private:
    int descriptor_;
    std::uint64_t size_;
};

// Bytes copied into memory.
class memory_source {
public:
    explicit memory_source(std::span<const std::byte> bytes) : bytes_(bytes) {}
    std::uint64_t size() const { return bytes_.size(); }
    bool copy(std::uint64_t offset, void* into, std::size_t count) const
    {
        std::memcpy(into, bytes_.data() + offset, count);
        return true;
    }

private:
    std::span<const std::byte> bytes_;
};

// Reads little-endian values one after another the way FluidSynth reads its stream: seeking past
// the end is allowed, reading there fails.
template <typename Source>
class cursor {
public:
    explicit cursor(Source source) : source_(source) {}

    std::uint64_t position() const { return position_; }
    void seek(std::uint64_t position) { position_ = position; }
    void skip(std::uint64_t count) { position_ += count; }
    bool failed() const { return failed_; }

    bool available(std::uint64_t count)
    {
        if (position_ > source_.size() || source_.size() - position_ < count)
            failed_ = true;
        return !failed_;
    }
    std::uint32_t dword()
    {
        std::uint8_t bytes[4] = {};
        read(bytes, 4);
        return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
               static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    }
    std::uint16_t word()
    {
        std::uint8_t bytes[2] = {};
        read(bytes, 2);
        return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    }
    std::uint8_t byte()
    {
        std::uint8_t value = 0;
        read(&value, 1);
        return value;
    }
    std::string name()
    {
        char text[NAME_SIZE + 1] = {};
        read(text, NAME_SIZE);
        return std::string(text, strnlen(text, NAME_SIZE));
    }
    void read(void* into, std::size_t count)
    {
        if (!available(count))
            return;
        if (!source_.copy(position_, into, count))
            failed_ = true;
        position_ += count;
    }

private:
    Source source_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
};

using memory_cursor = cursor<memory_source>;

struct chunk_header {
    std::uint32_t id = 0;
    std::uint32_t size = 0;
};

template <typename Cursor>
chunk_header read_chunk_header(Cursor& in)
{
    chunk_header header;
    header.id = in.dword();
    header.size = in.dword();
    return header;
}

// A LIST chunk's header and the kind of list it holds; the size is what follows that kind.
template <typename Cursor>
bool read_list(Cursor& in, std::uint32_t expected_kind, std::uint32_t& size)
{
    const chunk_header header = read_chunk_header(in);
    const std::uint32_t kind = in.dword();
    size = header.size - 4;
    return !in.failed() && header.id == four_cc("LIST") && kind == expected_kind;
}

// A modulator source (section 8.2): its controller and its curve, of the four the format
// defines. Which controllers may modulate is FluidSynth's to judge, as it loads the zone.
bool defined_source(std::uint16_t source)
{
    constexpr int CURVE_TYPES = 4;
    return (source >> 10) < CURVE_TYPES;
}

// The standard ignores a modulator whose destination is no generator. FluidSynth 2.3 keeps the
// low byte of any destination, so that such a modulator would modulate whatever generator that
// byte names, or write past the voice's generators; a link to another modulator (the top bit),
// which FluidSynth does not play, would be taken for a generator in the same way.
bool defined_destination(std::uint16_t destination)
{
    return valid_generator(destination, false);
}

}  // namespace

class soundfont_file::file_cursor : public cursor<file_source> {
public:
    using cursor::cursor;
};

std::shared_ptr<soundfont_file> soundfont_file::open(const std::filesystem::path& path, open_result& why)
{
    std::string problem;
    std::shared_ptr<const regular_file> opened = regular_file::open(path, problem);
    if (!opened) {
        why = open_result::cannot_read;
        return nullptr;
    }
    return open(std::move(opened), why);
}

std::shared_ptr<soundfont_file> soundfont_file::open(std::shared_ptr<const regular_file> opened, open_result& why)
{
    std::shared_ptr<soundfont_file> file(new soundfont_file);
    file->descriptor_ = opened->descriptor();
    file->size_ = static_cast<std::uint64_t>(opened->status().st_size);
    file->modified_ = opened->status().st_mtim;
    file->file_ = std::move(opened);
    // Changed while it was being checked: what was checked may not be what is there.
    if (!file->read_structure() || !file->check_references() || !file->unchanged()) {
        why = file->says_it_is_a_soundfont_ ? open_result::damaged : open_result::not_readable_here;
        return nullptr;
    }
    why = open_result::opened;
    return file;
}

soundfont_file::~soundfont_file() = default;

const std::filesystem::path& soundfont_file::path() const
{
    return file_->path();
}

bool soundfont_file::read_structure()
{
    file_cursor in(file_source(descriptor_, size_));
    const chunk_header riff = read_chunk_header(in);
    const std::uint32_t form = in.dword();
    says_it_is_a_soundfont_ = !in.failed() && riff.id == four_cc("RIFF") && form == four_cc("sfbk");
    if (!says_it_is_a_soundfont_ || riff.size != size_ - 8)
        return false;
    return read_info(in) && read_sample_data_list(in) && read_preset_data(in);
}

// INFO: the version, and names FluidSynth keeps but tonestep does not need.
bool soundfont_file::read_info(file_cursor& in)
{
    std::uint32_t unsigned_size = 0;
    if (!read_list(in, four_cc("INFO"), unsigned_size))
        return false;
    auto info_left = static_cast<std::int64_t>(static_cast<std::int32_t>(unsigned_size));
    while (info_left > 0) {
        const chunk_header item = read_chunk_header(in);
        info_left -= 8;
        if (in.failed())
            return false;
        if (item.id == four_cc("ifil") || item.id == four_cc("iver")) {
            if (item.size != 4)
                return false;
            const int major = in.word();
            const int minor = in.word();
            if (item.id == four_cc("ifil")) {
                // 3 is SoundFont 3, with samples compressed by Ogg Vorbis.
                if (major < 2 || major > 3)
                    return false;
                version_major_ = major;
                version_minor_ = minor;
            }
        } else if (std::find(KNOWN_CHUNKS.begin(), KNOWN_CHUNKS.end(), item.id) != KNOWN_CHUNKS.end()) {
            if ((item.id != four_cc("ICMT") && item.size > 256) || item.size > 65536 || item.size % 2 != 0 ||
                !in.available(item.size))
                return false;
            in.skip(item.size);
        } else {
            return false;
        }
        info_left -= static_cast<std::int32_t>(item.size);
    }
    return info_left >= 0 && !in.failed();
}

// sdta: where the samples are. Nothing is read from it now.
bool soundfont_file::read_sample_data_list(file_cursor& in)
{
    std::uint32_t sample_list_size = 0;
    if (!read_list(in, four_cc("sdta"), sample_list_size))
        return false;
    if (sample_list_size == 0)
        return true;
    std::uint32_t size = sample_list_size;
    const chunk_header samples = read_chunk_header(in);
    size -= 8;
    if (in.failed() || samples.id != four_cc("smpl") || samples.size > size)
        return false;
    sample_data_offset_ = in.position();
    sample_data_size_ = samples.size;
    in.skip(samples.size);
    size -= samples.size;
    if (version_major_ >= 2 && version_minor_ >= 4 && size > 8) {
        const chunk_header extension = read_chunk_header(in);
        size -= 8;
        std::uint32_t half = sample_data_size_ / 2;
        half += half % 2;
        // One that does not fit is passed over, and the samples play at 16 bits.
        if (!in.failed() && extension.id == four_cc("sm24") && extension.size <= size && extension.size == half) {
            sample24_offset_ = in.position();
            sample24_size_ = extension.size;
        }
    }
    in.skip(size);
    return true;
}

// pdta: the presets, instruments and sample headers, in this order. The whole list is copied
// into memory and checked there; zones are read from that copy later.
bool soundfont_file::read_preset_data(file_cursor& in)
{
    std::uint32_t hydra_size = 0;
    if (!read_list(in, four_cc("pdta"), hydra_size))
        return false;
    const std::uint64_t first = in.position();
    const std::uint64_t copied = std::min<std::uint64_t>(hydra_size, first <= size_ ? size_ - first : 0);
    preset_data_.resize(static_cast<std::size_t>(copied));
    in.read(preset_data_.data(), preset_data_.size());
    if (in.failed())
        return false;

    memory_cursor list{memory_source(preset_data_)};
    auto remaining = static_cast<std::int64_t>(static_cast<std::int32_t>(hydra_size));
    chunk parts[9];
    const std::uint32_t part_names[9] = {four_cc("phdr"), four_cc("pbag"), four_cc("pmod"), four_cc("pgen"),
                                         four_cc("inst"), four_cc("ibag"), four_cc("imod"), four_cc("igen"),
                                         four_cc("shdr")};
    const std::size_t record_sizes[9] = {PRESET_HEADER_SIZE, BAG_SIZE, MODULATOR_SIZE, GENERATOR_SIZE,
                                         INSTRUMENT_HEADER_SIZE, BAG_SIZE, MODULATOR_SIZE, GENERATOR_SIZE,
                                         SAMPLE_HEADER_SIZE};
    for (int part = 0; part < 9; ++part) {
        const chunk_header header = read_chunk_header(list);
        remaining -= 8;
        if (list.failed() || header.id != part_names[part] || header.size % record_sizes[part] != 0)
            return false;
        remaining -= static_cast<std::int32_t>(header.size);
        if (remaining < 0 || !list.available(header.size))
            return false;
        parts[part] = {static_cast<std::size_t>(list.position()), header.size};
        list.skip(header.size);
    }
    preset_level_ = {parts[1], parts[2], parts[3]};
    instrument_level_ = {parts[5], parts[6], parts[7]};
    if (!read_list_headers(parts[0], true, preset_entries_) || !read_list_headers(parts[4], false, instruments_) ||
        !check_bags(preset_entries_, preset_level_) || !check_bags(instruments_, instrument_level_) ||
        !read_sample_headers(parts[8]))
        return false;
    sort_presets();
    return true;
}

// Preset or instrument headers: each gives where its zones start; a terminal one closes the last.
bool soundfont_file::read_list_headers(const chunk& part, bool presets, std::vector<list_entry>& headers) const
{
    const std::size_t record_size = presets ? PRESET_HEADER_SIZE : INSTRUMENT_HEADER_SIZE;
    if (part.size == 0)
        return false;
    memory_cursor in{memory_source(preset_data_)};
    const std::size_t count = part.size / record_size;
    headers.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        in.seek(part.offset + i * record_size);
        list_entry& entry = headers[i];
        entry.name = in.name();
        if (presets) {
            entry.program = in.word();
            entry.bank = in.word();
        }
        entry.first_bag = in.word();
        if (i > 0 && entry.first_bag < headers[i - 1].first_bag)
            return false;
    }
    return !in.failed();
}

// Bags are taken one after another, from the first, whatever index the first header gives; so
// are the modulators and generators each bag counts. The chunks must hold exactly that many,
// with or without a terminal record.
bool soundfont_file::check_bags(const std::vector<list_entry>& headers, const hierarchy& level) const
{
    const std::uint32_t zone_count = headers.back().first_bag - headers.front().first_bag;
    if (level.bags.size == 0 || level.bags.size / BAG_SIZE != zone_count + std::size_t{1})
        return false;
    memory_cursor in{memory_source(preset_data_)};
    std::uint16_t first_generator = 0;
    std::uint16_t first_modulator = 0;
    std::uint16_t previous_generator = 0;
    std::uint16_t previous_modulator = 0;
    for (std::uint32_t bag = 0; bag <= zone_count; ++bag) {
        in.seek(level.bags.offset + bag * BAG_SIZE);
        const std::uint16_t generator = in.word();
        const std::uint16_t modulator = in.word();
        if (bag == 0) {
            first_generator = generator;
            first_modulator = modulator;
        } else if (generator < previous_generator || modulator < previous_modulator) {
            return false;
        }
        previous_generator = generator;
        previous_modulator = modulator;
    }
    const std::size_t generators = previous_generator - first_generator;
    const std::size_t modulators = previous_modulator - first_modulator;
    const std::size_t generator_records = level.generators.size / GENERATOR_SIZE;
    const std::size_t modulator_records = level.modulators.size / MODULATOR_SIZE;
    if ((generator_records != generators && generator_records != generators + 1) ||
        (modulator_records != modulators && modulator_records != modulators + 1))
        return false;
    return !in.failed();
}

// Sample headers, and whether FluidSynth would play each.
bool soundfont_file::read_sample_headers(const chunk& part)
{
    if (part.size == 0)
        return false;
    memory_cursor in{memory_source(preset_data_)};
    const std::size_t sample_records = part.size / SAMPLE_HEADER_SIZE - 1;
    samples_.resize(sample_records);
    for (std::size_t i = 0; i < sample_records; ++i) {
        in.seek(part.offset + i * SAMPLE_HEADER_SIZE);
        sample_header& sample = samples_[i];
        sample.name = in.name();
        sample.start = in.dword();
        sample.end = in.dword();
        sample.loop_start = in.dword();
        sample.loop_end = in.dword();
        sample.sample_rate = in.dword();
        sample.original_pitch = in.byte();
        sample.pitch_correction = static_cast<std::int8_t>(in.byte());
        in.skip(2);  // the linked sample: FluidSynth plays each of a pair on its own
        sample.type = in.word();
        constexpr std::uint16_t KNOWN_TYPES = MONO | RIGHT | LEFT | LINKED | OGG_VORBIS | ROM;
        std::uint32_t words = sample_data_size_;
        bool usable = (sample.type & ROM) == 0 && (sample.type & ~KNOWN_TYPES) == 0;
        if ((sample.type & OGG_VORBIS) == 0) {
            usable = usable && words % 2 == 0;
            words /= 2;
        }
        const std::uint32_t last = sample.end > 0 ? sample.end - 1 : 0;
        sample.usable = usable && last <= words && sample.start < last;
    }
    return !in.failed();
}

// Presets as FluidSynth lists them: by bank, then program, a later one of the same bank and
// program before an earlier one, which FluidSynth then never finds.
void soundfont_file::sort_presets()
{
    presets_.reserve(preset_entries_.size() - 1);
    for (std::size_t i = 0; i + 1 < preset_entries_.size(); ++i) {
        const list_entry& entry = preset_entries_[i];
        std::string name = entry.name;
        if (name.empty()) {
            char numbered[32];
            std::snprintf(numbered, sizeof numbered, "Bank%d,Pre%d", entry.bank, entry.program);
            name = numbered;
        }
        presets_.push_back({std::move(name), entry.bank, entry.program, i});
    }
    std::sort(presets_.begin(), presets_.end(), [](const preset_header& a, const preset_header& b) {
        return std::tie(a.bank, a.program, b.index) < std::tie(b.bank, b.program, a.index);
    });
}

std::vector<soundfont_file::zone> soundfont_file::zones(const std::vector<list_entry>& headers,
                                                        const hierarchy& level, std::size_t index,
                                                        bool preset_level) const
{
    const std::uint16_t terminal = preset_level ? INSTRUMENT : SAMPLE_ID;
    const std::uint32_t first_zone = headers[index].first_bag - headers.front().first_bag;
    const std::uint32_t end_zone = headers[index + 1].first_bag - headers.front().first_bag;
    memory_cursor in{memory_source(preset_data_)};
    in.seek(level.bags.offset);
    const std::uint16_t first_generator = in.word();
    const std::uint16_t first_modulator = in.word();

    std::vector<zone> found;
    found.reserve(end_zone - first_zone);
    for (std::uint32_t bag = first_zone; bag < end_zone; ++bag) {
        in.seek(level.bags.offset + bag * BAG_SIZE);
        const std::uint16_t generator_begin = in.word();
        const std::uint16_t modulator_begin = in.word();
        const std::uint16_t generator_end = in.word();
        const std::uint16_t modulator_end = in.word();

        zone z;
        for (std::uint16_t m = modulator_begin; m < modulator_end; ++m) {
            in.seek(level.modulators.offset + static_cast<std::size_t>(m - first_modulator) * MODULATOR_SIZE);
            modulator_record record{};
            record.source = in.word();
            record.destination = in.word();
            record.amount = static_cast<std::int16_t>(in.word());
            record.amount_source = in.word();
            record.transform = in.word();
            if (defined_source(record.source) && defined_source(record.amount_source) &&
                defined_destination(record.destination))
                z.modulators.push_back(record);
        }
        // The key range may only come first, the velocity range only after it; the instrument
        // (the sample) ends the zone; anything else repeated replaces what came before.
        int place = 0;
        for (std::uint16_t g = generator_begin; g < generator_end && place < 3; ++g) {
            in.seek(level.generators.offset + static_cast<std::size_t>(g - first_generator) * GENERATOR_SIZE);
            const std::uint16_t generator = in.word();
            const std::uint16_t amount = in.word();
            if (generator == KEY_RANGE) {
                if (place != 0)
                    continue;
                place = 1;
            } else if (generator == VELOCITY_RANGE) {
                if (place > 1)
                    continue;
                place = 2;
            } else if (generator == terminal) {
                place = 3;
            } else {
                place = 2;
                if (!valid_generator(generator, preset_level))
                    continue;
            }
            z.present.set(generator);
            z.amount[generator] = amount;
        }
        // Only the first zone may lack an instrument (a sample): it is the global zone.
        if (place < 3 && !found.empty())
            continue;
        found.push_back(std::move(z));
    }
    return found;
}

std::vector<soundfont_file::zone> soundfont_file::preset_zones(std::size_t preset) const
{
    return zones(preset_entries_, preset_level_, preset, true);
}

std::vector<soundfont_file::zone> soundfont_file::instrument_zones(std::size_t instrument) const
{
    return zones(instruments_, instrument_level_, instrument, false);
}

// FluidSynth builds every preset, and the instruments they use, when it loads a file: one that
// names an instrument or a sample that is not there makes it refuse the whole file.
bool soundfont_file::check_references() const
{
    std::vector<bool> instrument_checked(instrument_count(), false);
    for (std::size_t preset = 0; preset + 1 < preset_entries_.size(); ++preset) {
        for (const zone& z : preset_zones(preset)) {
            if (!z.has(INSTRUMENT))
                continue;
            const std::size_t instrument = z.amount[INSTRUMENT];
            if (instrument >= instrument_count())
                return false;
            if (instrument_checked[instrument])
                continue;
            instrument_checked[instrument] = true;
            for (const zone& instrument_zone : instrument_zones(instrument)) {
                if (instrument_zone.has(SAMPLE_ID) && instrument_zone.amount[SAMPLE_ID] >= samples_.size())
                    return false;
            }
        }
    }
    return true;
}

const soundfont_file::preset_header* soundfont_file::find_preset(int bank, int program) const
{
    const auto found = std::lower_bound(presets_.begin(), presets_.end(), std::pair(bank, program),
                                        [](const preset_header& p, const std::pair<int, int>& wanted) {
                                            return std::pair(p.bank, p.program) < wanted;
                                        });
    return found != presets_.end() && found->bank == bank && found->program == program ? &*found : nullptr;
}

bool soundfont_file::unchanged() const
{
    struct stat status {};
    return fstat(descriptor_, &status) == 0 && static_cast<std::uint64_t>(status.st_size) == size_ &&
           status.st_mtim.tv_sec == modified_.tv_sec && status.st_mtim.tv_nsec == modified_.tv_nsec;
}

bool soundfont_file::read_bytes(std::uint64_t offset, void* into, std::size_t count) const
{
    // Looked at before and after: what was read in between may be of the file being rewritten.
    return unchanged() && file_source(descriptor_, size_).copy(offset, into, count) && unchanged();
}

bool soundfont_file::first_to_tell(sample_read result) const
{
    if (result == sample_read::damaged)
        return !told_damaged_.exchange(true);
    if (result == sample_read::changed)
        return !told_changed_.exchange(true);
    return false;
}

soundfont_file::sample_read soundfont_file::read_sample(std::size_t index, sample_sound& sound) const
{
    const sample_header& header = samples_[index];
    if (!header.usable)
        return sample_read::unusable;
    return (header.type & OGG_VORBIS) != 0 ? read_compressed(header, sound) : read_words(header, sound);
}

// Compressed: start and end count bytes of the sample data, and the loop the decompressed words.
soundfont_file::sample_read soundfont_file::read_compressed(const sample_header& header, sample_sound& sound) const
{
    const std::uint32_t last = header.end - 1;
    if (sample_data_offset_ + last >= size_)
        return sample_read::damaged;
    std::vector<std::byte> compressed(std::size_t{last} - header.start + 1);
    if (!read_bytes(sample_data_offset_ + header.start, compressed.data(), compressed.size()))
        return sample_read::changed;
    if (!decode_vorbis_sample(compressed, sound.words))
        return sample_read::damaged;
    sound.loop_start = header.loop_start;
    sound.loop_end = header.loop_end;
    return sample_read::read;
}

// 16-bit words: read with the silence that follows the sample, as far as the sample data goes;
// the loop then counts from the sample's start.
soundfont_file::sample_read soundfont_file::read_words(const sample_header& header, sample_sound& sound) const
{
    // After each sample the format asks for 46 words of silence; FluidSynth plays a sample with them.
    constexpr std::uint32_t SAMPLE_PADDING_WORDS = 46;
    const std::uint32_t last = header.end - 1;
    const std::uint32_t all_words = sample_data_size_ / 2;
    const std::uint32_t through = last + SAMPLE_PADDING_WORDS >= all_words ? all_words : last + SAMPLE_PADDING_WORDS;
    const std::uint32_t frames = through + 1 - header.start;
    // FluidSynth reads one word past the chunk's end for a sample at its very end; the file
    // may have none there.
    const std::uint64_t first_byte = sample_data_offset_ + std::uint64_t{header.start} * 2;
    if (first_byte + std::uint64_t{frames} * 2 > size_)
        return sample_read::unusable;
    sound.words.resize(frames);
    if (!read_bytes(first_byte, sound.words.data(), std::size_t{frames} * 2))
        return sample_read::changed;
    if (sample24_offset_ != 0 && header.start <= sample24_size_ && through <= sample24_size_ &&
        sample24_offset_ + through + 1 <= size_) {
        sound.low_bytes.resize(frames);
        if (!read_bytes(sample24_offset_ + header.start, sound.low_bytes.data(), frames))
            return sample_read::changed;
    }
    sound.loop_start = header.loop_start - header.start;
    sound.loop_end = header.loop_end - header.start;
    return sample_read::read;
}
