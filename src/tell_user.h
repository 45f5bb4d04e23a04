#pragma once

// Every line tonestep writes on standard error goes through here: one line, with the program's
// name in front, saying what failed and what the user can do about it.

#include <cstdio>  // on mingw-w64, which printf the format follows

#if defined(__MINGW32__)
#define TONESTEP_PRINTF_FORMAT __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#elif defined(__GNUC__)
#define TONESTEP_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define TONESTEP_PRINTF_FORMAT
#endif

// Writes "tonestep: ", the text that format and its arguments make (as printf makes it), and a
// line feed, in one write, so that lines from two threads never mix.
void tell_user(const char* format, ...) TONESTEP_PRINTF_FORMAT;

// The same for a fixed text, from where nothing may be allocated or locked: a signal handler, or
// a callback that a server makes as it would a signal handler. Texts longer than a line are cut.
void tell_user_at_once(const char* text) noexcept;
