# `cpack` in a Windows build directory makes tonestep-VERSION-win64.zip: a folder holding the
# stripped tonestep.exe, README.txt and LICENSE.txt, with Windows' line ends, for a Windows user
# to unpack anywhere and run.
set(CPACK_PACKAGE_NAME tonestep)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
include(CPack)
