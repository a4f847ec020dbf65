# Helpers that turn a folder of sources into a library target, so that adding a
# file never means editing a build file.

# kx_library(<target> DIRS <dir>... [DEPS <target>...])
# Sources are the *.cpp files directly in each folder (relative to src/).
function(kx_library target)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kx_test(<name> DIR <dir> [DEPS <target>...])
# Test sources are the *_test.cpp files of tests/<dir>; one executable per folder.
function(kx_test name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY KX_TEST_DIRS ${ARG_DIR})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${ARG_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE kx_testsupport ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Every test file starts with the test framework and the standard library; parse them once.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <string> <vector> <memory> <cstdint> <cstring>)
  # One test process per folder: under the sanitizers, starting a process costs far
  # more than most tests do. Google Test names every failing case in the output.
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "KX_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp" TIMEOUT 900)
endfunction()
