/*
 * Decodes a one-channel compressed sample held in memory into 16-bit words, through libsndfile
 * functions looked up at run time. The callbacks let the library read the span as if it were a
 * file, sharing one stream_in_memory whose offset both seeks and reads move. The function table is
 * set up on the first decode that needs it and kept for later ones, while the stream and the
 * handle belong to a single decode. A failed decode leaves the output vector empty.
 */
#include "platform/linux/synth/soundfont/vorbis_sample.h"

#include "platform/posix/shared_library.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>

namespace {

// libsndfile reports a length it cannot find (a stream that lost its last page) as the largest
// count there is. No instrument's sample is near this long (12 minutes at 44.1 kHz), and it
// bounds what one sample can take to 64 MB.
constexpr sf_count_t LONGEST_SAMPLE_FRAMES = sf_count_t{1} << 25;

struct sndfile_functions {
    decltype(&sf_open_virtual) open_virtual = nullptr;
    decltype(&sf_readf_short) readf_short = nullptr;
    decltype(&sf_close) close = nullptr;
};

const sndfile_functions* open_sndfile()
{
    static const shared_library library("libsndfile.so.1");
    // Static because its address is used after this call ends; one failed lookup gives null
    // instead, so no caller gets a table with an entry missing.
    static sndfile_functions functions;
    const bool usable = library.resolve(functions.open_virtual, "sf_open_virtual") &&
                        library.resolve(functions.readf_short, "sf_readf_short") &&
                        library.resolve(functions.close, "sf_close");
    return usable ? &functions : nullptr;
}

const sndfile_functions* sndfile_library()
{
    static const sndfile_functions* const functions = open_sndfile();
    return functions;
}

// The stream as FluidSynth's virtual file gives it to libsndfile: a seek outside it is ignored.
struct stream_in_memory {
    std::span<const std::byte> bytes;
    sf_count_t offset = 0;

    sf_count_t size() const { return static_cast<sf_count_t>(bytes.size()); }
};

sf_count_t stream_length(void* stream)
{
    return static_cast<stream_in_memory*>(stream)->size();
}

sf_count_t stream_seek(sf_count_t offset, int whence, void* data)
{
    auto& stream = *static_cast<stream_in_memory*>(data);
    sf_count_t target = offset;
    if (whence == SEEK_CUR)
        target += stream.offset;
    else if (whence == SEEK_END)
        target += stream.size();
    else if (whence != SEEK_SET)
        return stream.offset;
    // A target equal to the size is outside too: in a 100-byte stream, 0 from SEEK_END gives 100,
    // and the offset stays where it was.
    if (0 <= target && target < stream.size())
        stream.offset = target;
    return stream.offset;
}

sf_count_t stream_read(void* into, sf_count_t count, void* data)
{
    auto& stream = *static_cast<stream_in_memory*>(data);
    // Near the end the count falls short: 64 bytes asked for at offset 90 of 100 become 10.
    count = std::min(count, stream.size() - stream.offset);
    if (count <= 0)
        return 0;
    std::copy_n(stream.bytes.data() + stream.offset, count, static_cast<std::byte*>(into));
    stream.offset += count;
    return count;
}

sf_count_t stream_tell(void* data)
{
    return static_cast<stream_in_memory*>(data)->offset;
}

}  // namespace

bool decode_vorbis_sample(std::span<const std::byte> stream, std::vector<std::int16_t>& words)
{
    words.clear();
    const sndfile_functions* sndfile = sndfile_library();
    if (sndfile == nullptr || stream.empty())
        return false;
    SF_VIRTUAL_IO io{stream_length, stream_seek, stream_read, nullptr, stream_tell};
    stream_in_memory file{stream};
    SF_INFO info{};
    SNDFILE* sound = sndfile->open_virtual(&io, SFM_READ, &info, &file);
    if (sound == nullptr)
        return false;
    // The length is checked before the resize, so a huge count in a header allocates nothing.
    if (info.channels == 1 && 0 < info.frames && info.frames <= LONGEST_SAMPLE_FRAMES) {
        words.resize(static_cast<std::size_t>(info.frames));
        // A short read discards the words already decoded, which makes the result false.
        if (sndfile->readf_short(sound, words.data(), info.frames) < info.frames)
            words.clear();
    }
    sndfile->close(sound);
    return !words.empty();
}
