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
//
// It has two MIDI input devices too ("Stand-in USB Keyboard", "Stand-in MIDI In"; as many as
// TONESTEP_WINMM_INPUTS says when set, none to 2; TONESTEP_WINMM_INPUT_1_NAME, when set, is input
// 1's name). Their calls are recorded as the outputs' are:
//   midiInOpen device=0 callback=function instance=0x0 flags=0x00030000
//   midiInStart
//   midiInStop
//   midiInReset
//   midiInClose
// Once midiInStart is called, a thread of its own, as winmm's, plays the file TONESTEP_WINMM_INPUT_SCRIPT
// names into the callback given to midiInOpen, one line at a time:
//   data 0x00403c90         a MIM_DATA with that word, as a driver gives a message it read whole
//   repeat N 0x.. 0x..      those words, one after another, N times over
//   sysex f0 .. f7          System Exclusive, which a driver hands only to buffers given with
//                           midiInAddBuffer: tonestep gives none, and it is passed over
//   unplug                  the device goes, as a USB keyboard pulled out: MIM_CLOSE, unasked
//   wait PATH               waits until the file PATH is there (a minute at most)
//   mark PATH               makes the file PATH, to tell the test that the lines before are played
// midiInStop ends the playing, after the line being played. midiInOpen and midiInClose call the
// callback with MIM_OPEN and MIM_CLOSE, on the caller's thread, as winmm does.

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

// MIDIINCAPSW, as mmsystem.h lays it out.
struct midi_in_caps {
    WORD manufacturer;
    WORD product;
    UINT driver_version;
    WCHAR name[32];
    DWORD support;
};

using input_callback = void(CALLBACK*)(void* handle, UINT message, DWORD_PTR instance, DWORD_PTR first,
                                       DWORD_PTR second);
constexpr UINT MIM_OPENED = 0x3C1;  // MIM_OPEN
constexpr UINT MIM_CLOSED = 0x3C2;  // MIM_CLOSE
constexpr UINT MIM_MESSAGE = 0x3C3; // MIM_DATA
constexpr DWORD CALLBACK_KIND = 0x70000;      // CALLBACK_TYPEMASK
constexpr DWORD CALLBACK_IS_FUNCTION = 0x30000;  // CALLBACK_FUNCTION
constexpr UINT RESULT_ALREADY_OPEN = 4;  // MMSYSERR_ALLOCATED
constexpr UINT RESULT_NO_DRIVER = 6;     // MMSYSERR_NODRIVER
// How long a "wait" line waits for its file: far longer than any test takes to make it.
constexpr DWORD LONGEST_WAIT_MS = 60000;

struct input_device {
    const wchar_t* name;
    bool open = false;
    bool gone = false;  // unplugged by the script
    input_callback callback = nullptr;
    DWORD_PTR instance = 0;
    HANDLE player = nullptr;
    volatile LONG stop = 0;
    DWORD started_at = 0;
};

input_device inputs[] = {{L"Stand-in USB Keyboard"}, {L"Stand-in MIDI In"}};
constexpr UINT INPUT_COUNT = sizeof inputs / sizeof inputs[0];

UINT inputs_there()
{
    const char* set = std::getenv("TONESTEP_WINMM_INPUTS");
    if (set == nullptr)
        return INPUT_COUNT;
    const unsigned long count = std::strtoul(set, nullptr, 10);
    return count < INPUT_COUNT ? static_cast<UINT>(count) : INPUT_COUNT;
}

input_device* input_of(void* handle)
{
    for (input_device& d : inputs) {
        if (handle == &d)
            return &d;
    }
    return nullptr;
}

const char* input_tag(void* handle)
{
    return handle == &inputs[0] ? "" : " device=1";
}

// Records the call, with the device it went to; false for a handle that midiInOpen did not give,
// or that was closed.
bool record_input_call(void* handle, const char* call)
{
    input_device* d = input_of(handle);
    if (d == nullptr || !d->open) {
        record("%s handle=%s", call, d != nullptr ? "closed" : "unknown");
        return false;
    }
    record("%s%s", call, input_tag(handle));
    return true;
}

bool file_there(const char* path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

void give(input_device& d, DWORD word)
{
    d.callback(&d, MIM_MESSAGE, d.instance, word, GetTickCount() - d.started_at);
}

// Plays one line of the script; false once the device is gone.
bool play_line(input_device& d, char* line)
{
    char* rest = nullptr;
    const char* command = strtok_s(line, " \t\r\n", &rest);
    const char* argument = strtok_s(nullptr, " \t\r\n", &rest);
    if (command == nullptr)
        return true;
    if (std::strcmp(command, "data") == 0 && argument != nullptr) {
        give(d, static_cast<DWORD>(std::strtoul(argument, nullptr, 16)));
    } else if (std::strcmp(command, "repeat") == 0 && argument != nullptr) {
        DWORD words[16];
        std::size_t count = 0;
        for (const char* word; count < 16 && (word = strtok_s(nullptr, " \t\r\n", &rest)) != nullptr;)
            words[count++] = static_cast<DWORD>(std::strtoul(word, nullptr, 16));
        for (unsigned long n = std::strtoul(argument, nullptr, 10); n > 0 && d.stop == 0; --n)
            for (std::size_t i = 0; i < count; ++i)
                give(d, words[i]);
    } else if (std::strcmp(command, "unplug") == 0) {
        d.gone = true;
        d.callback(&d, MIM_CLOSED, d.instance, 0, 0);
        return false;
    } else if (std::strcmp(command, "wait") == 0 && argument != nullptr) {
        for (DWORD waited = 0; !file_there(argument) && d.stop == 0 && waited < LONGEST_WAIT_MS; waited += 1)
            Sleep(1);
    } else if (std::strcmp(command, "mark") == 0 && argument != nullptr) {
        const HANDLE file = CreateFileA(argument, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                        nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    // "sysex": no buffer was given for it.
    return true;
}

DWORD WINAPI play_script(void* device)
{
    input_device& d = *static_cast<input_device*>(device);
    char path[MAX_PATH];
    const DWORD path_length = GetEnvironmentVariableA("TONESTEP_WINMM_INPUT_SCRIPT", path, MAX_PATH);
    if (path_length == 0 || path_length >= MAX_PATH)
        return 0;
    FILE* script = nullptr;
    if (fopen_s(&script, path, "r") != 0 || script == nullptr)
        return 0;
    char line[4096];
    while (d.stop == 0 && std::fgets(line, sizeof line, script) != nullptr && play_line(d, line)) {
    }
    std::fclose(script);
    return 0;
}

// Ends the playing of the script after the line being played.
void stop_playing(input_device& d)
{
    if (d.player == nullptr)
        return;
    InterlockedExchange(&d.stop, 1);
    WaitForSingleObject(d.player, LONGEST_WAIT_MS);
    CloseHandle(d.player);
    d.player = nullptr;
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

__declspec(dllexport) UINT WINAPI midiInGetNumDevs()
{
    return inputs_there();
}

__declspec(dllexport) UINT WINAPI midiInGetDevCapsW(UINT_PTR device_id, midi_in_caps* caps, UINT size)
{
    if (device_id >= inputs_there())
        return RESULT_BAD_DEVICE_ID;
    if (caps == nullptr || size < sizeof *caps)
        return RESULT_INVALID_PARAMETER;
    *caps = midi_in_caps{};
    constexpr DWORD room = sizeof caps->name / sizeof caps->name[0];
    const DWORD given = device_id == 1 ? GetEnvironmentVariableW(L"TONESTEP_WINMM_INPUT_1_NAME", caps->name, room) : 0;
    if (given == 0 || given >= room)
        wcsncpy_s(caps->name, room, inputs[device_id].name, room - 1);
    return RESULT_OK;
}

__declspec(dllexport) UINT WINAPI midiInOpen(void** handle, UINT device_id, DWORD_PTR callback, DWORD_PTR instance,
                                             DWORD flags)
{
    record("midiInOpen device=%u callback=%s instance=0x%llx flags=0x%08lx", device_id,
           callback != 0 ? "function" : "none", static_cast<unsigned long long>(instance),
           static_cast<unsigned long>(flags));
    if (device_id >= inputs_there())
        return RESULT_BAD_DEVICE_ID;
    input_device& d = inputs[device_id];
    if (d.open)
        return RESULT_ALREADY_OPEN;
    if (handle == nullptr || (flags & CALLBACK_KIND) != CALLBACK_IS_FUNCTION || callback == 0)
        return RESULT_INVALID_PARAMETER;
    d.open = true;
    d.callback = reinterpret_cast<input_callback>(callback);
    d.instance = instance;
    *handle = &d;
    d.callback(&d, MIM_OPENED, d.instance, 0, 0);
    return RESULT_OK;
}

__declspec(dllexport) UINT WINAPI midiInStart(void* handle)
{
    if (!record_input_call(handle, "midiInStart"))
        return RESULT_INVALID_HANDLE;
    input_device& d = *input_of(handle);
    if (d.gone)
        return RESULT_NO_DRIVER;
    if (d.player == nullptr) {
        d.stop = 0;
        d.started_at = GetTickCount();
        d.player = CreateThread(nullptr, 0, play_script, &d, 0, nullptr);
    }
    return RESULT_OK;
}

__declspec(dllexport) UINT WINAPI midiInStop(void* handle)
{
    if (!record_input_call(handle, "midiInStop"))
        return RESULT_INVALID_HANDLE;
    input_device& d = *input_of(handle);
    stop_playing(d);
    return d.gone ? RESULT_NO_DRIVER : RESULT_OK;
}

__declspec(dllexport) UINT WINAPI midiInReset(void* handle)
{
    if (!record_input_call(handle, "midiInReset"))
        return RESULT_INVALID_HANDLE;
    return input_of(handle)->gone ? RESULT_NO_DRIVER : RESULT_OK;
}

__declspec(dllexport) UINT WINAPI midiInClose(void* handle)
{
    if (!record_input_call(handle, "midiInClose"))
        return RESULT_INVALID_HANDLE;
    input_device& d = *input_of(handle);
    // Closed while playing: winmm stops the input first.
    stop_playing(d);
    if (!d.gone)
        d.callback(&d, MIM_CLOSED, d.instance, 0, 0);
    d.open = false;
    return RESULT_OK;
}

}  // extern "C"
