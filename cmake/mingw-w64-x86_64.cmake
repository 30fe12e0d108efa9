# Cross-compiles for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64).
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Tests run under Wine when it is installed (CMAKE_CROSSCOMPILING_EMULATOR).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KUAISOU_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Target triplet of the mingw-w64 tools")
# The POSIX thread model where a distribution offers both (Debian does): the
# win32 model of GCC 12 has no std::mutex, which GoogleTest needs. -static
# links its thread library into each program.
find_program(KUAISOU_MINGW_GCC NAMES ${KUAISOU_MINGW_PREFIX}-gcc-posix ${KUAISOU_MINGW_PREFIX}-gcc REQUIRED)
find_program(KUAISOU_MINGW_GXX NAMES ${KUAISOU_MINGW_PREFIX}-g++-posix ${KUAISOU_MINGW_PREFIX}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${KUAISOU_MINGW_GCC})
set(CMAKE_CXX_COMPILER ${KUAISOU_MINGW_GXX})
set(CMAKE_RC_COMPILER ${KUAISOU_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KUAISOU_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KUAISOU_WINE NAMES wine wine64)
if(KUAISOU_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KUAISOU_WINE})
endif()
