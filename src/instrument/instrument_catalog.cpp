#include "instrument_catalog.h"

std::vector<std::string> instrument_folders()
{
    return {};
}

std::vector<instrument_entry> installed_instruments()
{
    return {};
}

std::vector<instrument_entry> instruments_matching(const std::vector<instrument_entry>&, const std::string&)
{
    return {};
}

device_model_match model_named_by_device(const std::vector<instrument_entry>&, const std::string&)
{
    return {};
}
