# The parts of the tree beyond the library and the tool, each on by default when what it needs is found.
# Each part records why it is off, and duzaviv_summarise_optional_parts() says so at the end of the configure.
set_property(GLOBAL PROPERTY DUZAVIV_OPTIONAL_PARTS "")

# Declares the option of one part: ON by default when available is true, otherwise OFF with the reason given.
function(duzaviv_optional_part option description available reason)
  if(available)
    set(default ON)
  else()
    set(default OFF)
  endif()
  option(${option} "${description}" ${default})
  set_property(GLOBAL APPEND PROPERTY DUZAVIV_OPTIONAL_PARTS ${option})
  set_property(GLOBAL PROPERTY DUZAVIV_PART_DESCRIPTION_${option} "${description}")
  if(NOT available)
    set_property(GLOBAL PROPERTY DUZAVIV_PART_REASON_${option} "${reason}")
  endif()
endfunction()

if(WIN32)
  set(DUZAVIV_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
  set(duzaviv_have_gtest FALSE)
  if(EXISTS ${DUZAVIV_GTEST_SOURCE_DIR}/CMakeLists.txt)
    set(duzaviv_have_gtest TRUE)
  endif()
  set(duzaviv_gtest_reason "no GoogleTest sources in ${DUZAVIV_GTEST_SOURCE_DIR} (libgtest-dev)")
else()
  find_package(GTest QUIET)
  set(duzaviv_have_gtest ${GTest_FOUND})
  set(duzaviv_gtest_reason "GoogleTest not found (libgtest-dev libgmock-dev)")
endif()
duzaviv_optional_part(DUZAVIV_BUILD_TESTS "Build the tests" "${duzaviv_have_gtest}" "${duzaviv_gtest_reason}")

if(NOT WIN32)
  # Optimising at link time inlines across the units that a frame's read or write crosses.
  include(CheckIPOSupported)
  check_ipo_supported(RESULT duzaviv_have_lto OUTPUT duzaviv_lto_output LANGUAGES CXX)
  duzaviv_optional_part(DUZAVIV_LTO "Optimise the library at link time" "${duzaviv_have_lto}"
    "the toolchain cannot optimise at link time")
  if(DUZAVIV_LTO AND NOT duzaviv_have_lto)
    message(FATAL_ERROR "DUZAVIV_LTO=ON, but the toolchain cannot optimise at link time: ${duzaviv_lto_output}")
  endif()

  find_package(benchmark QUIET)
  find_library(DUZAVIV_PCAP_LIBRARY pcap)
  set(duzaviv_have_bench FALSE)
  if(benchmark_FOUND AND DUZAVIV_PCAP_LIBRARY AND DUZAVIV_BUILD_TESTS)
    set(duzaviv_have_bench TRUE)
  endif()
  duzaviv_optional_part(DUZAVIV_BUILD_BENCH "Build the benchmarks" "${duzaviv_have_bench}"
    "they need Google Benchmark (libbenchmark-dev), libpcap (libpcap-dev) and the tests")

  # The fuzz harness needs clang's libFuzzer and sanitizer runtimes.
  include(CheckCXXSourceCompiles)
  set(duzaviv_have_fuzzer FALSE)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer,address,undefined)
    set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer,address,undefined)
    check_cxx_source_compiles([[
      #include <cstddef>
      #include <cstdint>
      extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
    ]] DUZAVIV_HAVE_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    set(duzaviv_have_fuzzer ${DUZAVIV_HAVE_LIBFUZZER})
  endif()
  duzaviv_optional_part(DUZAVIV_BUILD_FUZZ "Build the fuzz harness" "${duzaviv_have_fuzzer}"
    "it needs clang with libFuzzer (CXX=clang++, libclang-rt-dev)")
endif()

function(duzaviv_summarise_optional_parts)
  get_property(parts GLOBAL PROPERTY DUZAVIV_OPTIONAL_PARTS)
  message(STATUS "duzAviv ${PROJECT_VERSION}, ${CMAKE_BUILD_TYPE} build: the library and the tool, and")
  foreach(part IN LISTS parts)
    get_property(description GLOBAL PROPERTY DUZAVIV_PART_DESCRIPTION_${part})
    get_property(reason GLOBAL PROPERTY DUZAVIV_PART_REASON_${part})
    if(${part})
      message(STATUS "  ${description}: yes (${part}=ON)")
    elseif(reason)
      message(STATUS "  ${description}: left out, ${reason} (${part}=ON to insist)")
    else()
      message(STATUS "  ${description}: left out (${part}=OFF)")
    endif()
  endforeach()
endfunction()
