#include "platform/key_input.h"

#include "platform/key_decoder.h"

#include <unistd.h>

// Placeholder: one byte from standard input, one key.
int read_key()
{
    unsigned char byte = 0;
    if (read(STDIN_FILENO, &byte, 1) != 1)
        return KEY_READ_FAILED;
    return byte;
}

bool key_input_failed()
{
    return false;
}
