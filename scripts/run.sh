#!/usr/bin/env bash
# Installs what tonestep needs, builds it and runs it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
build build -DCMAKE_BUILD_TYPE=Release -DTONESTEP_BUILD_TESTS=OFF
exec build/tonestep
