#!/usr/bin/env bash
# Builds tonestep for speed and prints every figure of the built-in synthesizer beside its peer
# (see bench.py). It runs in namespaces of its own, as the end-to-end tests do, so that its
# servers meet no others.
# Usage: bench/run.sh [--short] [--runs N] [--baseline TONESTEP]
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

install_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" python3 jackd2 fluidsynth timgm6mb-soundfont pulseaudio \
    pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber pipewire-jack dbus dbus-daemon
build build-bench -DCMAKE_BUILD_TYPE=Release -DTONESTEP_BUILD_TESTS=OFF -DTONESTEP_BUILD_BENCH=ON
tests/e2e/isolated.sh python3 bench/bench.py build-bench/tonestep build-bench/bench/sound_timer "$@"
