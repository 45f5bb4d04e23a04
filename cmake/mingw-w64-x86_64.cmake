# Cross-builds the Windows program on Linux with mingw-w64 (Debian: g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TONESTEP_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TONESTEP_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TONESTEP_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${TONESTEP_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TONESTEP_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A stock Windows has none of mingw's runtime DLLs (libstdc++, libgcc, winpthread): they are
# linked into the program, which then needs only DLLs that come with Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
