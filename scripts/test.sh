#!/usr/bin/env bash
# Installs what the tests need, builds tonestep with warnings as errors, and runs every test.
# The end-to-end tests start and stop their own private JACK servers.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" libgtest-dev python3 jackd2
build build-test -DTONESTEP_WARNINGS_AS_ERRORS=ON
ctest --test-dir build-test --output-on-failure -j "$(nproc)" --timeout 600 </dev/null
