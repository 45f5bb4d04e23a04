#include "midnam_document.h"

std::optional<std::vector<instrument_entry>> read_midnam_entries(const std::string&, std::string& problem)
{
    problem = "MIDNAM documents are not read yet";
    return std::nullopt;
}

std::optional<instrument> read_midnam_instrument(const std::string&, const std::string&, std::string& problem)
{
    problem = "MIDNAM documents are not read yet";
    return std::nullopt;
}

std::optional<instrument> parse_midnam_instrument(std::string_view, const std::string&, const std::string&,
                                                  std::string& problem)
{
    problem = "MIDNAM documents are not read yet";
    return std::nullopt;
}
