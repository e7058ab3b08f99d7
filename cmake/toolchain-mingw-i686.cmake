# Cross-compiles for 32-bit Windows with Debian's mingw-w64 (posix thread model, so std::thread and std::mutex work).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(DUZAVIV_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${DUZAVIV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DUZAVIV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DUZAVIV_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DUZAVIV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables run under Wine, in a prefix of the build's own, with Wine's diagnostics off.
find_program(DUZAVIV_WINE wine)
if(DUZAVIV_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${DUZAVIV_WINE})
endif()
