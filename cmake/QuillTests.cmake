include(GoogleTest)

# One test program per area: every *Test.cpp under the folder is part of it.
# Test names carry the area label as their prefix. MAIN names a library that
# provides main(); without it GoogleTest's own is used. HEADERS: heavy
# headers most files of the area include, compiled once with GoogleTest's.
function(quill_add_test_area label folder)
  cmake_parse_arguments(ARG "" "MAIN" "LIBS;HEADERS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*Test.cpp)
  if(NOT sources)
    return()
  endif()
  if(NOT ARG_MAIN)
    set(ARG_MAIN GTest::gtest_main)
  endif()
  set(target ${label}_tests)
  add_executable(${target} ${sources})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  quill_warnings(${target})
  target_include_directories(${target} PRIVATE ${folder} ${CMAKE_SOURCE_DIR}/tests/common)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} ${ARG_MAIN} GTest::gmock GTest::gtest)
  # The code under test keeps the build's optimisation; the test code itself
  # needs little, and with its common headers compiled once it builds in
  # half the time.
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${target} PRIVATE -O1)
  endif()
  # Only the code under test feeds the fuzzers' coverage.
  if(QUILL_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${ARG_HEADERS})
  target_compile_definitions(${target} PRIVATE
    QUILL_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    QUILL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUILL_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QUILL_CMAKE_COMMAND="${CMAKE_COMMAND}")
  gtest_discover_tests(${target}
    TEST_PREFIX "${label}."
    PROPERTIES LABELS ${label}
    DISCOVERY_TIMEOUT 60)
endfunction()
