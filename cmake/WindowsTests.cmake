# GoogleTest for the Windows build, compiled from Debian's sources (libgtest-dev ships them) with the cross compiler.
# DUZAVIV_GTEST_SOURCE_DIR is set by cmake/OptionalParts.cmake.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "GoogleTest uses the Windows threads API on this target" FORCE)
add_subdirectory(${DUZAVIV_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its own targets come with the GTest:: names that the test folders link.
foreach(library gtest gtest_main gmock gmock_main)
  target_compile_options(${library} PRIVATE -w)
endforeach()

# Each test executable is one test that runs whole under the cross-compiling emulator (Wine): one Wine start per
# executable rather than one per test case.
function(gtest_discover_tests target)
  add_test(NAME ${target} COMMAND ${target})
endfunction()

# The portable part of the test helpers; the others drive Linux network namespaces and processes.
add_library(test_support STATIC ${DUZAVIV_SOURCE_ROOT}/tests/support/LogCapture.cpp)
target_include_directories(test_support PUBLIC ${DUZAVIV_SOURCE_ROOT}/tests/support)
target_link_libraries(test_support PUBLIC duzAviv GTest::gtest)
