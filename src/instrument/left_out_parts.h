#pragma once

#include <array>
#include <cstddef>
#include <string>

// What a reader left out of a document and read the rest without: a part it could not read, or
// one past a bound. Counted by kind, with the first one's reason, so that a document read in
// part says so in one line however much of it was left out.

// A MIDNAM document's devices and models, a Cakewalk file's instruments; then the parts of one.
enum class document_part { device, model, instrument, channel_assignment, bank, patch };

class left_out_parts {
public:
    // One more part of this kind left out; `reason` (a callable giving the reason's text) is
    // asked only for the first part, so that a million parts left out cost no million texts.
    template <typename Reason>
    void add(document_part part, Reason reason)
    {
        ++counts_[static_cast<std::size_t>(part)];
        if (first_.empty())
            first_ = reason();
    }

    bool any() const { return !first_.empty(); }
    // The first part's reason: empty when nothing was left out.
    const std::string& first() const { return first_; }
    // "2 banks and 3 patches left out; the first: REASON"; empty when nothing was left out.
    std::string summary() const;

private:
    static constexpr std::size_t PART_KINDS = 6;
    std::array<std::size_t, PART_KINDS> counts_{};
    std::string first_;
};
