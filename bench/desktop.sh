#!/usr/bin/env bash
# Builds tonestep for speed and prints the built-in synthesizer's figures on PipeWire and
# PulseAudio beside the fluidsynth player (see desktop_bench.py). Its JACK server runs in a
# mount, IPC and PID namespace of its own, where no other JACK server can be seen.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

install_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" python3 jackd2 fluidsynth pulseaudio pulseaudio-utils \
    pipewire pipewire-bin pipewire-pulse wireplumber pipewire-jack dbus dbus-daemon
build build-bench -DCMAKE_BUILD_TYPE=Release -DTONESTEP_BUILD_TESTS=OFF -DTONESTEP_BUILD_BENCH=ON
unshare --mount --ipc --pid --fork --kill-child sh -c \
    'mount -t tmpfs none /dev/shm && mount -t proc proc /proc && exec python3 bench/desktop_bench.py "$@"' \
    sh build-bench/tonestep "${1:-10}"
