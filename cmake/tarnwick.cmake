# Much of a translation unit's compile time (most of it under clang) goes to parsing the standard
# library, {fmt} and GoogleTest, so they are parsed once a build into a precompiled header that
# every target reuses: one for the libraries and programs, one with GoogleTest for the tests. Our
# own headers stay out, so a file still has to include what it uses of the project. Reuse needs the
# same flags, which every target has (all compile options are set for the whole build), and no
# definition in the header's host that a target lacks.
option(TARNWICK_PCH "Parse the outside headers once into a precompiled header" ON)
# A folder's files share most of what they include and instantiate, so compiling them as one
# translation unit (or in batches) takes a half to two thirds off their compile time. A build that
# compiles every library file on its own (the default) still shows a file that does not include
# what it uses.
option(TARNWICK_UNITY "Compile each folder's library and test program in batches of files" OFF)
option(TARNWICK_UNITY_TESTS "Compile each folder's test program in batches of files" OFF)
set(TARNWICK_UNITY_BATCH 0 CACHE STRING
    "Files compiled together under TARNWICK_UNITY (0: all of a target's)")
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

# One library a folder: every .cpp in the folder. Its tests/*_test.cpp make one test program, but
# for those named in ALONE (by stem), which make a program each: tests of what happens once a
# process, such as the first log sink. Any other .cpp in tests/ is a support library that other
# folders' tests may use too.
function(tarnwick_module name)
  cmake_parse_arguments(ARG "" "" "LIBS;TEST_LIBS;ALONE" ${ARGN})
  set(target tarnwick_${name})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC fmt::fmt Threads::Threads ${ARG_LIBS})
    tarnwick_use_pch(${target})
    if(TARNWICK_UNITY)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                            UNITY_BUILD_BATCH_SIZE ${TARNWICK_UNITY_BATCH})
    endif()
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
  set(alone)
  foreach(stem ${ARG_ALONE})
    list(APPEND alone ${CMAKE_CURRENT_SOURCE_DIR}/tests/${stem}.cpp)
  endforeach()
  list(REMOVE_ITEM tests ${alone})
  if(tests)
    tarnwick_test_program(${name} ${name}_test "${tests}" "${support_target}" "${ARG_TEST_LIBS}")
  endif()
  foreach(stem ${ARG_ALONE})
    tarnwick_test_program(${name} ${name}_${stem} ${CMAKE_CURRENT_SOURCE_DIR}/tests/${stem}.cpp
                          "${support_target}" "${ARG_TEST_LIBS}")
  endforeach()
endfunction()

# For objects a build compiles only for the compiler's warnings and never links: clang reports all
# of them from its front end, so the code generation (and sanitizer instrumentation) is skipped.
function(tarnwick_warnings_only target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set_target_properties(${target} PROPERTIES
                          CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/syntax_only.sh)
  endif()
endfunction()

# A test that drives a real window under Xvfb, labelled <label>. It is no lighter than a test
# program: WebKit's page process draws with Mesa's software driver and runs the map's workers, a
# page test about 1.3 cores on average and several at its start, so it takes two of ctest's slots
# as a program does (see `make test`).
# The limit only ends a test that hangs, and a loaded machine never reaches it: every wait of a
# window test is for an outcome (the page's answer, a line the window prints, what the screen
# shows), bounded in the driving harness (window_driving.py: SCRIPT_SECONDS a wait, ANSWER_SECONDS
# a command), so a window that no longer answers is told there first. A window test takes at most
# about a minute alone, and a test that takes longer is split; on a machine whose cores are shared
# many times over it takes up to ten times that: at a load of 31 to 47 on 8 cores the longest took
# 185 s (a journey) and the longest wait for the driver 39 s.
set(TARNWICK_WINDOW_TEST_LIMIT 600)
function(tarnwick_window_test name label)
  set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT ${TARNWICK_WINDOW_TEST_LIMIT}
                                          PROCESSORS 2)
endfunction()

# A test program of the folder library tarnwick_<name>, labelled <name>.
function(tarnwick_test_program name test_target sources support_target test_libs)
  if(TARNWICK_TSAN AND NOT name MATCHES "^app_")
    # The ThreadSanitizer build runs only the app's tests; the others are compiled there for
    # clang's warnings and not linked.
    add_library(${test_target} OBJECT ${sources})
    tarnwick_warnings_only(${test_target})
  else()
    add_executable(${test_target} ${sources})
  endif()
  target_link_libraries(${test_target} PRIVATE tarnwick_${name} ${support_target}
                        GTest::gtest_main ${test_libs})
  target_compile_definitions(${test_target} PRIVATE
    TARNWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TARNWICK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  tarnwick_use_pch(${test_target} TEST)
  if(TARNWICK_UNITY OR TARNWICK_UNITY_TESTS)
    set_target_properties(${test_target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${TARNWICK_UNITY_BATCH})
  endif()
  if(TARNWICK_TSAN AND NOT name MATCHES "^app_")
    return()
  endif()

  if(TARNWICK_SANITIZE OR TARNWICK_TSAN)
    # The sanitizer builds run each program once whole: its tests then share a process, which
    # shows a test that breaks what a later one needs, the leak check runs once, at the end, and
    # the sanitizer's start-up is paid once a program rather than once a test.
    # In their written order for now: a few programs still share the process-wide log tables
    # between tests (`--gtest_shuffle` by hand shows them).
    # A test program keeps a core busy: each program takes two of ctest's slots (see `make test`),
    # as a window test does, so that they never outnumber the cores. The programs, the longest
    # tests, start first.
    add_test(NAME ${test_target} COMMAND ${test_target}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${test_target} PROPERTIES LABELS ${name} TIMEOUT 1800 PROCESSORS 2
                                                   COST 1000)
  else()
    # Elsewhere every test runs in a process of its own, which shows a test that leans on what
    # another left behind.
    gtest_discover_tests(${test_target} DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES LABELS ${name})
  endif()
endfunction()
