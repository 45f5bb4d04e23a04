#!/usr/bin/env bash
# Installs what the tests need, builds tonestep with warnings as errors (in Release too), and
# runs every test.
# The end-to-end tests start and stop their own private JACK servers, and the Wine tests a Wine
# server of their own (its prefix in build-test/tests/wineprefix); the ALSA sequencer's tests
# boot the installed kernel in a QEMU guest of their own. Then the whole suite runs
# once more, built by clang with AddressSanitizer and UndefinedBehaviorSanitizer, together with
# bounded runs of the key decoder and the SoundFont reader under libFuzzer. The Debian package
# is made and looked into, and installed by apt into a fresh Debian system made by debootstrap
# (in build-test/tests).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The Windows program, cross-built with mingw-w64, is tested under Wine in tmux terminals.
WINDOWS_TEST_PACKAGES=(g++-mingw-w64-x86-64 wine wine64 tmux)
SANITIZER_PACKAGES=(clang libclang-rt-14-dev)
# cpack's Debian package (dpkg-shlibdeps finds the binaries with file), its manual page, lintian
# to look it over, and a throwaway Debian system to install it into.
PACKAGE_TEST_PACKAGES=(dpkg-dev file man-db lintian debootstrap)
# The bash completion is tried in an interactive bash, in a tmux terminal, with bash-completion's
# own helpers.
COMPLETION_TEST_PACKAGES=(bash-completion tmux)
# The desktop's audio servers, private to each test, with their clients pactl and parec; dbus for
# WirePlumber's session bus.
DESKTOP_AUDIO_PACKAGES=(pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber pipewire-jack
    dbus dbus-daemon)
# The ALSA sequencer is tested in a QEMU guest that boots Debian's own kernel with busybox as its
# first init; there the sequencer's tools, FluidSynth with a small SoundFont and the desktop's
# audio servers above play their parts.
VM_TEST_PACKAGES=(qemu-system-x86 linux-image-amd64 busybox-static kmod alsa-utils fluidsynth timgm6mb-soundfont)

# Debian's SF3 General MIDI SoundFont, which the built-in synthesizer plays when it is the only one.
SOUNDFONT_TEST_PACKAGES=(musescore-general-soundfont-small)

# The instrument documents users have, which the readers' tests read: every one of Ardour's MIDNAM
# documents, and vmpk's Cakewalk file.
INSTRUMENT_TEST_PACKAGES=(ardour-data vmpk)

install_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" libgtest-dev python3 jackd2 \
    "${WINDOWS_TEST_PACKAGES[@]}" "${SANITIZER_PACKAGES[@]}" "${PACKAGE_TEST_PACKAGES[@]}" \
    "${COMPLETION_TEST_PACKAGES[@]}" "${DESKTOP_AUDIO_PACKAGES[@]}" "${SOUNDFONT_TEST_PACKAGES[@]}" \
    "${VM_TEST_PACKAGES[@]}" "${INSTRUMENT_TEST_PACKAGES[@]}"
build build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTONESTEP_WARNINGS_AS_ERRORS=ON
build build-test -DTONESTEP_WARNINGS_AS_ERRORS=ON -DTONESTEP_WINDOWS_BUILD="$PWD/build-windows" \
    -DTONESTEP_DEBIAN_INSTALL_TEST=ON
# The Release build, as scripts/run.sh and most users build it, is only built, tests and all:
# its optimizer inlines further than the tests' build and warns where that one does not. The
# tests run on the build above, whose debugging information a failure's backtrace needs.
build build-release -DCMAKE_BUILD_TYPE=Release -DTONESTEP_WARNINGS_AS_ERRORS=ON
ctest --test-dir build-test --output-on-failure -j "$(nproc)" --timeout 600 </dev/null

CC=clang CXX=clang++ build build-sanitize -DTONESTEP_WARNINGS_AS_ERRORS=ON -DTONESTEP_FUZZ=ON \
    "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)" --timeout 600 </dev/null
