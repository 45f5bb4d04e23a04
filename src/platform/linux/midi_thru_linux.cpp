// A keyboard played through on Linux: the open device makes the input of its own kind and
// forwards what comes in (start_thru, stop_thru); here is what the run asks of it.

#include "platform/midi_thru.h"

#include "midi/keyboard_thru.h"
#include "platform/key_input.h"
#include "platform/linux/keyboard_ports_beside_device.h"
#include "platform/linux/midi_inputs/keyboard_port_list.h"
#include "platform/linux/midi_out_device.h"

#include <atomic>

namespace {

// The router lives as long as the program: the input's thread uses it until stop_thru returns.
keyboard_thru thru;
midi_out_handle playing_through = nullptr;

// The keyboard's latest Program Change not yet taken; set from the input's thread.
constexpr int NO_PROGRAM = -1;
std::atomic<int> program_asked{NO_PROGRAM};
std::atomic<bool> programs_wake_keys{false};

void note_program_asked(int program)
{
    program_asked.store(program);
    if (programs_wake_keys.load())
        wake_key_wait_for_program();
}

}  // namespace

int midi_in_list(const std::string& input)
{
    return list_keyboard_ports(keyboard_ports_beside_chosen_device(), input);
}

bool midi_thru_start(midi_out_handle h, const std::string& input, bool wake_keys)
{
    if (h == nullptr || playing_through != nullptr)
        return false;
    programs_wake_keys = wake_keys;
    if (!h->start_thru(thru, input, note_program_asked))
        return false;
    playing_through = h;
    return true;
}

void midi_thru_sound_on(midi_out_handle h, int channel)
{
    if (h != nullptr)
        thru.sound_on(channel);
}

std::optional<int> midi_thru_program_asked(midi_out_handle h)
{
    const int program = program_asked.exchange(NO_PROGRAM);
    if (h == nullptr || h != playing_through || program == NO_PROGRAM)
        return std::nullopt;
    return program;
}

void midi_thru_stop(midi_out_handle h)
{
    if (h == nullptr || h != playing_through)
        return;
    h->stop_thru();
    playing_through = nullptr;
    programs_wake_keys = false;
}
