#include "platform/linux/soundfont_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

// The rules below are FluidSynth's (its SoundFont loader, as of FluidSynth 2.3): a file it
// refuses is refused here too, and a file it takes is played the same way. Where FluidSynth
// passes something over with a warning (a generator out of place, an unusable sample), so does
// this reader.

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

// Reads little-endian values from the mapped file the way FluidSynth reads its stream: seeking
// past the end is allowed, reading there fails.
class cursor {
public:
    cursor(const std::byte* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t position() const { return position_; }
    void seek(std::size_t position) { position_ = position; }
    void skip(std::size_t count) { position_ += count; }
    bool failed() const { return failed_; }

    bool available(std::size_t count)
    {
        if (position_ > size_ || size_ - position_ < count)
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
        std::memcpy(into, data_ + position_, count);
        position_ += count;
    }

private:
    const std::byte* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

struct chunk_header {
    std::uint32_t id = 0;
    std::uint32_t size = 0;
};

chunk_header read_chunk_header(cursor& in)
{
    chunk_header header;
    header.id = in.dword();
    header.size = in.dword();
    return header;
}

// A LIST chunk's header and the kind of list it holds; the size is what follows that kind.
bool read_list(cursor& in, std::uint32_t expected_kind, std::uint32_t& size)
{
    const chunk_header header = read_chunk_header(in);
    const std::uint32_t kind = in.dword();
    size = header.size - 4;
    return !in.failed() && header.id == four_cc("LIST") && kind == expected_kind;
}

}  // namespace

std::shared_ptr<soundfont_file> soundfont_file::open(const std::filesystem::path& path, open_result& why)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        why = open_result::cannot_read;
        return nullptr;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
        const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        close(descriptor);
        errno = error;
        why = open_result::cannot_read;
        return nullptr;
    }
    std::shared_ptr<soundfont_file> file(new soundfont_file);
    file->path_ = path;
    file->size_ = static_cast<std::size_t>(status.st_size);
    if (file->size_ > 0) {
        void* mapped = mmap(nullptr, file->size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (mapped != MAP_FAILED)
            file->data_ = static_cast<const std::byte*>(mapped);
    }
    const int error = errno;
    close(descriptor);
    if (file->data_ == nullptr && file->size_ > 0) {
        errno = error;
        why = open_result::cannot_read;
        return nullptr;
    }
    if (!file->read_structure() || !file->check_references()) {
        why = open_result::not_readable_here;
        return nullptr;
    }
    why = open_result::opened;
    return file;
}

soundfont_file::~soundfont_file()
{
    if (data_ != nullptr)
        munmap(const_cast<std::byte*>(data_), size_);
}

bool soundfont_file::read_structure()
{
    if (data_ == nullptr)
        return false;
    cursor in(data_, size_);
    const chunk_header riff = read_chunk_header(in);
    const std::uint32_t form = in.dword();
    if (in.failed() || riff.id != four_cc("RIFF") || form != four_cc("sfbk") || riff.size != size_ - 8)
        return false;

    // INFO: the version, and names FluidSynth keeps but tonestep does not need.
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
    if (info_left < 0 || in.failed())
        return false;

    // sdta: where the samples are. Nothing is read from it now.
    std::uint32_t sample_list_size = 0;
    if (!read_list(in, four_cc("sdta"), sample_list_size))
        return false;
    if (sample_list_size != 0) {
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
    }

    // pdta: the presets, instruments and sample headers, in this order.
    std::uint32_t hydra_size = 0;
    if (!read_list(in, four_cc("pdta"), hydra_size))
        return false;
    auto remaining = static_cast<std::int64_t>(static_cast<std::int32_t>(hydra_size));
    chunk parts[9];
    const std::uint32_t part_names[9] = {four_cc("phdr"), four_cc("pbag"), four_cc("pmod"), four_cc("pgen"),
                                         four_cc("inst"), four_cc("ibag"), four_cc("imod"), four_cc("igen"),
                                         four_cc("shdr")};
    const std::size_t record_sizes[9] = {PRESET_HEADER_SIZE, BAG_SIZE, MODULATOR_SIZE, GENERATOR_SIZE,
                                         INSTRUMENT_HEADER_SIZE, BAG_SIZE, MODULATOR_SIZE, GENERATOR_SIZE,
                                         SAMPLE_HEADER_SIZE};
    for (int part = 0; part < 9; ++part) {
        const chunk_header header = read_chunk_header(in);
        remaining -= 8;
        if (in.failed() || header.id != part_names[part] || header.size % record_sizes[part] != 0)
            return false;
        remaining -= static_cast<std::int32_t>(header.size);
        if (remaining < 0 || !in.available(header.size))
            return false;
        parts[part] = {in.position(), header.size};
        in.skip(header.size);
    }
    preset_level_ = {parts[1], parts[2], parts[3]};
    instrument_level_ = {parts[5], parts[6], parts[7]};

    // Headers: each gives where its zones start; a terminal one closes the last.
    auto read_headers = [&](const chunk& part, std::size_t record_size, bool presets,
                            std::vector<list_entry>& headers) {
        if (part.size == 0)
            return false;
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
    };
    if (!read_headers(parts[0], PRESET_HEADER_SIZE, true, preset_entries_) ||
        !read_headers(parts[4], INSTRUMENT_HEADER_SIZE, false, instruments_))
        return false;

    // Bags are taken one after another, from the first, whatever index the first header
    // gives; so are the modulators and generators each bag counts. The chunks must hold
    // exactly that many, with or without a terminal record.
    auto check_level = [&](const std::vector<list_entry>& headers, const hierarchy& level) {
        const std::uint32_t zone_count = headers.back().first_bag - headers.front().first_bag;
        if (level.bags.size == 0 || level.bags.size / BAG_SIZE != zone_count + std::size_t{1})
            return false;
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
    };
    if (!check_level(preset_entries_, preset_level_) || !check_level(instruments_, instrument_level_))
        return false;

    // Sample headers, and whether FluidSynth would play each.
    if (parts[8].size == 0)
        return false;
    const std::size_t sample_records = parts[8].size / SAMPLE_HEADER_SIZE - 1;
    samples_.resize(sample_records);
    for (std::size_t i = 0; i < sample_records; ++i) {
        in.seek(parts[8].offset + i * SAMPLE_HEADER_SIZE);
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
    if (in.failed())
        return false;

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
    std::stable_sort(presets_.begin(), presets_.end(), [](const preset_header& a, const preset_header& b) {
        return (a.bank << 16 | a.program) < (b.bank << 16 | b.program);
    });
    return true;
}

std::vector<soundfont_file::zone> soundfont_file::zones(const std::vector<list_entry>& headers,
                                                        const hierarchy& level, std::size_t index,
                                                        bool preset_level) const
{
    const std::uint16_t terminal = preset_level ? INSTRUMENT : SAMPLE_ID;
    const std::uint32_t first_zone = headers[index].first_bag - headers.front().first_bag;
    const std::uint32_t end_zone = headers[index + 1].first_bag - headers.front().first_bag;
    cursor in(data_, size_);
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
            in.seek(level.modulators.offset + (m - first_modulator) * MODULATOR_SIZE);
            modulator_record record{};
            record.source = in.word();
            record.destination = in.word();
            record.amount = static_cast<std::int16_t>(in.word());
            record.amount_source = in.word();
            record.transform = in.word();
            z.modulators.push_back(record);
        }
        // The key range may only come first, the velocity range only after it; the instrument
        // (the sample) ends the zone; anything else repeated replaces what came before.
        int place = 0;
        for (std::uint16_t g = generator_begin; g < generator_end && place < 3; ++g) {
            in.seek(level.generators.offset + (g - first_generator) * GENERATOR_SIZE);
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
bool soundfont_file::check_references()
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
    const int key = bank << 16 | program;
    const auto found = std::lower_bound(presets_.begin(), presets_.end(), key, [](const preset_header& p, int k) {
        return (p.bank << 16 | p.program) < k;
    });
    return found != presets_.end() && found->bank == bank && found->program == program ? &*found : nullptr;
}

std::span<const std::byte> soundfont_file::from_sample_data() const
{
    if (sample_data_offset_ == 0 || sample_data_offset_ > size_)
        return {};
    return {data_ + sample_data_offset_, size_ - sample_data_offset_};
}

std::span<const std::byte> soundfont_file::sample24_data(std::uint32_t first_word, std::uint32_t last_word) const
{
    if (sample24_offset_ == 0 || first_word > sample24_size_ || last_word > sample24_size_ || last_word < first_word)
        return {};
    const std::size_t begin = sample24_offset_ + first_word;
    const std::size_t count = std::size_t{last_word} - first_word + 1;
    if (begin > size_ || size_ - begin < count)
        return {};
    return {data_ + begin, count};
}

void soundfont_file::prefetch(std::uint64_t first_byte, std::uint64_t end_byte) const
{
#ifndef MADV_POPULATE_READ
    constexpr int MADV_POPULATE_READ = 22;  // Linux 5.14
#endif
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t begin = std::min<std::size_t>(sample_data_offset_ + first_byte, size_) / page * page;
    const std::size_t end = std::min<std::size_t>(sample_data_offset_ + end_byte, size_);
    if (end <= begin)
        return;
    void* start = const_cast<std::byte*>(data_ + begin);
    madvise(start, end - begin, MADV_WILLNEED);
    madvise(start, end - begin, MADV_POPULATE_READ);
}
