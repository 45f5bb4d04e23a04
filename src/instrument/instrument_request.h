#pragma once

#include "instrument.h"

#include <optional>
#include <string>

// The instrument a run names with -i, or whose model its device names, read from its document.
// Each says what went wrong in one line on standard error.

// -i's argument: a document's file (.midnam, or .ins with ":INSTRUMENT" after it where the file
// defines more than one), or a name matched against the installed documents. Null when it is
// not there, is ambiguous or cannot be read: the run ends with status 2.
std::optional<instrument> load_requested_instrument(const std::string& argument);

// --instruments: one line per installed instrument (maker, model, file). Returns the exit status.
int list_instruments();

// The installed instrument whose model a device's own name holds, read; nullopt when it names
// none, or several of which none is meant (said in one line), or its document cannot be read
// (said in one line).
std::optional<instrument> instrument_named_by_device(const std::string& device_name);

// What --list adds to a device's line: the instrument its name holds, or nothing.
std::string instrument_note_for_device(const std::string& device_name);
