#pragma once

// Standard output's failures, told alike wherever tonestep writes: in one line on standard
// error, with advice that fits the error.

// Sends on what has been written to standard output. Returns 0 when all of it has gone out,
// otherwise the error (an errno value).
int flush_standard_output();

// Says in one line on standard error that standard output cannot be written, and what to do.
void tell_output_error(int error);

// Flushes a listing (the usage, the version, the devices). False when it could not be written,
// said in one line, except that a reader who stopped reading once it had what it wanted, as
// `tonestep --list | head -n 1` does, is told nothing.
bool flush_listing();

// Whether standard output is a terminal (a console on Windows), where what is shown may be
// redrawn, rather than a file or pipe, which keeps each byte.
bool standard_output_is_terminal();
