// MIDI output on Windows: winmm's devices, in winmm's order. Device 0, on a stock Windows, is
// its own software synthesizer unless an instrument's driver comes first.

#include "platform/midi_out.h"

#include "platform/device_choice.h"
#include "printable_text.h"
#include "standard_output.h"
#include "tell_user.h"

#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

struct midi_out_device {
    HMIDIOUT handle;
    UINT number;
};

namespace {

UINT chosen_device = 0;
bool device_asked_for = false;  // by --device: when it cannot be opened, no other device will do
std::string lasting_device_text_of_chosen;  // see midi_out_lasting_device_text
constexpr const char* NO_DEVICE_ADVICE = "connect a MIDI instrument or install a software synthesizer";
// A System Exclusive message is sent while tonestep waits: on a MIDI cable a byte takes 320 us,
// and a driver is given this much more besides before it is taken for stuck.
constexpr auto LONG_MESSAGE_SLACK = std::chrono::milliseconds(500);
constexpr auto MIDI_CABLE_BYTE = std::chrono::microseconds(320);
constexpr const char* SYSTEM_EXCLUSIVE_ADVICE = "try another device or no -m";

// Text converted between two code pages, through UTF-16.
std::string recoded(std::string_view text, UINT from, UINT to)
{
    if (text.empty())
        return "";
    const int size = static_cast<int>(text.size());
    std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(from, 0, text.data(), size, nullptr, 0)), L'\0');
    MultiByteToWideChar(from, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
    const int wide_size = static_cast<int>(wide.size());
    std::string result(static_cast<std::size_t>(WideCharToMultiByte(to, 0, wide.data(), wide_size, nullptr, 0,
                                                                     nullptr, nullptr)), '\0');
    WideCharToMultiByte(to, 0, wide.data(), wide_size, result.data(), static_cast<int>(result.size()), nullptr,
                        nullptr);
    return result;
}

// A driver names its device as it likes, control characters too. The name is in the ANSI code
// page: it is made printable as UTF-8 and handed back in its own code page, so that the
// characters of any language stay as they were.
std::string printable_ansi(std::string_view name)
{
    return recoded(printable(recoded(name, CP_ACP, CP_UTF8)), CP_UTF8, CP_ACP);
}

std::string device_name(UINT device)
{
    MIDIOUTCAPSA caps{};
    if (midiOutGetDevCapsA(device, &caps, sizeof caps) != MMSYSERR_NOERROR)
        return "";
    return std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
}

// The first device whose name, as --list shows it, holds the text; count when none does.
UINT first_device_named(const std::string& text, UINT count)
{
    for (UINT device = 0; device < count; ++device) {
        if (name_contains(device_name(device) + " [winmm]", text))
            return device;
    }
    return count;
}

// winmm numbers its devices anew as drivers come and go, and has nothing but names and numbers:
// the device's name, when the first device it names is this one, and a mark prints it as it is.
std::string lasting_device_text(UINT device, UINT count)
{
    const std::string name = device_name(device);
    if (name.empty() || device_number(name) || printable(name) != name || first_device_named(name, count) != device)
        return "";
    return name;
}

}  // namespace

bool midi_out_choose(const midi_out_choice& choice)
{
    if (!choice.soundfont.empty()) {
        tell_user("--soundfont: tonestep for Windows has no built-in synthesizer. Try 'tonestep --help'.");
        return false;
    }
    if (choice.device.empty())
        return true;
    device_asked_for = true;
    const UINT count = midiOutGetNumDevs();
    if (const auto number = device_number(choice.device)) {
        if (*number < count) {
            chosen_device = static_cast<UINT>(*number);
            lasting_device_text_of_chosen = lasting_device_text(chosen_device, count);
            return true;
        }
        if (count == 0)
            tell_user("there is no device %lu, nor any other; connect an instrument or install a software synthesizer",
                      *number);
        else
            tell_user("there is no MIDI output device %lu; 'tonestep --list' shows the %u there %s", *number, count,
                      count == 1 ? "is" : "are");
        return false;
    }
    if (const UINT device = first_device_named(choice.device, count); device < count) {
        chosen_device = device;
        return true;
    }
    tell_user("no MIDI output device matches '%s'; 'tonestep --list' shows those there are",
              printable_ansi(choice.device).c_str());
    return false;
}

std::string midi_out_lasting_device_text()
{
    return lasting_device_text_of_chosen;
}

int midi_out_list(const std::function<std::string(const std::string& device_name)>& /*note_for*/)
{
    const UINT count = midiOutGetNumDevs();
    for (UINT device = 0; device < count; ++device) {
        const char* mark = device == chosen_device ? (chosen_device == 0 ? " (default)" : " (chosen)") : "";
        std::printf("%u: %s [winmm]%s\n", device, printable_ansi(device_name(device)).c_str(), mark);
    }
    if (!flush_listing())
        return 1;
    if (count == 0)
        tell_user("no MIDI output device found; %s", NO_DEVICE_ADVICE);
    return 0;
}

midi_out_handle midi_out_open()
{
    HMIDIOUT h = nullptr;
    const MMRESULT result = midiOutOpen(&h, chosen_device, 0, 0, CALLBACK_NULL);
    if (result == MMSYSERR_NOERROR)
        return new midi_out_device{h, chosen_device};
    // The device is there, but another program holds it; winmm lets one program at a time in.
    if (result == MMSYSERR_ALLOCATED)
        tell_user("MIDI output device %u is in use by another program; close it, then run tonestep again",
                  chosen_device);
    else if (device_asked_for)
        tell_user("MIDI output device %u cannot be opened; check that it is still there", chosen_device);
    else
        tell_user("no MIDI output device found; %s", NO_DEVICE_ADVICE);
    return nullptr;
}

void midi_out_short_msg(midi_out_handle h, std::uint32_t short_message)
{
    if (h != nullptr)
        midiOutShortMsg(h->handle, short_message);
}

void midi_out_reset(midi_out_handle h)
{
    if (h != nullptr)
        midiOutReset(h->handle);
}

void midi_out_close(midi_out_handle h)
{
    if (h == nullptr)
        return;
    // A short message has reached the device when midiOutShortMsg returns: nothing is pending.
    midiOutClose(h->handle);
    delete h;
}

std::optional<std::string> midi_out_program_name(midi_out_handle, int, int, int, int)
{
    return std::nullopt;
}

void midi_out_system_exclusive(midi_out_handle h, const std::vector<std::uint8_t>& message)
{
    if (h == nullptr || message.empty())
        return;
    // winmm reads the bytes from the buffer until the header is done: it stays here till then.
    std::vector<char> bytes(message.begin(), message.end());
    MIDIHDR header{};
    header.lpData = bytes.data();
    header.dwBufferLength = static_cast<DWORD>(bytes.size());
    header.dwBytesRecorded = header.dwBufferLength;
    MMRESULT result = midiOutPrepareHeader(h->handle, &header, sizeof header);
    if (result != MMSYSERR_NOERROR) {
        tell_user("MIDI output device %u refused System Exclusive (winmm error %u); %s", h->number, result,
                  SYSTEM_EXCLUSIVE_ADVICE);
        return;
    }
    result = midiOutLongMsg(h->handle, &header, sizeof header);
    if (result == MMSYSERR_NOERROR) {
        const auto limit = LONG_MESSAGE_SLACK + MIDI_CABLE_BYTE * static_cast<long>(bytes.size());
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while ((header.dwFlags & MHDR_DONE) == 0 && std::chrono::steady_clock::now() < deadline)
            Sleep(1);
        if ((header.dwFlags & MHDR_DONE) == 0) {
            // The driver gives the header back once its messages are thrown away.
            midiOutReset(h->handle);
            tell_user("MIDI output device %u did not send System Exclusive within %lld ms; %s", h->number,
                      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()),
                      SYSTEM_EXCLUSIVE_ADVICE);
        }
    } else {
        tell_user("MIDI output device %u refused System Exclusive (winmm error %u); %s", h->number, result,
                  SYSTEM_EXCLUSIVE_ADVICE);
    }
    midiOutUnprepareHeader(h->handle, &header, sizeof header);
}

std::string midi_out_device_name(midi_out_handle h)
{
    return h == nullptr ? "" : device_name(h->number);
}

tone_list midi_out_tones(midi_out_handle)
{
    return {};
}

std::optional<midi_out_unopened> midi_out_describe_unopened(const std::optional<system_mode>& /*mode*/)
{
    // winmm names a device without opening it; none of its devices tells its tones.
    if (midiOutGetNumDevs() <= chosen_device) {
        tell_user("no MIDI output device found; %s", NO_DEVICE_ADVICE);
        return std::nullopt;
    }
    return midi_out_unopened{device_name(chosen_device), {}};
}
