// Keys on Windows come from the console through _getch, which gives the codes this program's
// key handling was made for: it reads the keyboard even when standard input is redirected.

#include "platform/key_input.h"

#include "platform/windows/key_wait_wake_windows.h"
#include "tell_user.h"

#include <conio.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

namespace {

using std::chrono::steady_clock;

// How often a wait with a deadline looks whether a key has come: _kbhit cannot be waited on,
// and a key is then acted on at most this late, which no one hears.
constexpr std::chrono::milliseconds KEY_POLL_INTERVAL{5};

bool input_failed = false;
// Set while a Program Change from the keyboard played through wakes a wait for a key: made once and
// kept, since winmm's thread may set it at any time. An auto-reset event gives each wake once.
HANDLE program_asked = nullptr;
std::atomic<bool> waking_for_program{false};
// _getch has given a key's prefix (0 or 224): its own code follows at once, without waiting.
bool second_code_due = false;

int fail_without_console()
{
    tell_user("cannot read keys without a console; run it in Command Prompt, PowerShell or Windows Terminal");
    input_failed = true;
    return KEY_READ_FAILED;
}

int take_key()
{
    const int key = _getch();
    // _getch gives EOF when there is no console to read, as for a program started without
    // one: it would give EOF again at once on every call, so the run ends here.
    if (key == EOF)
        return fail_without_console();
    // A prefix read as a key's second code is that key's own code, not a prefix. _getch keeps
    // a key's own code back for the next call, which _kbhit then sees at once; a character with
    // a prefix's code (224 is α in code page 437) has nothing kept back.
    second_code_due = !second_code_due && (key == 0 || key == 0xE0) && _kbhit() != 0;
    return key;
}

// _kbhit sees no key where there is no console at all, and would let a wait with a deadline
// time out for ever: such a wait first makes sure there is one to read, as _getch would.
// It also peeks at the console's input once: Wine's console starts taking keys from its
// terminal only when a program reads or peeks its input, which _kbhit alone never does there,
// so that no key would ever come; on Windows the peek changes nothing.
bool console_present()
{
    const HANDLE console = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return false;
    INPUT_RECORD record;
    DWORD peeked = 0;
    PeekConsoleInputW(console, &record, 1, &peeked);
    CloseHandle(console);
    return true;
}

}  // namespace

// Nothing to prepare: _getch reads the console as it finds it, and a console program is not
// asked to terminate by signals that a wait for a key would have to take over.
void prepare_key_input() {}

// A console's Ctrl+C reaches _getch as a key, and closing the console ends the program as
// Windows ends it: there is no request for the run to act on.
void hand_termination_requests_to_the_run() {}

int read_key()
{
    if (input_failed)
        return KEY_READ_FAILED;
    // _getch cannot be woken: a wait that may be woken by the keyboard looks for keys instead.
    if (waking_for_program.load())
        return read_key_until(steady_clock::time_point::max());
    return take_key();
}

int read_key_until(steady_clock::time_point deadline)
{
    if (input_failed)
        return KEY_READ_FAILED;
    if (second_code_due)
        return take_key();
    static const bool console = console_present();
    if (!console)
        return fail_without_console();
    for (;;) {
        if (_kbhit() != 0)
            return take_key();
        const bool wakes = waking_for_program.load();
        if (wakes && WaitForSingleObject(program_asked, 0) == WAIT_OBJECT_0)
            return KEY_PROGRAM_ASKED;
        const auto now = steady_clock::now();
        if (now >= deadline)
            return KEY_TIMED_OUT;
        const auto wait = std::min<steady_clock::duration>(deadline - now, KEY_POLL_INTERVAL);
        const auto milliseconds = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
        if (wakes && WaitForSingleObject(program_asked, milliseconds) == WAIT_OBJECT_0)
            return KEY_PROGRAM_ASKED;
        if (!wakes)
            Sleep(milliseconds);
    }
}

bool key_code_follows()
{
    return second_code_due;
}

// The console keeps every key press as an event until _getch reads it, echoing nothing and editing
// no line meanwhile. Only Ctrl+C is not kept: _getch gives it as a key while it reads, but between
// two reads (a tone starting, a wait with a deadline looking with _kbhit) the console would take
// it for itself and end the program at once, the note sounding and the marks untold. While keys
// follow one another, it is kept as a key too, and the console's mode is put back as found after.
void keep_keys_raw_between_reads(bool keep)
{
    static HANDLE console = INVALID_HANDLE_VALUE;
    static DWORD found_mode = 0;
    if (keep && console == INVALID_HANDLE_VALUE) {
        console = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        if (console == INVALID_HANDLE_VALUE)
            return;
        if (GetConsoleMode(console, &found_mode) == 0 ||
            SetConsoleMode(console, found_mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT)) == 0) {
            CloseHandle(console);
            console = INVALID_HANDLE_VALUE;
        }
    } else if (!keep && console != INVALID_HANDLE_VALUE) {
        SetConsoleMode(console, found_mode);
        CloseHandle(console);
        console = INVALID_HANDLE_VALUE;
    }
}

// A console program is ended by Ctrl+Break or by closing its window without a status of its
// own to give here; only end of input and failure remain.
int key_input_exit_status()
{
    return input_failed ? 1 : 0;
}

void key_wait_wakes_for_program(bool wakes)
{
    if (wakes && program_asked == nullptr)
        program_asked = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (program_asked == nullptr)
        return;
    // A wake left from before is not for the wait to come.
    ResetEvent(program_asked);
    waking_for_program.store(wakes);
}

// From winmm's thread, which may call SetEvent.
void wake_key_wait_for_program()
{
    if (waking_for_program.load())
        SetEvent(program_asked);
}
