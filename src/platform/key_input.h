#pragma once

// Key presses, read the way a Windows console's _getch reads them. Each platform provides
// these functions in a source file of its own beside this header.

#include <chrono>

constexpr int KEY_READ_FAILED = -1;
// No key came before the time given to read_key_until.
constexpr int KEY_TIMED_OUT = -2;
// The keyboard played through (--thru) asked for a program: midi_thru_program_asked gives it.
constexpr int KEY_PROGRAM_ASKED = -3;

// Makes the process ready to read keys; main calls it first, before anything else opens a file
// or starts a thread. On Linux it puts /dev/null in place of a standard stream that was closed
// when the program started (the first file a library opened would take its number, and keys
// would be read from a server's socket, or text written into it), takes over the requests to
// terminate (SIGTERM, SIGHUP, SIGINT, SIGQUIT; one ignored at the start, as nohup leaves SIGHUP,
// stays ignored), and makes a write to a reader that has gone away fail instead of ending the
// program. On Windows there is nothing to prepare.
//
// Until the run holds its device, nothing sounds and the terminal is as it was found: a request
// to terminate ends the program at once, with the status 128 plus the signal's number, whatever
// it is doing (reading documents, making the index, opening a device, waiting for a server that
// does not answer), and a cache file half-written goes with it.
void prepare_key_input();

// From now on a request to terminate is the run's to act on: the stepper calls this as soon as it
// holds its device. The request is noted (termination_requested, in termination_request.h), a
// wait for a key returns KEY_READ_FAILED at once, and the run goes to its end: what sounds
// released, the device reset and closed. Should that end not come within a second (a call into a
// library that does not return), the program ends as it would have before. On Windows it does
// nothing.
void hand_termination_requests_to_the_run();

// Waits for the next key press and returns its code, without echo and without waiting for
// Enter. A key with a character gives that character's code; a key without one (an arrow,
// a function key) gives two codes on two calls: a prefix, 0 or 224, then the key's own code.
// Returns KEY_READ_FAILED when input has ended or cannot be read, and on every call after.
int read_key();

// As read_key, but gives KEY_TIMED_OUT once the deadline has passed with no key. The second code
// of a two-code key whose prefix has been returned comes at once, whatever the deadline.
int read_key_until(std::chrono::steady_clock::time_point deadline);

// Whether the code just read is the prefix (0 or 224) of a key without a character, whose own
// code the next read gives at once. A character may have a prefix's code, and is then a key of
// its own: à is 224 from a terminal, as α is on a console of code page 437.
bool key_code_follows();

// While keep is set, a terminal stays in single-key mode from one read of a key to the next,
// instead of being put back as found after each, until this is called again without it: for keys
// that follow one another closely (a key held down, keys typed ahead while a tone is chosen), so
// that none that comes between two reads is echoed or taken for line editing, where a Backspace
// would erase the key before it. Nothing changes where keys come from elsewhere than a terminal.
void keep_keys_raw_between_reads(bool keep);

// After KEY_READ_FAILED, the status the program should exit with: 0 when the input simply
// ended, 1 when it could not be read (one line on standard error has said why), 128 plus the
// signal's number when a request to terminate (SIGTERM, SIGHUP, SIGINT, SIGQUIT) ended it.
int key_input_exit_status();

// Called by the thru, from any thread (a JACK process callback too: it neither blocks, locks nor
// allocates), when the keyboard sends a Program Change: the wait for a key, now or the next,
// returns KEY_PROGRAM_ASKED once.
void wake_key_wait_for_program();
