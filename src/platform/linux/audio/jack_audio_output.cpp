#include "platform/linux/audio/jack_audio_output.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace {

// A cycle start set aside is no longer run once a cycle has begun after it: that takes a period
// (at most a few tens of milliseconds), more on a busy machine; a server that runs no cycle for
// this long has stopped, and runs none.
constexpr auto LONGEST_WAIT_FOR_A_CYCLE = std::chrono::milliseconds(500);

class jack_audio_output final : public audio_output {
public:
    jack_audio_output(jack_client_handle client, audio_source source)
        : client_(std::move(client)), source_(source)
    {
    }

    ~jack_audio_output() override
    {
        // The client goes away with its ports; a server that has stopped is not waited on for that.
        if (opened_ && !server_gone_ && !stalled_)
            deactivate_within_limit(client_.get());
    }

    bool open();

    double sample_rate() const override { return jack_get_sample_rate(client_.get()); }
    bool server_gone() const override { return server_gone_; }
    void note_stalled() override { stalled_ = true; }

    void suspend() override
    {
        if (!server_gone_) {
            kept_while_stopped_ = deactivate_keeping_connections(client_.get(), {ports_[0], ports_[1]});
            active_ = false;
        }
    }

    void resume() override
    {
        if (!server_gone_) {
            activate_with_connections(client_.get(), kept_while_stopped_);
            active_ = true;
        }
    }

    jack_client_t* jack_client() const override { return client_.get(); }
    void set_cycle_start(const cycle_start* start) override;

private:
    static int render_cycle(jack_nframes_t frames, void* self);

    jack_client_handle client_;
    audio_source source_;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    std::atomic<bool> server_gone_{false};
    std::atomic<const cycle_start*> cycle_start_{nullptr};
    std::atomic<std::uint64_t> cycles_begun_{0};
    bool active_ = true;  // not deactivated while the program is stopped
    bool opened_ = false;
    bool stalled_ = false;
    jack_connections kept_while_stopped_;
};

int jack_audio_output::render_cycle(jack_nframes_t frames, void* self)
{
    auto& out = *static_cast<jack_audio_output*>(self);
    out.cycles_begun_.fetch_add(1);
    if (const cycle_start* start = out.cycle_start_.load())
        start->run(start->data, frames);
    float* buffers[2];
    for (int channel = 0; channel < 2; ++channel)
        buffers[channel] = static_cast<float*>(jack_port_get_buffer(out.ports_[channel], frames));
    out.source_.render(out.source_.data, static_cast<int>(frames), buffers[0], buffers[1]);
    return 0;
}

void jack_audio_output::set_cycle_start(const cycle_start* start)
{
    cycle_start_.store(start);
    // A cycle counts itself before it loads the start, so one still running the start set before
    // is counted in begun; the next to begin does so once it has ended.
    const std::uint64_t begun = cycles_begun_.load();
    const auto deadline = std::chrono::steady_clock::now() + LONGEST_WAIT_FOR_A_CYCLE;
    while (active_ && !server_gone_ && cycles_begun_.load() <= begun &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool jack_audio_output::open()
{
    jack_client_t* client = client_.get();
    ports_[0] = jack_port_register(client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    ports_[1] = jack_port_register(client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (ports_[0] == nullptr || ports_[1] == nullptr)
        return false;
    // Both callbacks must be set before activation. They keep pointers into this object, so it
    // must stay at one address.
    jack_set_process_callback(client, render_cycle, this);
    jack_on_shutdown(client, note_jack_server_gone, &server_gone_);
    // Looked for before activating: the first look through the server's ports takes tens of
    // milliseconds and needs nothing else, while activating makes a thread, which may have to
    // wait until FluidSynth has opened.
    const char** playback =
        jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | JackPortIsPhysical);
    if (jack_activate(client) != 0) {
        jack_free(playback);
        return false;
    }
    std::size_t playback_count = 0;
    while (playback != nullptr && playback[playback_count] != nullptr)
        ++playback_count;
    bool connected = false;
    // With playback ports {A, B}, left goes to A and right to B; with {A} alone, min(1, 0) sends
    // right to A too. With none, nothing is connected and opening fails.
    for (std::size_t channel = 0; channel < 2 && playback_count > 0; ++channel) {
        // A single playback port takes both channels.
        const char* target = playback[std::min(channel, playback_count - 1)];
        // The connection is tried before looking at connected, so a success on the left does not
        // skip the right; one that succeeds is enough.
        connected = jack_connect(client, jack_port_name(ports_[channel]), target) == 0 || connected;
    }
    jack_free(playback);
    if (!connected) {
        // opened_ is still false here, so the destructor would not deactivate.
        jack_deactivate(client);
        return false;
    }
    opened_ = true;
    return true;
}

}  // namespace

std::unique_ptr<audio_output> open_jack_audio_output(jack_client_handle client, audio_source source)
{
    auto out = std::make_unique<jack_audio_output>(std::move(client), source);
    if (!out->open())
        return nullptr;
    return out;
}
