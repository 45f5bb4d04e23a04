#include "instrument_request.h"

std::optional<instrument> load_requested_instrument(const std::string&)
{
    return std::nullopt;
}

int list_instruments()
{
    return 0;
}

std::optional<instrument> instrument_named_by_device(const std::string&)
{
    return std::nullopt;
}

std::string instrument_note_for_device(const std::string&)
{
    return "";
}
