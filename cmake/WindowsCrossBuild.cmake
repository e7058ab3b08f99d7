# The 32-bit Windows DLL and its tests, cross-compiled with mingw-w64 in a build tree of their own (windows/ in this
# one), when the cross compiler is there. scripts/build-windows and scripts/test.d/30-windows build and run it too.
find_program(DUZAVIV_MINGW_CXX i686-w64-mingw32-g++-posix)
set(duzaviv_have_mingw FALSE)
if(DUZAVIV_MINGW_CXX AND EXISTS "${DUZAVIV_MINGW_CXX}")
  set(duzaviv_have_mingw TRUE)
endif()
duzaviv_optional_part(DUZAVIV_BUILD_WINDOWS "Cross-build the Windows DLL" "${duzaviv_have_mingw}"
  "no mingw-w64 cross compiler (g++-mingw-w64-i686-posix)")
if(DUZAVIV_BUILD_WINDOWS)
  include(ExternalProject)
  ExternalProject_Add(windows_dll
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/windows
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-mingw-i686.cmake
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DDUZAVIV_BUILD_TESTS=${DUZAVIV_BUILD_TESTS}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
endif()
