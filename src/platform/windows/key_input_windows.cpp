// Keys on Windows come from the console through _getch, which gives the codes this program's
// key handling was made for: it reads the keyboard even when standard input is redirected.

#include "platform/key_input.h"

#include "tell_user.h"

#include <conio.h>

#include <cstdio>

namespace {

bool input_failed = false;

}  // namespace

// Nothing to prepare: _getch reads the console as it finds it, and a console program is not
// asked to terminate by signals that a wait for a key would have to take over.
void prepare_key_input() {}

int read_key()
{
    if (input_failed)
        return KEY_READ_FAILED;
    const int key = _getch();
    // _getch gives EOF when there is no console to read, as for a program started without
    // one: it would give EOF again at once on every call, so the run ends here.
    if (key == EOF) {
        tell_user("cannot read keys without a console; run it in Command Prompt, PowerShell or Windows Terminal");
        input_failed = true;
        return KEY_READ_FAILED;
    }
    return key;
}

// A console program is ended by Ctrl+Break or by closing its window without a status of its
// own to give here; only end of input and failure remain.
int key_input_exit_status()
{
    return input_failed ? 1 : 0;
}
