/*
 * Plays an audio_source through two output ports of a JACK client that the object takes over.
 * Opening registers the ports, sets the callbacks, activates the client and connects it to
 * playback ports; from then on JACK's thread calls render_cycle for each period. Suspending
 * deactivates the client and keeps its connections for resuming. Once the server is gone,
 * suspending, resuming and closing leave the client's activation alone.
 */
#include "platform/linux/audio/jack_audio_output.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace {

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
        if (!server_gone_)
            kept_while_stopped_ = deactivate_keeping_connections(client_.get(), {ports_[0], ports_[1]});
    }

    void resume() override
    {
        if (!server_gone_)
            activate_with_connections(client_.get(), kept_while_stopped_);
    }

private:
    static int render_cycle(jack_nframes_t frames, void* self);

    jack_client_handle client_;
    audio_source source_;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    // Atomic because JACK reports a shutdown from a thread of its own.
    std::atomic<bool> server_gone_{false};
    bool opened_ = false;
    bool stalled_ = false;
    jack_connections kept_while_stopped_;
};

// Renders straight into the ports' buffers, without a copy. Both ports exist by then, since open()
// activates the client only after registering them.
int jack_audio_output::render_cycle(jack_nframes_t frames, void* self)
{
    auto& out = *static_cast<jack_audio_output*>(self);
    float* buffers[2];
    for (int channel = 0; channel < 2; ++channel)
        buffers[channel] = static_cast<float*>(jack_port_get_buffer(out.ports_[channel], frames));
    out.source_.render(out.source_.data, static_cast<int>(frames), buffers[0], buffers[1]);
    return 0;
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
