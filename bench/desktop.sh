#!/usr/bin/env bash
# Builds tonestep for speed and prints the built-in synthesizer's figures on PipeWire and
# PulseAudio beside the fluidsynth player (see desktop_bench.py). It runs in namespaces of its
# own, as the end-to-end tests do, so that its JACK server meets no other.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

install_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" python3 jackd2 fluidsynth pulseaudio pulseaudio-utils \
    pipewire pipewire-bin pipewire-pulse wireplumber pipewire-jack dbus dbus-daemon
build build-bench -DCMAKE_BUILD_TYPE=Release -DTONESTEP_BUILD_TESTS=OFF -DTONESTEP_BUILD_BENCH=ON
tests/e2e/isolated.sh python3 bench/desktop_bench.py build-bench/tonestep "${1:-10}"
