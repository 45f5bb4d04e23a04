// A stand-in for winmm.dll with two named MIDI output devices, for the tests that run
// tonestep.exe under Wine, where a machine without sound hardware has no MIDI device at all.
// Every call tonestep makes to a device is appended as a line to the file named by
// TONESTEP_WINMM_LOG (asking for the devices' number and names is not):
//   midiOutOpen device=0 callback=0x0 instance=0x0 flags=0x00000000
//   midiOutShortMsg 0x00644590
//   midiOutPrepareHeader f0 7e 7f 09 01 f7
//   midiOutLongMsg f0 7e 7f 09 01 f7
//   midiOutUnprepareHeader f0 7e 7f 09 01 f7
//   midiOutReset
//   midiOutClose
// Calls to device 1 carry "device=1" after their name, as in "midiOutShortMsg device=1 0x000000c0".
// A call with a handle that midiOutOpen did not give, or that was closed, says so in place of
// its arguments. TONESTEP_WINMM_OPEN_RESULT, when set, is what midiOutOpen returns instead of
// opening the device; TONESTEP_WINMM_DEVICE_1_NAME, when set, is device 1's name, as a driver
// may name its device. A long message is sent at once, its header done when midiOutLongMsg
// returns, unless TONESTEP_WINMM_LONG_MSG is "refuse" (midiOutLongMsg returns
// MMSYSERR_NOTSUPPORTED) or "stuck" (its header is done only once midiOutReset throws it away).
// A header used in a way winmm forbids is recorded as such, in place of the bytes.

// Without mmsystem.h, whose declarations of these functions are imports, not exports.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct device {
    const char* name;
    bool open = false;
};

device devices[] = {{"Stand-in Wavetable Synth"}, {"Stand-in USB MIDI Out"}};
constexpr UINT DEVICE_COUNT = sizeof devices / sizeof devices[0];

// MIDIOUTCAPSA, as mmsystem.h lays it out.
struct midi_out_caps {
    WORD manufacturer;
    WORD product;
    UINT driver_version;
    CHAR name[32];
    WORD technology;
    WORD voices;
    WORD notes;
    WORD channel_mask;
    DWORD support;
};
constexpr WORD MIDI_PORT = 1;  // MOD_MIDIPORT

constexpr UINT RESULT_OK = 0;
constexpr UINT RESULT_BAD_DEVICE_ID = 2;    // MMSYSERR_BADDEVICEID
constexpr UINT RESULT_INVALID_HANDLE = 5;   // MMSYSERR_INVALHANDLE
constexpr UINT RESULT_NOT_SUPPORTED = 8;      // MMSYSERR_NOTSUPPORTED
constexpr UINT RESULT_INVALID_PARAMETER = 11;  // MMSYSERR_INVALPARAM
constexpr UINT RESULT_UNPREPARED = 64;         // MIDIERR_UNPREPARED
constexpr UINT RESULT_STILL_PLAYING = 65;      // MIDIERR_STILLPLAYING

// MIDIHDR, as mmsystem.h lays it out: packed, with no padding between its members.
#pragma pack(push, 1)
struct midi_header {
    char* data;
    DWORD buffer_length;
    DWORD bytes_recorded;
    DWORD_PTR user;
    DWORD flags;
    midi_header* next;
    DWORD_PTR reserved;
    DWORD offset;
    DWORD_PTR reserved_for_the_driver[8];
};
#pragma pack(pop)
constexpr DWORD HEADER_DONE = 1;      // MHDR_DONE
constexpr DWORD HEADER_PREPARED = 2;  // MHDR_PREPARED
constexpr DWORD HEADER_IN_QUEUE = 4;  // MHDR_INQUEUE

// The one long message that is "stuck" until midiOutReset.
midi_header* stuck_header = nullptr;

void record(const char* format, ...)
{
    char path[MAX_PATH];
    const DWORD path_length = GetEnvironmentVariableA("TONESTEP_WINMM_LOG", path, MAX_PATH);
    if (path_length == 0 || path_length >= MAX_PATH)
        return;
    // Room is kept for the line feed; a longer line is cut.
    constexpr int LONGEST_TEXT = 254;
    char line[LONGEST_TEXT + 2];
    va_list arguments;
    va_start(arguments, format);
    const int text_length = std::vsnprintf(line, LONGEST_TEXT + 1, format, arguments);
    va_end(arguments);
    if (text_length < 0)
        return;
    const int line_length = (text_length < LONGEST_TEXT ? text_length : LONGEST_TEXT) + 1;
    line[line_length - 1] = '\n';
    const HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(line_length), &written, nullptr);
    CloseHandle(file);
}

device* device_of(void* handle)
{
    for (device& d : devices) {
        if (handle == &d)
            return &d;
    }
    return nullptr;
}

// True for the handle of an open device; records the call as made with a bad handle otherwise.
// With more than one device, each line names the device it went to, after the call's name.
bool is_open_device(void* handle, const char* call)
{
    device* d = device_of(handle);
    if (d != nullptr && d->open)
        return true;
    record("%s handle=%s", call, d != nullptr ? "closed" : "unknown");
    return false;
}

const char* device_tag(void* handle)
{
    return handle == &devices[0] ? "" : " device=1";
}

bool long_messages_are(const char* behaviour)
{
    const char* set = std::getenv("TONESTEP_WINMM_LONG_MSG");
    return set != nullptr && std::strcmp(set, behaviour) == 0;
}

// The header's bytes in hex, as many as fit into a line; false, with the fault recorded, for a
// header that is not whole.
bool record_header(void* handle, const char* call, const midi_header* header, UINT size)
{
    if (header == nullptr || size != sizeof *header || header->data == nullptr || header->buffer_length == 0) {
        record("%s%s header=bad", call, device_tag(handle));
        return false;
    }
    char bytes[200] = "";
    std::size_t used = 0;
    for (DWORD i = 0; i < header->buffer_length && used + 4 < sizeof bytes; ++i)
        used += static_cast<std::size_t>(std::snprintf(bytes + used, sizeof bytes - used, " %02x",
                                                       static_cast<unsigned char>(header->data[i])));
    record("%s%s%s", call, device_tag(handle), bytes);
    return true;
}

}  // namespace

extern "C" {

__declspec(dllexport) UINT WINAPI midiOutGetNumDevs()
{
    return DEVICE_COUNT;
}

__declspec(dllexport) UINT WINAPI midiOutGetDevCapsA(UINT_PTR device_id, midi_out_caps* caps, UINT size)
{
    if (device_id >= DEVICE_COUNT)
        return RESULT_BAD_DEVICE_ID;
    if (caps == nullptr || size < sizeof *caps)
        return RESULT_INVALID_PARAMETER;
    *caps = midi_out_caps{};
    caps->technology = MIDI_PORT;
    caps->channel_mask = 0xFFFF;
    const DWORD given =
        device_id == 1 ? GetEnvironmentVariableA("TONESTEP_WINMM_DEVICE_1_NAME", caps->name, sizeof caps->name) : 0;
    if (given == 0 || given >= sizeof caps->name)  // none, or too long to be a device's name
        std::strncpy(caps->name, devices[device_id].name, sizeof caps->name - 1);
    return RESULT_OK;
}

__declspec(dllexport) UINT WINAPI midiOutOpen(void** handle, UINT device_id, DWORD_PTR callback, DWORD_PTR instance,
                                              DWORD flags)
{
    record("midiOutOpen device=%u callback=0x%llx instance=0x%llx flags=0x%08lx", device_id,
           static_cast<unsigned long long>(callback), static_cast<unsigned long long>(instance),
           static_cast<unsigned long>(flags));
    if (const char* result = std::getenv("TONESTEP_WINMM_OPEN_RESULT"))
        return static_cast<UINT>(std::strtoul(result, nullptr, 10));
    if (device_id >= DEVICE_COUNT)
        return RESULT_BAD_DEVICE_ID;
    devices[device_id].open = true;
    *handle = &devices[device_id];
    return RESULT_OK;
}

__declspec(dllexport) UINT WINAPI midiOutShortMsg(void* handle, DWORD message)
{
    if (!is_open_device(handle, "midiOutShortMsg"))
        return RESULT_INVALID_HANDLE;
    record("midiOutShortMsg%s 0x%08lx", device_tag(handle), static_cast<unsigned long>(message));
    return RESULT_OK;
}

__declspec(dllexport) UINT WINAPI midiOutPrepareHeader(void* handle, midi_header* header, UINT size)
{
    if (!is_open_device(handle, "midiOutPrepareHeader"))
        return RESULT_INVALID_HANDLE;
    if (!record_header(handle, "midiOutPrepareHeader", header, size))
        return RESULT_INVALID_PARAMETER;
    header->flags = (header->flags & ~(HEADER_DONE | HEADER_IN_QUEUE)) | HEADER_PREPARED;
    return RESULT_OK;
}

__declspec(dllexport) UINT WINAPI midiOutLongMsg(void* handle, midi_header* header, UINT size)
{
    if (!is_open_device(handle, "midiOutLongMsg"))
        return RESULT_INVALID_HANDLE;
    if (header != nullptr && size == sizeof *header && (header->flags & HEADER_PREPARED) == 0) {
        record("midiOutLongMsg%s header=unprepared", device_tag(handle));
        return RESULT_UNPREPARED;
    }
    if (!record_header(handle, "midiOutLongMsg", header, size))
        return RESULT_INVALID_PARAMETER;
    if (long_messages_are("refuse"))
        return RESULT_NOT_SUPPORTED;
    header->flags &= ~HEADER_DONE;
    if (long_messages_are("stuck")) {
        header->flags |= HEADER_IN_QUEUE;
        stuck_header = header;
    } else {
        header->flags |= HEADER_DONE;
    }
    return RESULT_OK;
}

__declspec(dllexport) UINT WINAPI midiOutUnprepareHeader(void* handle, midi_header* header, UINT size)
{
    if (!is_open_device(handle, "midiOutUnprepareHeader"))
        return RESULT_INVALID_HANDLE;
    if (header != nullptr && size == sizeof *header && (header->flags & HEADER_IN_QUEUE) != 0) {
        record("midiOutUnprepareHeader%s header=still-playing", device_tag(handle));
        return RESULT_STILL_PLAYING;
    }
    if (!record_header(handle, "midiOutUnprepareHeader", header, size))
        return RESULT_INVALID_PARAMETER;
    header->flags &= ~HEADER_PREPARED;
    return RESULT_OK;
}

__declspec(dllexport) UINT WINAPI midiOutReset(void* handle)
{
    if (!is_open_device(handle, "midiOutReset"))
        return RESULT_INVALID_HANDLE;
    record("midiOutReset%s", device_tag(handle));
    if (stuck_header != nullptr) {
        stuck_header->flags = (stuck_header->flags & ~HEADER_IN_QUEUE) | HEADER_DONE;
        stuck_header = nullptr;
    }
    return RESULT_OK;
}

__declspec(dllexport) UINT WINAPI midiOutClose(void* handle)
{
    if (!is_open_device(handle, "midiOutClose"))
        return RESULT_INVALID_HANDLE;
    device_of(handle)->open = false;
    record("midiOutClose%s", device_tag(handle));
    return RESULT_OK;
}

}  // extern "C"
