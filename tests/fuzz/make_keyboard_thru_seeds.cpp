// Writes the seeds of keyboard_thru_fuzz into the folder given: what keyboards send, from a few
// notes to streams as long as real ones (a minute of 10,000 messages a second is half a megabyte
// with running status; a SysEx dump of a megabyte).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t CHANNEL_CHANGE = 0xFD;  // as keyboard_thru_fuzz reads it

bool write_seed(const std::string& folder, const char* name, const bytes& content)
{
    const std::string path = folder + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    return std::fclose(file) == 0 && written;
}

void append(bytes& to, std::initializer_list<int> values)
{
    for (const int value : values)
        to.push_back(static_cast<std::uint8_t>(value));
}

// Notes on channels 1, 5 and 16, pitch bend, the mod wheel, the sustain pedal, a Program Change,
// a Bank Select, SysEx and clock, with the tone moving between channels 1 and 10 while notes and
// the pedal are held.
bytes played()
{
    bytes script;
    append(script, {0xF8, 0x90, 60, 100, 0x94, 64, 90, 0x9F, 67, 80, 0xE0, 0, 80, 0xB0, 1, 64, 0xB0, 64, 127});
    append(script, {CHANNEL_CHANGE, 9, 0x90, 72, 100, 0xF8, 0x80, 60, 64, 0x94, 64, 0, 0xC0, 5, 0xB0, 0, 8});
    append(script, {0xB0, 32, 1, 0xF0, 0x41, 0x10, 0x42, 0x12, 0xF7, 0xFE, CHANNEL_CHANGE, 0, 0xB0, 64, 0});
    append(script, {0x9F, 67, 0, 0xE0, 0, 64, 0xFA, 0xFC, 0xFF});
    return script;
}

// Ten thousand messages a second for a minute, with running status: notes, pressure, a
// continuous pedal, the tone changing channel now and then.
bytes busy()
{
    bytes stream = {0x90};
    for (int i = 0; stream.size() < 512 * 1024; ++i) {
        const int note = 36 + i % 48;
        append(stream, {note, 1 + i % 127, note, 0});
        if (i % 97 == 0)
            append(stream, {0xB0, 64, i % 128, 0x90});
        if (i % 1009 == 0)
            append(stream, {CHANNEL_CHANGE, i % 16});
        if (i % 31 == 0)
            append(stream, {0xF8});
    }
    return stream;
}

bytes sysex_dump()
{
    bytes dump = {0x90, 60, 100, 0xF0};
    for (int i = 0; dump.size() < 1024 * 1024 - 4; ++i)
        dump.push_back(static_cast<std::uint8_t>(i & 0x7F));
    append(dump, {0xF7, 0x80, 60, 0});
    return dump;
}

// Bytes cut short and out of place: a message cut by another status, data without a status,
// system common, an end of SysEx alone.
bytes broken()
{
    bytes stream;
    append(stream, {0x40, 0x90, 60, 0x80, 60, 0xF7, 62, 100, 0xF1, 3, 0xF2, 1, 0xB0, 0xF6, 64, 127, 0xF3, 1, 0x91});
    append(stream, {60, 100, CHANNEL_CHANGE, 3, 0xB1, 123, 0, 0xD1, 0xE1, 0x7F});
    return stream;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_keyboard_thru_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const bool written = write_seed(folder, "played", played()) && write_seed(folder, "busy", busy()) &&
                         write_seed(folder, "sysex_dump", sysex_dump()) && write_seed(folder, "broken", broken());
    return written ? 0 : 1;
}
