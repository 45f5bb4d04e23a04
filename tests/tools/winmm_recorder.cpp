// A stand-in for winmm.dll with one MIDI output device, for the tests that run tonestep.exe
// under Wine, where a machine without sound hardware has no MIDI device at all. Every call
// tonestep makes is appended as a line to the file named by TONESTEP_WINMM_LOG:
//   midiOutOpen device=0 callback=0x0 instance=0x0 flags=0x00000000
//   midiOutShortMsg 0x00644590
//   midiOutReset
//   midiOutClose
// A call with a handle that midiOutOpen did not give, or that was closed, says so in place of
// its arguments. TONESTEP_WINMM_OPEN_RESULT, when set, is what midiOutOpen returns instead of
// opening the device.

// Without mmsystem.h, whose declarations of these functions are imports, not exports.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

struct device {
    bool open = false;
};

device the_device;

constexpr UINT no_error = 0;
constexpr UINT bad_device_id = 2;    // MMSYSERR_BADDEVICEID
constexpr UINT invalid_handle = 5;   // MMSYSERR_INVALHANDLE

void record(const char* format, ...)
{
    char path[MAX_PATH];
    const DWORD path_length = GetEnvironmentVariableA("TONESTEP_WINMM_LOG", path, MAX_PATH);
    if (path_length == 0 || path_length >= MAX_PATH)
        return;
    // Room is kept for the line feed; a longer line is cut.
    constexpr int longest_text = 254;
    char line[longest_text + 2];
    va_list arguments;
    va_start(arguments, format);
    const int text_length = std::vsnprintf(line, longest_text + 1, format, arguments);
    va_end(arguments);
    if (text_length < 0)
        return;
    const int line_length = (text_length < longest_text ? text_length : longest_text) + 1;
    line[line_length - 1] = '\n';
    const HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(line_length), &written, nullptr);
    CloseHandle(file);
}

// True for the handle of the open device; records the call as made with a bad handle otherwise.
bool is_open_device(void* handle, const char* call)
{
    if (handle == &the_device && the_device.open)
        return true;
    record("%s handle=%s", call, handle == &the_device ? "closed" : "unknown");
    return false;
}

}  // namespace

extern "C" {

__declspec(dllexport) UINT WINAPI midiOutGetNumDevs()
{
    return 1;
}

__declspec(dllexport) UINT WINAPI midiOutOpen(void** handle, UINT device_id, DWORD_PTR callback, DWORD_PTR instance,
                                              DWORD flags)
{
    record("midiOutOpen device=%u callback=0x%llx instance=0x%llx flags=0x%08lx", device_id,
           static_cast<unsigned long long>(callback), static_cast<unsigned long long>(instance),
           static_cast<unsigned long>(flags));
    if (const char* result = std::getenv("TONESTEP_WINMM_OPEN_RESULT"))
        return static_cast<UINT>(std::strtoul(result, nullptr, 10));
    if (device_id != 0)
        return bad_device_id;
    the_device.open = true;
    *handle = &the_device;
    return no_error;
}

__declspec(dllexport) UINT WINAPI midiOutShortMsg(void* handle, DWORD message)
{
    if (!is_open_device(handle, "midiOutShortMsg"))
        return invalid_handle;
    record("midiOutShortMsg 0x%08lx", static_cast<unsigned long>(message));
    return no_error;
}

__declspec(dllexport) UINT WINAPI midiOutReset(void* handle)
{
    if (!is_open_device(handle, "midiOutReset"))
        return invalid_handle;
    record("midiOutReset");
    return no_error;
}

__declspec(dllexport) UINT WINAPI midiOutClose(void* handle)
{
    if (!is_open_device(handle, "midiOutClose"))
        return invalid_handle;
    the_device.open = false;
    record("midiOutClose");
    return no_error;
}

}  // extern "C"
