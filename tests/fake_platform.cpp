#include "fake_platform.h"

#include "midi/short_message.h"
#include "platform/key_input.h"
#include "platform/midi_out.h"
#include "platform/midi_thru.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

struct midi_out_device {
    bool open = true;
};

namespace {

fake_platform_state state;
midi_out_device device;
int keys_read = 0;
// The last key read was a prefix whose own code is the next scripted key.
bool own_code_follows = false;
std::FILE* caught_output = nullptr;
int saved_stdout = -1;

// Logs what the stepper has written to standard output since the last call, so that the log
// shows text and MIDI in the order they happened. Only text the stepper flushed shows up,
// which is part of what is tested.
void log_output()
{
    if (caught_output == nullptr)
        return;
    char buffer[256];
    std::string text;
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, caught_output)) > 0)
        text.append(buffer, count);
    std::clearerr(caught_output);
    if (!text.empty())
        state.log.push_back("out: " + text);
}

void log_call(midi_out_handle h, const std::string& entry)
{
    log_output();
    if (h != nullptr && !h->open)
        state.log.push_back("call on a stale handle");
    state.log.push_back(entry);
    state.calls_at.emplace_back(entry, std::chrono::steady_clock::now());
}

}  // namespace

fake_platform_state& fake_platform()
{
    return state;
}

void fake_platform_begin(std::deque<int> keys)
{
    state = fake_platform_state{};
    state.keys = std::move(keys);
    keys_read = 0;
    own_code_follows = false;
    device.open = true;
    std::fflush(stdout);
    // Two opens of one file, so that reading has an offset of its own.
    char path[] = "/tmp/tonestep-stdout-XXXXXX";
    const int written = mkstemp(path);
    caught_output = std::fopen(path, "r");
    unlink(path);
    saved_stdout = dup(STDOUT_FILENO);
    dup2(written, STDOUT_FILENO);
    close(written);
    // A failed write leaves the stream's error set for good: each run starts with standard
    // output as fresh as a program's.
    std::clearerr(stdout);
}

fake_platform_state& fake_platform_end()
{
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    log_output();
    std::fclose(caught_output);
    caught_output = nullptr;
    return state;
}

midi_out_handle midi_out_open()
{
    log_call(nullptr, "open");
    return state.device_present ? &device : nullptr;
}

void midi_out_short_msg(midi_out_handle h, std::uint32_t short_message)
{
    std::string entry = "send";
    const short_message_bytes message = unpack_short_message(short_message);
    for (std::size_t i = 0; i < message.size; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", message.bytes[i]);
        entry += hex;
    }
    if (short_message > 0xFFFFFF)
        state.log.push_back("word with bits above 23");
    log_call(h, entry);
}

void midi_out_reset(midi_out_handle h)
{
    log_call(h, "reset");
}

void midi_out_close(midi_out_handle h)
{
    log_call(h, "close");
    if (h != nullptr)
        h->open = false;
}

std::optional<std::string> midi_out_program_name(midi_out_handle h, int channel, int bank_msb, int bank_lsb,
                                                 int program)
{
    if (h == nullptr || !state.device_names_programs)
        return std::nullopt;
    return "own " + std::to_string(channel) + "/" + std::to_string(bank_msb) + ":" + std::to_string(bank_lsb) + "/" +
           std::to_string(program);
}

namespace {

int scripted_key(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    const auto called_at = std::chrono::steady_clock::now();
    log_output();
    int key = KEY_READ_FAILED;
    if (!state.keys.empty()) {
        key = state.keys.front();
        state.keys.pop_front();
    }
    state.log.push_back("key " + std::to_string(key));
    own_code_follows = !own_code_follows && (key == 0 || key == 224) && !state.keys.empty();
    if (++keys_read == state.output_full_from_key) {
        const int full = open("/dev/full", O_WRONLY);
        dup2(full, STDOUT_FILENO);
        close(full);
    }
    if (state.pause_before_each_key.count() > 0)
        std::this_thread::sleep_for(state.pause_before_each_key);
    state.reads.push_back({deadline, called_at, std::chrono::steady_clock::now(), key, state.keys_kept_raw});
    return key;
}

}  // namespace

int read_key()
{
    return scripted_key(std::nullopt);
}

// A scripted KEY_TIMED_OUT stands for the deadline passing; its time is not waited for.
int read_key_until(std::chrono::steady_clock::time_point deadline)
{
    return scripted_key(deadline);
}

bool key_code_follows()
{
    return own_code_follows;
}

void keep_keys_raw_between_reads(bool keep)
{
    state.keys_kept_raw = keep;
}

void hand_termination_requests_to_the_run()
{
    state.termination_handed_to_the_run_at = state.log.size();
}

int key_input_exit_status()
{
    return state.input_exit_status;
}

void midi_out_system_exclusive(midi_out_handle h, const std::vector<std::uint8_t>& message)
{
    if (h == nullptr)
        return;
    std::string hex = "sysex";
    char byte[4];
    for (const std::uint8_t value : message) {
        std::snprintf(byte, sizeof byte, " %02X", value);
        hex += byte;
    }
    log_call(h, hex);
}

std::string midi_out_device_name(midi_out_handle h)
{
    return h == nullptr ? "" : fake_platform().device_name;
}

tone_list midi_out_tones(midi_out_handle h)
{
    return h == nullptr ? tone_list{} : fake_platform().device_tones;
}

int midi_in_list(const std::string& input)
{
    log_call(nullptr, "thru list " + input);
    return 0;
}

bool midi_thru_start(midi_out_handle h, const std::string& input, bool programs_wake_keys)
{
    log_call(h, "thru start " + input + (programs_wake_keys ? " waking keys" : ""));
    return h != nullptr;
}

void midi_thru_sound_on(midi_out_handle h, int channel)
{
    log_call(h, "thru sound on " + std::to_string(channel));
}

std::optional<int> midi_thru_program_asked(midi_out_handle h)
{
    log_call(h, "thru program asked");
    if (state.programs_asked.empty())
        return std::nullopt;
    const int program = state.programs_asked.front();
    state.programs_asked.pop_front();
    return program;
}

void midi_thru_stop(midi_out_handle h)
{
    log_call(h, "thru stop");
}
