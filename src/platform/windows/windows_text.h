#pragma once

#include <string>
#include <string_view>

// Names a driver gives its devices, made safe to print as the console shows text: in the ANSI code
// page, as the command line comes and as printf writes, with every control character replaced.

// A name in the ANSI code page, made printable as UTF-8 and handed back in its own code page, so
// that the characters of any language stay as they were.
std::string printable_ansi(std::string_view name);

// The same for a name in UTF-16, as the W functions give it; a character the ANSI code page lacks
// becomes '?'.
std::string printable_ansi(std::wstring_view name);
