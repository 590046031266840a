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
  endif()
  foreach(test_source ${tests})
    get_filename_component(stem ${test_source} NAME_WE)
    set(test_target ${name}_${stem})
    add_executable(${test_target} ${test_source})
    target_link_libraries(${test_target} PRIVATE ${target} ${support_target} GTest::gtest_main
                          ${ARG_TEST_LIBS})
    target_compile_definitions(${test_target} PRIVATE
      TARNWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TARNWICK_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${test_target} DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES LABELS ${name})
  endforeach()
endfunction()
