#include "platform/key_decoder.h"

// Placeholder: one byte, one key.
decoded_key decode_key(std::span<const unsigned char> bytes, bool)
{
    decoded_key key;
    key.result = decoded_key::outcome::key;
    key.length = 1;
    key.codes[0] = bytes[0];
    key.code_count = 1;
    return key;
}
