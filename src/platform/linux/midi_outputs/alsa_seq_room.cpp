#include "platform/linux/midi_outputs/alsa_seq_room.h"

// The kernel's own interface: alsa-lib asks the kernel about no client's pool but its own, and
// its headers cannot be included beside these.
#include <sound/asequencer.h>
#include <sys/ioctl.h>

std::optional<alsa_seq_input_pool> alsa_seq_input_room(int sequencer_descriptor, int client)
{
    snd_seq_client_pool pool{};
    pool.client = client;
    if (ioctl(sequencer_descriptor, SNDRV_SEQ_IOCTL_GET_CLIENT_POOL, &pool) < 0 || pool.input_pool <= 0)
        return std::nullopt;
    return alsa_seq_input_pool{pool.input_pool, pool.input_free};
}
