# Much of a translation unit's compile time (most of it under clang) goes to parsing the standard
# library, {fmt} and GoogleTest, so they are parsed once a build into a precompiled header that
# every target reuses: one for the libraries and programs, one with GoogleTest for the tests. Our
# own headers stay out, so a file still has to include what it uses of the project. Reuse needs the
# same flags, which every target has (all compile options are set for the whole build), and no
# definition in the header's host that a target lacks.
option(TARNWICK_PCH "Parse the outside headers once into a precompiled header" ON)
set(TARNWICK_PCH_HEADERS
  <algorithm> <array> <charconv> <chrono> <cmath> <cstddef> <cstdint> <cstdlib> <cstring>
  <expected> <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex> <optional> <set>
  <span> <string> <string_view> <system_error> <utility> <variant> <vector> <fmt/format.h>)
if(TARNWICK_PCH)
  add_library(tarnwick_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_host.cpp)
  target_link_libraries(tarnwick_pch PRIVATE fmt::fmt Threads::Threads)
  target_precompile_headers(tarnwick_pch PRIVATE ${TARNWICK_PCH_HEADERS})
  if(TARNWICK_TESTS)
    add_library(tarnwick_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_host.cpp)
    target_link_libraries(tarnwick_test_pch PRIVATE fmt::fmt Threads::Threads GTest::gtest)
    target_precompile_headers(tarnwick_test_pch PRIVATE ${TARNWICK_PCH_HEADERS}
                              <gtest/gtest.h>)
  endif()
endif()

# Lets a target reuse the precompiled header of the libraries (or with TEST of the tests).
function(tarnwick_use_pch target)
  if(NOT TARNWICK_PCH)
    return()
  endif()
  if(ARGV1 STREQUAL "TEST")
    target_precompile_headers(${target} REUSE_FROM tarnwick_test_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM tarnwick_pch)
  endif()
endfunction()

# One library a top folder: every .cpp in the folder. Every tests/*_test.cpp is one test program;
# any other .cpp in tests/ is shared by that folder's tests.
function(tarnwick_module name)
  cmake_parse_arguments(ARG "" "" "LIBS;TEST_LIBS" ${ARGN})
  set(target tarnwick_${name})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC fmt::fmt Threads::Threads ${ARG_LIBS})
    tarnwick_use_pch(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE fmt::fmt Threads::Threads ${ARG_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY TARNWICK_LIBRARIES ${target})

  if(NOT TARNWICK_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  list(FILTER support EXCLUDE REGEX "_test\\.cpp$")
  set(support_target)
  if(support)
    set(support_target ${name}_test_support)
    add_library(${support_target} STATIC ${support})
    target_link_libraries(${support_target} PUBLIC ${target} GTest::gtest ${ARG_TEST_LIBS})
    target_compile_definitions(${support_target} PUBLIC
      TARNWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TARNWICK_BINARY_DIR="${PROJECT_BINARY_DIR}")
    tarnwick_use_pch(${support_target} TEST)
  endif()
  foreach(test_source ${tests})
    get_filename_component(stem ${test_source} NAME_WE)
    set(test_target ${name}_${stem})
    add_executable(${test_target} ${test_source})
    target_link_libraries(${test_target} PRIVATE ${target} ${support_target} GTest::gtest_main
                          ${ARG_TEST_LIBS})
    target_compile_definitions(${test_target} PRIVATE
      TARNWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TARNWICK_BINARY_DIR="${PROJECT_BINARY_DIR}")
    tarnwick_use_pch(${test_target} TEST)
    # The leak check at each process's end scans all its memory; the whole run below checks the
    # same tests for leaks, so the single-test processes leave it out.
    set(test_environment)
    if(TARNWICK_SANITIZE)
      set(test_environment ENVIRONMENT ASAN_OPTIONS=detect_leaks=0)
    endif()
    gtest_discover_tests(${test_target} DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES LABELS ${name} ${test_environment})
    # ctest runs every test in a process of its own, which hides a test that leans on what
    # another left behind (or breaks what a later one needs). So the sanitizer build also runs
    # each program once whole. In their written order for now: a few programs still share the
    # process-wide log tables between tests, and a random order would make CI fail at random
    # (`--gtest_shuffle` by hand shows them).
    if(TARNWICK_SANITIZE)
      add_test(NAME ${test_target}.whole COMMAND ${test_target}
               WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${test_target}.whole PROPERTIES LABELS "${name};whole" TIMEOUT 1800)
    endif()
  endforeach()
endfunction()
