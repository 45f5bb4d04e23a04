#pragma once

// Asks for real-time scheduling of the calling thread, as audio programs' own threads have it, so
// that on a busy machine it runs as soon as its sound is due instead of waiting behind the
// programs that keep the processors busy. Allowed directly to root and to users with a real-time
// limit (RLIMIT_RTPRIO, as the audio group of many desktops has); otherwise asked of RealtimeKit
// (rtkit) over D-Bus, as PipeWire's and PulseAudio's own clients do. False when neither allows it.
bool make_this_thread_realtime();
