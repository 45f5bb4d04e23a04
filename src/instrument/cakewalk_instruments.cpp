#include "cakewalk_instruments.h"

std::optional<std::vector<instrument_entry>> read_cakewalk_entries(const std::string&, std::string& problem)
{
    problem = "Cakewalk instrument files are not read yet";
    return std::nullopt;
}

std::optional<instrument> read_cakewalk_instrument(const std::string&, const std::string&, std::string& problem)
{
    problem = "Cakewalk instrument files are not read yet";
    return std::nullopt;
}

std::optional<instrument> parse_cakewalk_instrument(std::string_view, const std::string&, const std::string&,
                                                    std::string& problem)
{
    problem = "Cakewalk instrument files are not read yet";
    return std::nullopt;
}
