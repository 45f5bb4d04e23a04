// libFuzzer target for the key decoder: whatever bytes arrive, decoding consumes them all, a key
// is never the failure code, and a decision made before the rest arrived holds once it has.

#include "platform/posix/key_decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

constexpr std::size_t LONGEST_AWAITED = 32;

void require(bool holds)
{
    if (!holds)
        std::abort();
}

void check_decision(const decoded_key& key, std::size_t available)
{
    require(key.result != decoded_key::outcome::need_more);
    require(key.length >= 1 && key.length <= available);
    if (key.result == decoded_key::outcome::key) {
        require(key.code_count == 1 || key.code_count == 2);
        require(key.codes[0] != -1 && key.codes[1] != -1);  // -1 would end the run
        if (key.code_count == 2)
            require(key.codes[0] == 0 || key.codes[0] == 224);
    }
}

bool same(const decoded_key& a, const decoded_key& b)
{
    return a.result == b.result && a.length == b.length && a.code_count == b.code_count &&
           a.codes[0] == b.codes[0] && a.codes[1] == b.codes[1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte says where the input is cut: what had arrived when the decoder was asked.
    const std::size_t arrived_at_first = data[0] % (size);
    const std::span<const unsigned char> input(data + 1, size - 1);

    // All of it, as a pipe's last bytes: consumed whole, one decision after another.
    for (std::size_t at = 0; at < input.size();) {
        const decoded_key key = decode_key(input.subspan(at), true);
        check_decision(key, input.size() - at);
        at += key.length;
    }

    // Key by key as bytes arrive: a decision taken on the first part is the one taken on all.
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t arrived = std::min(input.size() - at, std::max<std::size_t>(arrived_at_first, 1));
        const decoded_key early = decode_key(input.subspan(at, arrived), false);
        if (early.result == decoded_key::outcome::need_more) {
            require(arrived < LONGEST_AWAITED);
            const decoded_key late = decode_key(input.subspan(at), true);
            check_decision(late, input.size() - at);
            at += late.length;
            continue;
        }
        check_decision(early, arrived);
        require(same(early, decode_key(input.subspan(at), false)));
        at += early.length;
    }
    return 0;
}
