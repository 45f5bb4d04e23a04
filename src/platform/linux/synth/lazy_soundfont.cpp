#include "platform/linux/synth/lazy_soundfont.h"

#include "midi/short_message.h"
#include "platform/linux/fluidsynth/fluidsynth_library.h"
#include "platform/linux/synth/voice_rendering_cost.h"
#include "printable_text.h"
#include "tell_user.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// How FluidSynth's own loader turns a SoundFont's zones into voices (fluid_defsfont.c, FluidSynth
// 2.3), done with FluidSynth's public functions: the same zones are matched in the same order,
// each voice gets the same generators and modulators, and plays the same sample words.

namespace {

// Sample words are played as they are read from the file.
static_assert(std::endian::native == std::endian::little, "SoundFont samples are little-endian words");
constexpr bool same_number(fluid_gen_type fluid, soundfont_file::generator_number ours)
{
    return static_cast<int>(fluid) == static_cast<int>(ours);
}
static_assert(same_number(GEN_KEYRANGE, soundfont_file::KEY_RANGE) &&
              same_number(GEN_VELRANGE, soundfont_file::VELOCITY_RANGE) &&
              same_number(GEN_INSTRUMENT, soundfont_file::INSTRUMENT) &&
              same_number(GEN_SAMPLEID, soundfont_file::SAMPLE_ID) &&
              same_number(GEN_ATTENUATION, soundfont_file::INITIAL_ATTENUATION) &&
              same_number(GEN_OVERRIDEROOTKEY, soundfont_file::OVERRIDING_ROOT_KEY));

constexpr int GENERATOR_COUNT = soundfont_file::GENERATOR_COUNT;
// EMU's hardware scales an initial attenuation given in a SoundFont by this; FluidSynth does too.
constexpr float EMU_ATTENUATION_FACTOR = 0.4F;
// The most modulators FluidSynth gives a voice (FLUID_NUM_MOD), and so keeps of a zone.
constexpr std::size_t MAX_MODULATORS = 64;
constexpr int HIGHEST_ROOT_KEY = 127;

struct key_range {
    // FluidSynth's defaults: 128 is past any key and velocity.
    int key_low = 0;
    int key_high = 128;
    int velocity_low = 0;
    int velocity_high = 128;

    bool holds(int key, int velocity) const
    {
        return key_low <= key && key <= key_high && velocity_low <= velocity && velocity <= velocity_high;
    }
    key_range within(const key_range& outer) const
    {
        return {std::max(key_low, outer.key_low), std::min(key_high, outer.key_high),
                std::max(velocity_low, outer.velocity_low), std::min(velocity_high, outer.velocity_high)};
    }
};

struct generators {
    std::bitset<GENERATOR_COUNT> set;
    float value[GENERATOR_COUNT] = {};
};

struct modulator {
    fluid_mod_t* handle;
    double amount;
    int destination;
};

// A modulator's sources, destination and amount as FluidSynth imports them.
struct imported_modulator {
    int source1 = 0;
    int flags1 = 0;
    int source2 = 0;
    int flags2 = 0;
    int destination = 0;
    double amount = 0;

    bool same_as(const imported_modulator& other) const
    {
        return destination == other.destination && source1 == other.source1 && source2 == other.source2 &&
               flags1 == other.flags1 && flags2 == other.flags2;
    }
};

struct instrument_zone {
    generators values;
    key_range range;
    int sample = -1;  // none, or one FluidSynth cannot play
    std::vector<modulator> modulators;
};

struct instrument {
    std::optional<instrument_zone> global;
    std::vector<instrument_zone> zones;  // FluidSynth's order: the file's last first
};

struct voice_zone {
    const instrument_zone* zone;
    key_range range;  // the instrument zone's within the preset zone's
};

struct preset_zone {
    generators values;
    key_range range;
    const instrument* from = nullptr;
    std::vector<modulator> modulators;
    std::vector<voice_zone> voice_zones;
};

struct sample_slot {
    enum class stage { unread, reading, read } at = stage::unread;
    fluid_sample_t* sample = nullptr;  // null when it cannot be played
    soundfont_file::sample_sound sound;  // what the sample plays, from memory of its own
};

// Converts a modulator source as FluidSynth does; the reader has kept only the curves the format
// defines.
void import_source(std::uint16_t source, int& index, int& flags)
{
    index = source & 127;
    flags = (source & (1 << 7)) != 0 ? FLUID_MOD_CC : FLUID_MOD_GC;
    flags |= (source & (1 << 8)) != 0 ? FLUID_MOD_NEGATIVE : FLUID_MOD_POSITIVE;
    flags |= (source & (1 << 9)) != 0 ? FLUID_MOD_BIPOLAR : FLUID_MOD_UNIPOLAR;
    constexpr int CURVES[] = {FLUID_MOD_LINEAR, FLUID_MOD_CONCAVE, FLUID_MOD_CONVEX, FLUID_MOD_SWITCH};
    flags |= CURVES[(source >> 10) & 3];
}

bool valid_general_source(int index, int flags)
{
    return (flags & FLUID_MOD_CC) != 0 || index == FLUID_MOD_NONE || index == FLUID_MOD_VELOCITY ||
           index == FLUID_MOD_KEY || index == FLUID_MOD_KEYPRESSURE || index == FLUID_MOD_CHANNELPRESSURE ||
           index == FLUID_MOD_PITCHWHEEL || index == FLUID_MOD_PITCHWHEELSENS;
}

// Bank select, data entry, (N)RPN and channel mode messages cannot modulate.
bool valid_controller_source(int index, int flags)
{
    constexpr int DATA_ENTRY_MSB = 6;
    constexpr int DATA_ENTRY_LSB = 38;
    constexpr int NRPN_LSB = 98;
    constexpr int RPN_MSB = 101;
    constexpr int ALL_SOUND_OFF = 120;
    return (flags & FLUID_MOD_CC) == 0 ||
           (index != BANK_SELECT_MSB && index != BANK_SELECT_LSB && index != DATA_ENTRY_MSB &&
            index != DATA_ENTRY_LSB && (index < NRPN_LSB || RPN_MSB < index) && index < ALL_SOUND_OFF);
}

bool useful(const imported_modulator& m)
{
    const bool source1_none = (m.flags1 & FLUID_MOD_CC) == 0 && m.source1 == FLUID_MOD_NONE;
    return valid_general_source(m.source1, m.flags1) && !source1_none && valid_general_source(m.source2, m.flags2) &&
           valid_controller_source(m.source1, m.flags1) && valid_controller_source(m.source2, m.flags2);
}

// FluidSynth's repair of a sample's loop: inside the sample, start before end.
void sanitize_loop(std::uint32_t& loop_start, std::uint32_t& loop_end, std::uint32_t frames)
{
    if (loop_start > loop_end)
        std::swap(loop_start, loop_end);
    if (loop_start > frames)
        loop_start = 0;
    if (loop_end > frames)
        loop_end = frames;
}

}  // namespace

struct lazy_soundfont::state {
    struct preset {
        state* owner = nullptr;
        fluid_preset_t* handle = nullptr;
        const soundfont_file::preset_header* header = nullptr;
        std::optional<preset_zone> global;
        std::vector<preset_zone> zones;  // FluidSynth's order: the file's last first
    };

    state(const fluidsynth_functions& functions, std::shared_ptr<const soundfont_file> soundfont)
        : fluid(functions), file(std::move(soundfont)), samples(file->sample_count())
    {
    }

    ~state()
    {
        for (auto& [index, p] : presets)
            fluid.delete_fluid_preset(p->handle);
        for (sample_slot& slot : samples) {
            if (slot.sample != nullptr)
                fluid.delete_fluid_sample(slot.sample);
        }
        for (fluid_mod_t* m : modulator_handles)
            fluid.delete_fluid_mod(m);
    }

    const fluidsynth_functions& fluid;
    std::shared_ptr<const soundfont_file> file;
    lazy_soundfont* owner = nullptr;
    fluid_sfont_t* sfont = nullptr;

    // Presets and instruments as they are put together; unchanged once made.
    std::mutex structure;
    std::map<std::size_t, std::unique_ptr<preset>> presets;  // by index in the file
    std::map<std::size_t, std::unique_ptr<instrument>> instruments;
    std::vector<fluid_mod_t*> modulator_handles;
    std::size_t iterated = 0;

    // Samples as they are read: each by one thread, while the others may read others.
    std::mutex reading;
    std::condition_variable read;
    std::vector<sample_slot> samples;
    double output_rate = 0;  // the synthesizer's

    void import_generators(const soundfont_file::zone& from, generators& values, key_range& range)
    {
        for (int g = 0; g < GENERATOR_COUNT; ++g) {
            if (!from.has(static_cast<std::uint16_t>(g)))
                continue;
            const auto id = static_cast<std::uint16_t>(g);
            if (g == GEN_KEYRANGE) {
                range.key_low = from.range_low(id);
                range.key_high = from.range_high(id);
                continue;
            }
            if (g == GEN_VELRANGE) {
                range.velocity_low = from.range_low(id);
                range.velocity_high = from.range_high(id);
                continue;
            }
            if (g == GEN_ATTENUATION)
                values.value[g] = static_cast<float>(from.signed_amount(id) * static_cast<double>(EMU_ATTENUATION_FACTOR));
            else if (g == GEN_INSTRUMENT || g == GEN_SAMPLEID)
                values.value[g] = static_cast<float>(from.amount[g]);
            else
                values.value[g] = static_cast<float>(from.signed_amount(id));
            values.set.set(static_cast<std::size_t>(g));
        }
    }

    std::vector<modulator> import_modulators(const std::vector<soundfont_file::modulator_record>& records)
    {
        std::vector<imported_modulator> imported;
        for (const auto& record : records) {
            imported_modulator m;
            m.amount = record.amount;
            import_source(record.source, m.source1, m.flags1);
            // No first source: the output is always 0, whatever the amount.
            if ((m.flags1 & FLUID_MOD_CC) == FLUID_MOD_GC && m.source1 == FLUID_MOD_NONE)
                m.amount = 0;
            m.destination = record.destination;
            import_source(record.amount_source, m.source2, m.flags2);
            // No second source: it stands for 1, so it is unipolar.
            if ((m.flags2 & FLUID_MOD_CC) == FLUID_MOD_GC && m.source2 == FLUID_MOD_NONE)
                m.flags2 &= ~FLUID_MOD_BIPOLAR;
            if (record.transform != 0)
                m.amount = 0;
            imported.push_back(m);
        }
        // Useless ones go, and of two alike the later stays.
        std::vector<modulator> kept;
        for (std::size_t i = 0; i < imported.size() && kept.size() < MAX_MODULATORS; ++i) {
            const imported_modulator& m = imported[i];
            const bool repeated = std::any_of(imported.begin() + static_cast<std::ptrdiff_t>(i) + 1, imported.end(),
                                              [&](const imported_modulator& later) { return m.same_as(later); });
            if (!useful(m) || repeated)
                continue;
            fluid_mod_t* handle = fluid.new_fluid_mod();
            if (handle == nullptr)
                continue;
            modulator_handles.push_back(handle);
            fluid.fluid_mod_set_source1(handle, m.source1, m.flags1);
            fluid.fluid_mod_set_source2(handle, m.source2, m.flags2);
            fluid.fluid_mod_set_dest(handle, m.destination);
            fluid.fluid_mod_set_amount(handle, m.amount);
            kept.push_back({handle, m.amount, m.destination});
        }
        return kept;
    }

    // Under the structure lock.
    const instrument* find_instrument(std::size_t index)
    {
        auto& made = instruments[index];
        if (made)
            return made.get();
        made = std::make_unique<instrument>();
        const std::vector<soundfont_file::zone> zones = file->instrument_zones(index);
        for (std::size_t count = 0; count < zones.size(); ++count) {
            const soundfont_file::zone& from = zones[count];
            instrument_zone z;
            import_generators(from, z.values, z.range);
            if (from.has(soundfont_file::SAMPLE_ID)) {
                const std::size_t sample = from.amount[soundfont_file::SAMPLE_ID];
                if (file->sample(sample).usable)
                    z.sample = static_cast<int>(sample);
                z.values.set.reset(GEN_SAMPLEID);
            }
            z.modulators = import_modulators(from.modulators);
            if (count == 0 && z.sample < 0)
                made->global = std::move(z);
            else
                made->zones.insert(made->zones.begin(), std::move(z));
        }
        return made.get();
    }

    // Under the structure lock.
    preset* find_preset(const soundfont_file::preset_header& header)
    {
        auto& made = presets[header.index];
        if (made)
            return made.get();
        auto p = std::make_unique<preset>();
        p->owner = this;
        p->header = &header;
        const std::vector<soundfont_file::zone> zones = file->preset_zones(header.index);
        for (std::size_t count = 0; count < zones.size(); ++count) {
            const soundfont_file::zone& from = zones[count];
            preset_zone z;
            import_generators(from, z.values, z.range);
            if (from.has(soundfont_file::INSTRUMENT)) {
                z.from = find_instrument(from.amount[soundfont_file::INSTRUMENT]);
                z.values.set.reset(GEN_INSTRUMENT);
                for (const instrument_zone& played : z.from->zones) {
                    if (played.sample >= 0)
                        z.voice_zones.push_back({&played, played.range.within(z.range)});
                }
            }
            z.modulators = import_modulators(from.modulators);
            if (count == 0 && z.from == nullptr)
                p->global = std::move(z);
            else
                p->zones.insert(p->zones.begin(), std::move(z));
        }
        p->handle = fluid.new_fluid_preset(sfont, preset_name, preset_bank, preset_program, preset_noteon,
                                           preset_free);
        if (p->handle == nullptr) {
            presets.erase(header.index);
            return nullptr;
        }
        fluid.fluid_preset_set_data(p->handle, p.get());
        made = std::move(p);
        return made.get();
    }

    preset* find_preset(int bank, int program)
    {
        const soundfont_file::preset_header* header = file->find_preset(bank, program);
        if (header == nullptr)
            return nullptr;
        std::lock_guard lock(structure);
        return find_preset(*header);
    }

    // The sample ready to play, read on first use; null when it cannot be played.
    fluid_sample_t* sample(int index)
    {
        sample_slot& slot = samples[static_cast<std::size_t>(index)];
        std::unique_lock lock(reading);
        read.wait(lock, [&] { return slot.at != sample_slot::stage::reading; });
        if (slot.at == sample_slot::stage::read)
            return slot.sample;
        slot.at = sample_slot::stage::reading;
        lock.unlock();
        // The slot is this thread's alone until it is read; its sound stays where it is, as the
        // slots are never moved.
        fluid_sample_t* made = read_sample(static_cast<std::size_t>(index), slot.sound);
        lock.lock();
        slot.sample = made;
        slot.at = sample_slot::stage::read;
        read.notify_all();
        return made;
    }

    fluid_sample_t* read_sample(std::size_t index, soundfont_file::sample_sound& sound)
    {
        const soundfont_file::sample_read result = file->read_sample(index, sound);
        if (result != soundfont_file::sample_read::read) {
            tell(result, file->sample(index).name);
            sound = {};
            return nullptr;
        }
        const soundfont_file::sample_header& header = file->sample(index);
        const auto frames = static_cast<std::uint32_t>(sound.words.size());
        sanitize_loop(sound.loop_start, sound.loop_end, frames);
        fluid_sample_t* sample = fluid.new_fluid_sample();
        if (sample == nullptr)
            return nullptr;
        // FluidSynth takes the words as they are and plays them in place.
        auto* words = reinterpret_cast<short*>(sound.words.data());
        char* low_bytes = sound.low_bytes.empty() ? nullptr : sound.low_bytes.data();
        const bool made = fluid.fluid_sample_set_name(sample, header.name.c_str()) == FLUID_OK &&
                          fluid.fluid_sample_set_sound_data(sample, words, low_bytes, frames, header.sample_rate, 0) ==
                              FLUID_OK &&
                          fluid.fluid_sample_set_loop(sample, sound.loop_start, sound.loop_end) == FLUID_OK &&
                          fluid.fluid_sample_set_pitch(sample,
                                                       std::min<int>(header.original_pitch, HIGHEST_ROOT_KEY),
                                                       header.pitch_correction) == FLUID_OK;
        if (!made) {
            fluid.delete_fluid_sample(sample);
            return nullptr;
        }
        fluid.fluid_voice_optimize_sample(sample);
        return sample;
    }

    // A sample that cannot be read costs its notes, which are silent, and at most one line for
    // the run of each kind: the note is played, and the program goes on.
    void tell(soundfont_file::sample_read result, const std::string& sample_name)
    {
        if (!file->first_to_tell(result))
            return;
        if (result == soundfont_file::sample_read::changed)
            tell_user("the SoundFont %s has changed since it was opened; tones not heard yet stay silent; run "
                      "tonestep again",
                      printable(file->path().string()).c_str());
        if (result == soundfont_file::sample_read::damaged)
            tell_user("the SoundFont %s has a damaged sample (%s), which stays silent",
                      printable(file->path().string()).c_str(), printable(sample_name).c_str());
    }

    // The voice zones a note of the preset plays, in FluidSynth's order.
    template <typename Visit>
    static void for_each_voice_zone(const preset& p, int key, int velocity, Visit visit)
    {
        for (const preset_zone& z : p.zones) {
            if (!z.range.holds(key, velocity))
                continue;
            for (const voice_zone& v : z.voice_zones) {
                if (v.range.holds(key, velocity) && !visit(z, *v.zone))
                    return;
            }
        }
    }

    // Global modulators that a local one of the same kind does not replace, then the local ones,
    // each added to the voice: an instrument's replace the defaults, a preset's add to them.
    void add_modulators(fluid_voice_t* voice, const std::vector<modulator>* global, const std::vector<modulator>& local,
                        int mode)
    {
        // In place, with no allocation: a keyboard's notes start voices in the audio thread.
        std::array<const modulator*, MAX_MODULATORS> added{};
        std::size_t count = 0;
        for (const modulator& m : local) {
            if (count >= MAX_MODULATORS)
                break;
            added[count++] = &m;
        }
        const std::size_t local_count = count;
        if (global != nullptr) {
            for (const modulator& m : *global) {
                const bool replaced = std::any_of(added.begin(), added.begin() + static_cast<std::ptrdiff_t>(local_count),
                                                  [&](const modulator* l) {
                                                      return fluid.fluid_mod_test_identity(m.handle, l->handle) != 0;
                                                  });
                if (replaced)
                    continue;
                if (count >= MAX_MODULATORS)
                    break;
                added[count++] = &m;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            const modulator* m = added[i];
            if (mode == FLUID_VOICE_OVERWRITE || m->amount != 0)
                fluid.fluid_voice_add_mod(voice, m->handle, mode);
        }
    }

    // A voice of these zones, as FluidSynth will render it: generators and their modulators of
    // both levels, and the sample as it was handed over.
    voice_to_render voice_of(const preset& p, const preset_zone& outer, const instrument_zone& inner, int key) const
    {
        voice_to_render voice;
        voice.key = key;
        voice.output_rate = output_rate;
        const instrument_zone* global = outer.from->global ? &*outer.from->global : nullptr;
        const preset_zone* preset_global = p.global ? &*p.global : nullptr;
        voice.generator = default_generators();
        for (int g = 0; g < GENERATOR_COUNT; ++g) {
            const auto bit = static_cast<std::size_t>(g);
            if (inner.values.set[bit])
                voice.generator[bit] = inner.values.value[g];
            else if (global != nullptr && global->values.set[bit])
                voice.generator[bit] = global->values.value[g];
            if (outer.values.set[bit])
                voice.generator[bit] += outer.values.value[g];
            else if (preset_global != nullptr && preset_global->values.set[bit])
                voice.generator[bit] += preset_global->values.value[g];
        }
        const auto add_modulation = [&](const std::vector<modulator>& modulators) {
            for (const modulator& m : modulators)
                voice.modulation[static_cast<std::size_t>(m.destination)] += std::fabs(m.amount);
        };
        add_modulation(inner.modulators);
        add_modulation(outer.modulators);
        if (global != nullptr)
            add_modulation(global->modulators);
        if (preset_global != nullptr)
            add_modulation(preset_global->modulators);
        const soundfont_file::sample_header& header = file->sample(static_cast<std::size_t>(inner.sample));
        const soundfont_file::sample_sound& sound = samples[static_cast<std::size_t>(inner.sample)].sound;
        voice.sample_rate = header.sample_rate;
        voice.root_key = header.original_pitch;
        voice.pitch_correction = header.pitch_correction;
        voice.frames = static_cast<std::uint32_t>(sound.words.size());
        voice.loop_start = sound.loop_start;
        voice.loop_end = sound.loop_end;
        return voice;
    }

    int noteon(const preset& p, fluid_synth_t* synth, int channel, int key, int velocity)
    {
        int result = FLUID_OK;
        for_each_voice_zone(p, key, velocity, [&](const preset_zone& outer, const instrument_zone& inner) {
            fluid_sample_t* played = sample(inner.sample);
            if (played == nullptr || too_costly_to_render(voice_of(p, outer, inner, key)))
                return true;
            fluid_voice_t* voice = fluid.fluid_synth_alloc_voice(synth, played, channel, key, velocity);
            if (voice == nullptr) {
                result = FLUID_FAILED;
                return false;
            }
            const instrument_zone* global = outer.from->global ? &*outer.from->global : nullptr;
            for (int g = 0; g < GENERATOR_COUNT; ++g) {
                const auto bit = static_cast<std::size_t>(g);
                if (inner.values.set[bit])
                    fluid.fluid_voice_gen_set(voice, g, inner.values.value[g]);
                else if (global != nullptr && global->values.set[bit])
                    fluid.fluid_voice_gen_set(voice, g, global->values.value[g]);
            }
            // A root key FluidSynth's sample cannot be given (255 marks an unpitched sample) is
            // given to the voice instead, which is where FluidSynth looks first.
            const auto& header = file->sample(static_cast<std::size_t>(inner.sample));
            const bool root_overridden = inner.values.set[GEN_OVERRIDEROOTKEY] ||
                                         (global != nullptr && global->values.set[GEN_OVERRIDEROOTKEY]);
            if (header.original_pitch > HIGHEST_ROOT_KEY && !root_overridden)
                fluid.fluid_voice_gen_set(voice, GEN_OVERRIDEROOTKEY, header.original_pitch);
            add_modulators(voice, global != nullptr ? &global->modulators : nullptr, inner.modulators,
                           FLUID_VOICE_OVERWRITE);

            const preset_zone* preset_global = p.global ? &*p.global : nullptr;
            for (int g = 0; g < GENERATOR_COUNT; ++g) {
                const auto bit = static_cast<std::size_t>(g);
                if (outer.values.set[bit])
                    fluid.fluid_voice_gen_incr(voice, g, outer.values.value[g]);
                else if (preset_global != nullptr && preset_global->values.set[bit])
                    fluid.fluid_voice_gen_incr(voice, g, preset_global->values.value[g]);
            }
            add_modulators(voice, preset_global != nullptr ? &preset_global->modulators : nullptr, outer.modulators,
                           FLUID_VOICE_ADD);
            fluid.fluid_synth_start_voice(synth, voice);
            return true;
        });
        return result;
    }

    // FluidSynth's callbacks.
    static state& of(fluid_sfont_t* sfont);
    static const char* soundfont_name(fluid_sfont_t* sfont) { return of(sfont).file->path().c_str(); }
    static fluid_preset_t* soundfont_preset(fluid_sfont_t* sfont, int bank, int program)
    {
        preset* p = of(sfont).find_preset(bank, program);
        return p == nullptr ? nullptr : p->handle;
    }
    static void soundfont_iteration_start(fluid_sfont_t* sfont) { of(sfont).iterated = 0; }
    static fluid_preset_t* soundfont_iteration_next(fluid_sfont_t* sfont)
    {
        state& s = of(sfont);
        std::lock_guard lock(s.structure);
        while (s.iterated < s.file->presets().size()) {
            if (preset* p = s.find_preset(s.file->presets()[s.iterated++]))
                return p->handle;
        }
        return nullptr;
    }
    static int soundfont_free(fluid_sfont_t* sfont);

    static preset& of(fluid_preset_t* handle);
    static const char* preset_name(fluid_preset_t* handle) { return of(handle).header->name.c_str(); }
    static int preset_bank(fluid_preset_t* handle) { return of(handle).header->bank; }
    static int preset_program(fluid_preset_t* handle) { return of(handle).header->program; }
    static int preset_noteon(fluid_preset_t* handle, fluid_synth_t* synth, int channel, int key, int velocity)
    {
        preset& p = of(handle);
        return p.owner->noteon(p, synth, channel, key, velocity);
    }
    // Presets belong to the SoundFont, and go with it.
    static void preset_free(fluid_preset_t*) {}
};

namespace {

// The one FluidSynth in use, for the callbacks, which get no other way to reach it.
const fluidsynth_functions* callbacks_fluid = nullptr;

}  // namespace

lazy_soundfont::state& lazy_soundfont::state::of(fluid_sfont_t* sfont)
{
    return *static_cast<lazy_soundfont*>(callbacks_fluid->fluid_sfont_get_data(sfont))->state_;
}

lazy_soundfont::state::preset& lazy_soundfont::state::of(fluid_preset_t* handle)
{
    return *static_cast<preset*>(callbacks_fluid->fluid_preset_get_data(handle));
}

int lazy_soundfont::state::soundfont_free(fluid_sfont_t* sfont)
{
    const fluidsynth_functions& fluid = of(sfont).fluid;
    delete static_cast<lazy_soundfont*>(fluid.fluid_sfont_get_data(sfont));
    fluid.delete_fluid_sfont(sfont);
    return 0;
}

lazy_soundfont::lazy_soundfont(std::unique_ptr<state> s) : state_(std::move(s)) {}

lazy_soundfont::~lazy_soundfont() = default;

lazy_soundfont* lazy_soundfont::add_to(const fluidsynth_functions& fluid, fluid_synth_t* synth,
                                       std::shared_ptr<const soundfont_file> file)
{
    callbacks_fluid = &fluid;
    auto* added = new lazy_soundfont(std::make_unique<state>(fluid, std::move(file)));
    state& s = *added->state_;
    s.owner = added;
    s.sfont = fluid.new_fluid_sfont(state::soundfont_name, state::soundfont_preset, state::soundfont_iteration_start,
                                    state::soundfont_iteration_next, state::soundfont_free);
    if (s.sfont == nullptr) {
        delete added;
        return nullptr;
    }
    fluid.fluid_sfont_set_data(s.sfont, added);
    fluid.fluid_settings_getnum(fluid.fluid_synth_get_settings(synth), "synth.sample-rate", &s.output_rate);
    added->id_ = fluid.fluid_synth_add_sfont(synth, s.sfont);
    if (added->id_ == FLUID_FAILED) {
        fluid_sfont_t* sfont = s.sfont;
        delete added;
        fluid.delete_fluid_sfont(sfont);
        return nullptr;
    }
    return added;
}

void lazy_soundfont::prepare(int bank, int program, int key, int velocity)
{
    state& s = *state_;
    const state::preset* p = s.find_preset(bank, program);
    if (p == nullptr)
        return;
    state::for_each_voice_zone(*p, key, velocity, [&](const preset_zone&, const instrument_zone& inner) {
        s.sample(inner.sample);
        return true;
    });
}

void lazy_soundfont::prepare_every_key(int bank, int program)
{
    state& s = *state_;
    const state::preset* p = s.find_preset(bank, program);
    if (p == nullptr)
        return;
    for (const preset_zone& z : p->zones) {
        for (const voice_zone& v : z.voice_zones) {
            if (v.zone->sample >= 0)
                s.sample(v.zone->sample);
        }
    }
}
