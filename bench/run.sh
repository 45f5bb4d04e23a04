#!/usr/bin/env bash
# Builds tonestep for speed and prints the built-in synthesizer's figures (see synth_bench.py).
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

install_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" python3 jackd2 fluidsynth
build build-bench -DCMAKE_BUILD_TYPE=Release -DTONESTEP_BUILD_TESTS=OFF -DTONESTEP_BUILD_BENCH=ON
python3 bench/synth_bench.py build-bench/tonestep build-bench/bench/key_to_sound "${1:-5}"
