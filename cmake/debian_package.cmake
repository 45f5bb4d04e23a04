# `cpack -G DEB` in a build directory makes tonestep_VERSION_ARCH.deb of what `cmake --install`
# installs, under /usr. Its Depends come from the libraries the binary links (dpkg-shlibdeps)
# and those it opens while it runs; the SoundFont is only recommended, since an ALSA or JACK
# instrument needs none. The instruments' documents are suggested: Ardour's MIDNAM patch files
# (ardour-data) and vmpk's Cakewalk file of the GM, GS and XG banks.
set(CPACK_PACKAGE_NAME tonestep)
set(CPACK_PACKAGE_CONTACT "tonestep maintainers <maintainers@users.noreply.c-seed-a819f56d.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hear the tones of a MIDI device one after another")
# CPack puts the summary above this as the first line of the package's description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Each key press selects the next program on MIDI channel 1, prints its number
and sounds a test note (A 440); the next key press releases it, and q quits.
It plays to the first ALSA sequencer or JACK MIDI port that is an instrument,
or else to a built-in General MIDI synthesizer (FluidSynth) through the audio
output.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# FluidSynth, libsndfile (SoundFont 3) and libpulse are opened while the program runs, when it
# needs them, so the binary does not name them: they are named here, beside what it links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libfluidsynth3, libsndfile1, libpulse0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fluid-soundfont-gm | timgm6mb-soundfont")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ardour-data, vmpk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_package_staging.cmake)
# What that script makes /usr/share/doc/tonestep/copyright and changelog.gz of.
set(CPACK_TONESTEP_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_TONESTEP_DEBIAN_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/debian-changelog)
set(CPACK_GENERATOR DEB)
include(CPack)
