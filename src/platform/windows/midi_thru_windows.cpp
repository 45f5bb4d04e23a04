// A MIDI keyboard played through to the open device on Windows (--thru): one of winmm's input
// devices, opened with a callback. winmm calls it on a thread of its own for every message that
// comes in, and allows midiOutShortMsg there: what the keyboard plays is forwarded in that call,
// with nothing between the keyboard and the device but a lock held for one message's time.

#include "platform/midi_thru.h"

#include "midi/keyboard_thru.h"
#include "platform/device_choice.h"
#include "platform/key_input.h"
#include "platform/windows/key_wait_wake_windows.h"
#include "platform/windows/midi_out_device_windows.h"
#include "platform/windows/windows_text.h"
#include "standard_output.h"
#include "tell_user.h"

#include <windows.h>
#include <mmsystem.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>

namespace {

constexpr int NO_PROGRAM_ASKED = -1;


// The one input a run opens. It lives as long as the program: winmm may still be inside the
// callback, on its own thread, while midiInClose returns, and the callback then finds it closed
// instead of freed, and its device, which may be gone, not to be sent to.
struct thru_input {
    HMIDIIN handle = nullptr;
    midi_out_handle device = nullptr;
    UINT number = 0;
    bool programs_wake_keys = false;
    // Guarded by sending_to_device, as everything the callback changes is.
    keyboard_thru thru;
    bool closed = false;   // by midi_thru_stop: nothing more is forwarded
    bool closing = false;  // midi_thru_stop's midiInClose, which winmm answers with MIM_CLOSE
    std::atomic<int> program_asked{NO_PROGRAM_ASKED};
    // The line told when the keyboard goes, made when it is opened: the callback may not allocate.
    std::array<char, 192> gone_line{};
};

thru_input input;

std::string input_name(UINT number)
{
    MIDIINCAPSW caps{};
    if (midiInGetDevCapsW(number, &caps, sizeof caps) != MMSYSERR_NOERROR)
        return "";
    return printable_ansi(std::wstring_view(caps.szPname, wcsnlen(caps.szPname, sizeof caps.szPname / sizeof(WCHAR))));
}

// The input INPUT names as --device names an output: a number from --inputs, or the first whose
// name, as --inputs shows it, holds the text; empty: device 0. count when there is none such.
UINT input_named(const std::string& text, UINT count)
{
    if (text.empty())
        return 0;
    if (const auto number = device_number(text))
        return *number < count ? static_cast<UINT>(*number) : count;
    for (UINT number = 0; number < count; ++number) {
        if (name_contains(input_name(number) + " [winmm]", text))
            return number;
    }
    return count;
}

void tell_none_named(const std::string& text, UINT count)
{
    if (device_number(text))
        tell_user("no MIDI input %s: 'tonestep --inputs' lists the %u there %s; the run goes on without --thru",
                  text.c_str(), count, count == 1 ? "is" : "are");
    else
        tell_user("no MIDI input matches '%s' (tonestep --inputs lists them); the run goes on without --thru",
                  printable_ansi(text).c_str());
}

void send_now(std::uint32_t word)
{
    midiOutShortMsg(input.device->handle, word);
}

// winmm's callback, on its thread. A MIM_DATA word is one whole message as the driver read it off
// the line, running status already expanded: keyboard_thru takes it as it is, and forwards
// nothing for a word that is no channel message (clock, active sensing, start and stop). No
// buffers are given to the input, so System Exclusive never comes: the driver passes it over.
void CALLBACK input_came(HMIDIIN, UINT message, DWORD_PTR, DWORD_PTR word, DWORD_PTR)
{
    if (message != MIM_DATA && message != MIM_CLOSE)
        return;
    std::optional<int> program;
    {
        const sending_to_device sending;
        if (input.closed || input.closing)
            return;
        if (message == MIM_CLOSE) {
            // Unasked: the device has gone (a USB keyboard unplugged), and nothing it held will be
            // released by it. winmm allows no call here but a few, and the line is told in one write.
            input.thru.release_held(send_now);
            input.closed = true;
            tell_user_at_once(input.gone_line.data());
            return;
        }
        const keyboard_thru::forwarded out = input.thru.take(static_cast<std::uint32_t>(word));
        for (std::size_t i = 0; i < out.count; ++i)
            send_now(out.words[i]);
        program = out.program_asked;
    }
    if (program && input.programs_wake_keys) {
        input.program_asked.store(*program, std::memory_order_relaxed);
        wake_key_wait_for_program();
    }
}

// Ctrl+C between two reads of a key, Ctrl+Break or the console closed: Windows ends the program
// once this returns, and what the keyboard holds would go on sounding on the device.
BOOL WINAPI console_ends_program(DWORD)
{
    const sending_to_device sending;
    if (!input.closed) {
        input.closed = true;
        input.thru.release_held(send_now);
    }
    return FALSE;
}

}  // namespace

int midi_in_list(const std::string& text)
{
    const UINT count = midiInGetNumDevs();
    const UINT marked = input_named(text, count);
    for (UINT number = 0; number < count; ++number) {
        const char* mark = number == marked ? (text.empty() ? " (default)" : " (chosen)") : "";
        std::printf("%u: %s [winmm]%s\n", number, input_name(number).c_str(), mark);
    }
    if (!flush_listing())
        return 1;
    if (count == 0)
        tell_user("no MIDI input found; plug in a MIDI keyboard");
    return 0;
}

bool midi_thru_start(midi_out_handle h, const std::string& text, bool programs_wake_keys)
{
    if (h == nullptr || input.handle != nullptr)
        return false;
    const UINT count = midiInGetNumDevs();
    if (count == 0) {
        tell_user("no MIDI keyboard found to play through; plug one in and run tonestep again");
        return false;
    }
    const UINT number = input_named(text, count);
    if (number == count) {
        tell_none_named(text, count);
        return false;
    }
    input.device = h;
    input.number = number;
    input.programs_wake_keys = programs_wake_keys;
    std::snprintf(input.gone_line.data(), input.gone_line.size(),
                  "the MIDI keyboard '%s' has gone (unplugged): its notes are released; plug it in and restart "
                  "tonestep to play it", input_name(number).c_str());
    key_wait_wakes_for_program(programs_wake_keys);
    {
        const sending_to_device sending;
        input.closed = false;
        input.closing = false;
    }
    HMIDIIN handle = nullptr;
    MMRESULT result = midiInOpen(&handle, number, reinterpret_cast<DWORD_PTR>(&input_came), 0, CALLBACK_FUNCTION);
    if (result == MMSYSERR_NOERROR) {
        input.handle = handle;
        result = midiInStart(handle);
        if (result == MMSYSERR_NOERROR) {
            SetConsoleCtrlHandler(console_ends_program, TRUE);
            return true;
        }
        midi_thru_stop(h);
    }
    if (result == MMSYSERR_ALLOCATED)
        tell_user("MIDI input device %u is in use by another program; close it, then run tonestep again", number);
    else
        tell_user("MIDI input device %u cannot be opened (winmm error %u); check that it is still there", number,
                  result);
    key_wait_wakes_for_program(false);
    return false;
}

void midi_thru_sound_on(midi_out_handle, int channel)
{
    input.thru.sound_on(channel);
}

std::optional<int> midi_thru_program_asked(midi_out_handle)
{
    const int program = input.program_asked.exchange(NO_PROGRAM_ASKED, std::memory_order_relaxed);
    if (program == NO_PROGRAM_ASKED)
        return std::nullopt;
    return program;
}

void midi_thru_stop(midi_out_handle h)
{
    if (h == nullptr || input.handle == nullptr || input.device != h)
        return;
    {
        const sending_to_device sending;
        input.closing = true;
    }
    SetConsoleCtrlHandler(console_ends_program, FALSE);
    // Not holding the lock: winmm may wait for a callback that is waiting for it.
    midiInStop(input.handle);
    midiInReset(input.handle);
    midiInClose(input.handle);
    input.handle = nullptr;
    {
        const sending_to_device sending;
        input.closed = true;
        input.thru.release_held(send_now);
    }
    key_wait_wakes_for_program(false);
}
