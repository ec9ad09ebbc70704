# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686-posix):
#   cmake -S . -B build-win32 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
# The posix flavour of the compiler, whose C++ library has std::mutex. Test
# programs run under wine (Debian's wine and wine32:i386) in a wine prefix of
# the build's own, when wine is found.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QUORB_WINE wine)
if(QUORB_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all
    WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix
    "WINEDLLOVERRIDES=mscoree,mshtml=" ${QUORB_WINE})
endif()
