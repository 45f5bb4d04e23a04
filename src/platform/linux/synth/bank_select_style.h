#pragma once

#include <cstdint>
#include <optional>
#include <span>

// How FluidSynth reads Bank Select, which the modes' System Exclusive messages change:
// gm ignores it, gs takes controller 0 as the bank, xg takes controller 32 as the bank and
// controller 0 from 120 up as the drum kits.
enum class bank_select_style { gm, gs, xg };

// FluidSynth answers a GS Reset and an XG System On only when they are addressed to its own
// device number: these modes' messages, as instruments leave the factory, address device 10h.
constexpr int SYSTEM_EXCLUSIVE_DEVICE_ID = 0x10;

// The style FluidSynth reads Bank Select in after this System Exclusive message (F0 to F7),
// as FluidSynth 2 decides it: General MIDI and General MIDI 2 System On give gm, a GS Reset gs
// (a GS exit gm), an XG System On xg. nullopt: the message leaves the style as it was.
std::optional<bank_select_style> style_after(std::span<const std::uint8_t> message);

// The SoundFont bank a Program Change on channel (counted from 0) selects in that style after
// Bank Select MSB msb and LSB lsb (negative: not sent since the last reset). The percussion
// channel plays the drum kits in every style.
int selected_bank(bank_select_style style, int channel, int msb, int lsb);
