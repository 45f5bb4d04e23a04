/*
 * Makes a name printable by taking it through UTF-16 to UTF-8, where control characters are
 * replaced, and back to the ANSI code page.
 */
#include "platform/windows/windows_text.h"

#include "printable_text.h"

#include <windows.h>

namespace {

std::wstring wide_text(std::string_view text, UINT code_page)
{
    if (text.empty())
        return L"";
    const int size = static_cast<int>(text.size());
    // The first call only counts the UTF-16 units and the second fills them; a conversion that
    // fails counts 0 and gives an empty string.
    std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0)), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

std::string narrow_text(std::wstring_view wide, UINT code_page)
{
    if (wide.empty())
        return "";
    const int wide_size = static_cast<int>(wide.size());
    std::string result(static_cast<std::size_t>(WideCharToMultiByte(code_page, 0, wide.data(), wide_size, nullptr, 0,
                                                                     nullptr, nullptr)), '\0');
    WideCharToMultiByte(code_page, 0, wide.data(), wide_size, result.data(), static_cast<int>(result.size()), nullptr,
                        nullptr);
    return result;
}

}  // namespace

std::string printable_ansi(std::string_view name)
{
    // The wide string picks the UTF-16 overload, so this does not call itself.
    return printable_ansi(wide_text(name, CP_ACP));
}

std::string printable_ansi(std::wstring_view name)
{
    // printable() judges UTF-8: é as code page 1252's lone byte 0xE9 would become '?', but as 0xC3
    // 0xA9 it is kept.
    return narrow_text(wide_text(printable(narrow_text(name, CP_UTF8)), CP_UTF8), CP_ACP);
}
