#include "platform/linux/audio/audio_route.h"

#include "platform/linux/audio/pulse_library.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>

namespace {

using std::chrono::steady_clock;

constexpr auto LONGEST_WAIT_FOR_SERVER = std::chrono::seconds(1);

struct server_answer {
    bool told = false;
    bool timed_out = false;  // a server took the connection, but did not answer in time
    std::string name;
};

void note_server_name(pa_context*, const pa_server_info* info, void* answer)
{
    auto& a = *static_cast<server_answer*>(answer);
    a.told = true;
    if (info != nullptr && info->server_name != nullptr)
        a.name = info->server_name;
}

// The name the server gives itself ("PulseAudio (on PipeWire 0.3.65)" for PipeWire's service),
// when one answers in time. None is ever started.
server_answer ask_pulse_server()
{
    server_answer answer;
    const pulse_functions* pa = pulse_library();
    if (pa == nullptr)
        return answer;
    pa_mainloop* loop = pa->pa_mainloop_new();
    if (loop == nullptr)
        return answer;
    pa_context* context = pa->pa_context_new(pa->pa_mainloop_get_api(loop), "tonestep");
    pa_operation* asking = nullptr;
    if (context != nullptr && pa->pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = steady_clock::now() + LONGEST_WAIT_FOR_SERVER;
        // One turn of the loop at a time, none longer than what is left of the wait.
        while (!answer.told) {
            if (steady_clock::now() >= deadline) {
                answer.timed_out = true;
                break;
            }
            const pa_context_state_t state = pa->pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            if (state == PA_CONTEXT_READY && asking == nullptr)
                asking = pa->pa_context_get_server_info(context, note_server_name, &answer);
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - steady_clock::now());
            if (pa->pa_mainloop_prepare(loop, static_cast<int>(std::max<long long>(left.count(), 0))) < 0 ||
                pa->pa_mainloop_poll(loop) < 0 || pa->pa_mainloop_dispatch(loop) < 0)
                break;
        }
    }
    if (asking != nullptr) {
        pa->pa_operation_cancel(asking);
        pa->pa_operation_unref(asking);
    }
    if (context != nullptr) {
        pa->pa_context_disconnect(context);
        pa->pa_context_unref(context);
    }
    pa->pa_mainloop_free(loop);
    return answer;
}

// Whether ALSA's default playback device opens, which is where the built-in synthesizer plays
// when there is no audio server.
bool alsa_playback_opens()
{
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return false;
    snd_pcm_close(pcm);
    return true;
}

}  // namespace

audio_route find_audio_route(bool jack_server_runs)
{
    if (jack_server_runs)
        return audio_route::jack;
    const server_answer pulse = ask_pulse_server();
    if (pulse.told)
        return pulse.name.find("PipeWire") != std::string::npos ? audio_route::pipewire : audio_route::pulseaudio;
    // As in opening: a server that is there but does not answer (stopped, or hung) is not
    // waited for through ALSA's default device either, which may lead to it.
    if (pulse.timed_out)
        return audio_route::none;
    return alsa_playback_opens() ? audio_route::alsa : audio_route::none;
}

std::string audio_route_name(audio_route route)
{
    switch (route) {
    case audio_route::jack:
        return "JACK";
    case audio_route::pipewire:
        return "PipeWire";
    case audio_route::pulseaudio:
        return "PulseAudio";
    case audio_route::alsa:
        return "ALSA";
    case audio_route::none:
        break;
    }
    return "";
}
