#include "platform/linux/audio/alsa_audio_output.h"

#include "platform/linux/fluidsynth/fluidsynth_library.h"

#include <fluidsynth.h>

namespace {

// A short queue keeps a key press close to its sound: 3 periods of 256 frames are 16 ms at
// 48 kHz.
constexpr int PERIOD_FRAMES = 256;
constexpr int PERIODS = 3;

class alsa_audio_output final : public audio_output {
public:
    explicit alsa_audio_output(audio_source source) : source_(source) {}

    ~alsa_audio_output() override
    {
        const fluidsynth_functions* fluid = fluidsynth_library();
        if (driver_ != nullptr)
            fluid->delete_fluid_audio_driver(driver_);
        if (settings_ != nullptr)
            fluid->delete_fluid_settings(settings_);
    }

    bool open();

private:
    static int render_period(void* self, int frames, int effect_count, float* effects[], int output_count,
                             float* outputs[]);

    audio_source source_;
    fluid_settings_t* settings_ = nullptr;
    fluid_audio_driver_t* driver_ = nullptr;
};

// FluidSynth's ALSA driver asks for two channels and no separate effects.
int alsa_audio_output::render_period(void* self, int frames, int, float*[], int, float* outputs[])
{
    const audio_source& source = static_cast<alsa_audio_output*>(self)->source_;
    source.render(source.data, frames, outputs[0], outputs[1]);
    return FLUID_OK;
}

bool alsa_audio_output::open()
{
    const fluidsynth_functions* fluid = fluidsynth_library();
    if (fluid == nullptr)
        return false;
    settings_ = fluid->new_fluid_settings();
    if (settings_ == nullptr)
        return false;
    fluid->fluid_settings_setnum(settings_, "synth.sample-rate", DESKTOP_SAMPLE_RATE);
    fluid->fluid_settings_setint(settings_, "audio.period-size", PERIOD_FRAMES);
    fluid->fluid_settings_setint(settings_, "audio.periods", PERIODS);
    fluid->fluid_settings_setstr(settings_, "audio.driver", "alsa");
    driver_ = fluid->new_fluid_audio_driver2(settings_, render_period, this);
    return driver_ != nullptr;
}

}  // namespace

std::unique_ptr<audio_output> open_alsa_audio_output(audio_source source)
{
    auto out = std::make_unique<alsa_audio_output>(source);
    if (!out->open())
        return nullptr;
    return out;
}
