/*
 * One list of function names is expanded twice: here into a struct of function pointers, and in
 * open_fluidsynth into the lookups that fill them, so the two cannot drift apart. The FluidSynth
 * header supplies the types alone, while the addresses come from the library opened at run time. A
 * caller asks fluidsynth_library for the table, checks it for null, and then calls through its
 * members. The first request does the opening, the lookups and the silencing of messages; later
 * ones get the same pointer, or the same null, since a failed opening is not tried again.
 */
#pragma once

#include <fluidsynth.h>

// The functions of FluidSynth's library that tonestep calls, from the library opened while the
// program runs (see shared_library.h). Declared by FluidSynth's own header, so that each is
// called with the types FluidSynth gives it.
#define TONESTEP_FLUIDSYNTH_FUNCTIONS(FUNCTION)                                                                 \
    FUNCTION(fluid_set_log_function)                                                                           \
    FUNCTION(new_fluid_settings)                                                                               \
    FUNCTION(delete_fluid_settings)                                                                            \
    FUNCTION(fluid_settings_setint)                                                                            \
    FUNCTION(fluid_settings_setnum)                                                                            \
    FUNCTION(fluid_settings_setstr)                                                                            \
    FUNCTION(fluid_settings_getnum)                                                                            \
    FUNCTION(new_fluid_synth)                                                                                  \
    FUNCTION(delete_fluid_synth)                                                                               \
    FUNCTION(fluid_synth_sfload)                                                                               \
    FUNCTION(fluid_synth_add_sfont)                                                                            \
    FUNCTION(fluid_synth_get_sfont_by_id)                                                                      \
    FUNCTION(fluid_synth_get_settings)                                                                         \
    FUNCTION(fluid_synth_noteon)                                                                               \
    FUNCTION(fluid_synth_noteoff)                                                                              \
    FUNCTION(fluid_synth_key_pressure)                                                                         \
    FUNCTION(fluid_synth_cc)                                                                                   \
    FUNCTION(fluid_synth_program_change)                                                                       \
    FUNCTION(fluid_synth_channel_pressure)                                                                     \
    FUNCTION(fluid_synth_pitch_bend)                                                                           \
    FUNCTION(fluid_synth_sysex)                                                                                \
    FUNCTION(fluid_synth_pin_preset)                                                                           \
    FUNCTION(fluid_synth_unpin_preset)                                                                         \
    FUNCTION(fluid_synth_process)                                                                              \
    FUNCTION(fluid_synth_alloc_voice)                                                                          \
    FUNCTION(fluid_synth_start_voice)                                                                          \
    FUNCTION(new_fluid_audio_driver2)                                                                          \
    FUNCTION(delete_fluid_audio_driver)                                                                        \
    FUNCTION(new_fluid_sfont)                                                                                  \
    FUNCTION(delete_fluid_sfont)                                                                               \
    FUNCTION(fluid_sfont_set_data)                                                                             \
    FUNCTION(fluid_sfont_get_data)                                                                             \
    FUNCTION(fluid_sfont_get_preset)                                                                           \
    FUNCTION(fluid_sfont_iteration_start)                                                                      \
    FUNCTION(fluid_sfont_iteration_next)                                                                       \
    FUNCTION(new_fluid_preset)                                                                                 \
    FUNCTION(delete_fluid_preset)                                                                              \
    FUNCTION(fluid_preset_set_data)                                                                            \
    FUNCTION(fluid_preset_get_data)                                                                            \
    FUNCTION(fluid_preset_get_name)                                                                            \
    FUNCTION(fluid_preset_get_banknum)                                                                         \
    FUNCTION(fluid_preset_get_num)                                                                             \
    FUNCTION(new_fluid_sample)                                                                                 \
    FUNCTION(delete_fluid_sample)                                                                              \
    FUNCTION(fluid_sample_set_name)                                                                            \
    FUNCTION(fluid_sample_set_sound_data)                                                                      \
    FUNCTION(fluid_sample_set_loop)                                                                            \
    FUNCTION(fluid_sample_set_pitch)                                                                           \
    FUNCTION(fluid_voice_optimize_sample)                                                                      \
    FUNCTION(fluid_voice_gen_set)                                                                              \
    FUNCTION(fluid_voice_gen_incr)                                                                             \
    FUNCTION(fluid_voice_add_mod)                                                                              \
    FUNCTION(new_fluid_mod)                                                                                    \
    FUNCTION(delete_fluid_mod)                                                                                 \
    FUNCTION(fluid_mod_set_source1)                                                                            \
    FUNCTION(fluid_mod_set_source2)                                                                            \
    FUNCTION(fluid_mod_set_dest)                                                                               \
    FUNCTION(fluid_mod_set_amount)                                                                             \
    FUNCTION(fluid_mod_test_identity)

// The table is filled in one place, open_fluidsynth, which hands out its address only after every
// name has been resolved. A single missing name makes it return null for the whole table, even
// though earlier members may already be set, so a caller holding a non-null table need not test
// the members one by one. The table and the library object are both static there, so neither goes
// away when that function returns. Callers get a pointer to const and cannot redirect a function
// for the others.
struct fluidsynth_functions {
// For example, the entry fluid_synth_noteon becomes a member of that name with the type int
// (*)(fluid_synth_t*, int, int, int), null at first. The leading :: is needed because the member
// has the same name as the function: without it the name would mean the global function in the
// type and the member afterwards, which C++ does not allow within one class. decltype does not
// evaluate its operand, so naming the function here makes no reference that the linker would have
// to satisfy. The semicolon belongs to the macro because the list puts no separator between its
// entries.
#define TONESTEP_DECLARE_FUNCTION(name) decltype(&::name) name = nullptr;
    // To call another FluidSynth function, add its name to the list; the member and its lookup
    // both follow from that. The name has to be declared by the header at build time, or this line
    // does not compile, and exported by the library at run time, or the whole table is refused. A
    // function that only newer releases have therefore shuts out the older ones completely, not
    // just for that one call. fluid_set_log_function has to stay in the list, since
    // open_fluidsynth calls it through the table as soon as the lookups are done.
    TONESTEP_FLUIDSYNTH_FUNCTIONS(TONESTEP_DECLARE_FUNCTION)
#undef TONESTEP_DECLARE_FUNCTION
};

// FluidSynth, opened the first time it is asked for and kept; null when it cannot be opened.
// Its own messages, and those of the libraries it brings along, are silenced: what goes wrong is
// told to the user in one line of tonestep's own.
const fluidsynth_functions* fluidsynth_library();
