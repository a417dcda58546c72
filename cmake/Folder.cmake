include(${CMAKE_CURRENT_LIST_DIR}/Fuzz.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Resources.cmake)

# One target per folder. Sources are found by name so that adding a file needs no edit here:
#   Foo.cpp         -> the folder's library
#   FooTests.cpp    -> the folder's one test program, <target>_tests
#   FooFuzz.cpp     -> a fuzz program <target>_fuzz_foo that ctest runs over FooFuzzCorpus/ and
#                      FooFuzzRegressions/ (cmake/Fuzz.cmake)
#   FooMain.cpp     -> left out: the entry of a program the folder adds itself
#
# What every test program gets. Its tests run in the order VANTOR_GTEST_ORDER sets (the ci preset
# shuffles them with a fixed seed, so that a test leaning on another's leftovers fails), and its own
# sources build with VANTOR_TEST_COMPILE_OPTIONS: the ci preset optimises the code under test but
# not the tests, whose large bodies cost several times as much to optimise under the sanitizers as
# they would ever save in running.
set(VANTOR_GTEST_ORDER "" CACHE STRING "gtest flags that order each test program's tests, e.g. --gtest_shuffle;--gtest_random_seed=1")
set(VANTOR_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options for the test programs' own sources, after the build type's")
#
# The test programs share one precompiled header of the test framework and the standard library,
# built once by vantor_test_pch with the test programs' own options, rather than each of the
# tree's hundred-odd test translation units parsing those headers anew.
option(VANTOR_TEST_PCH "Build the test programs with one shared precompiled header" ON)
#
# GCC 12, once it inlines libstdc++'s operator+ of a literal and a temporary string into a test
# body (a unity build with the shared header does at -O3), reports branches of that code no string
# reaches: the literal overlapping the string's own buffer (-Wstringop-overflow, a bound past the
# largest object) and a string of hundreds of characters moved out of its 16-byte inline buffer
# (-Warray-bounds). Tests build such strings everywhere; the product keeps both warnings.
set(VANTOR_TEST_WARNING_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(VANTOR_TEST_WARNING_OPTIONS -Wno-stringop-overflow -Wno-array-bounds)
endif()
if(VANTOR_TEST_PCH)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vantor_test_pch.cpp CONTENT "int main() { return 0; }\n")
  add_executable(vantor_test_pch ${CMAKE_BINARY_DIR}/vantor_test_pch.cpp)
  target_link_libraries(vantor_test_pch PRIVATE vantor_build GTest::gtest Threads::Threads)
  target_compile_options(vantor_test_pch PRIVATE ${VANTOR_TEST_WARNING_OPTIONS} ${VANTOR_TEST_COMPILE_OPTIONS})
  target_precompile_headers(vantor_test_pch PRIVATE
    <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint>
    <cstdio> <cstdlib> <cstring> <filesystem> <fstream> <functional> <limits> <map> <memory>
    <mutex> <optional> <set> <sstream> <stdexcept> <string> <thread> <utility> <vector>)
endif()
function(vantor_test_program exe)
  target_compile_options(${exe} PRIVATE ${VANTOR_TEST_WARNING_OPTIONS} ${VANTOR_TEST_COMPILE_OPTIONS})
  if(VANTOR_TEST_PCH)
    target_precompile_headers(${exe} REUSE_FROM vantor_test_pch)
  endif()
endfunction()

# vantor_folder(<target> [SHARED] [IMAGE lib] [DEPS libs...] [PRIVATE_DEPS libs...] [TEST_DEPS libs...])
#   IMAGE         the shared library the folder is built into: its tests and fuzz programs link that
#                 instead of the folder's library, so that a program holds one copy of the code
#   DEPS          what the folder's headers include: passed on to whoever links the folder
#   PRIVATE_DEPS  what only its sources use
#   TEST_DEPS     what only its tests and fuzz programs use
#   FUZZ_RUNS     seeded mutations its fuzz programs run in ctest after the replay, for programs
#                 whose every input boots a machine (default VANTOR_FUZZ_REPLAY_RUNS)
#   FUZZ_RUNS_OF  pairs of a fuzz source's name and its own count, for one slow program among
#                 others (FooFuzz 200)
#   TEST_GROUPS   groups of the test program's suites, each run as a ctest entry of its own so that
#                 a long program's suites run side by side: <group>=<suite>[:<suite>...] makes the
#                 entry <target>_<group>, whole suite names as gtest prints them
#                 (BareAndManaged/FooOnTheDisplay); the entry <target> runs every other suite,
#                 those added later among them
# A folder without sources becomes a header-only target.
function(vantor_folder target)
  cmake_parse_arguments(ARG "SHARED" "IMAGE;FUZZ_RUNS" "DEPS;PRIVATE_DEPS;TEST_DEPS;FUZZ_RUNS_OF;TEST_GROUPS" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(_lib "")
  set(_tests "")
  set(_fuzz "")
  foreach(f IN LISTS _all)
    get_filename_component(n ${f} NAME_WE)
    if(n MATCHES "Tests$" OR n MATCHES "TestSupport$")
      list(APPEND _tests ${f})
    elseif(n MATCHES "Fuzz$")
      list(APPEND _fuzz ${f})
    elseif(n MATCHES "Main$")
      # a program's entry, built by the folder's own add_executable
    else()
      list(APPEND _lib ${f})
    endif()
  endforeach()

  if(_lib)
    if(ARG_SHARED)
      add_library(${target} SHARED ${_lib})
    else()
      add_library(${target} STATIC ${_lib})
    endif()
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE vantor_build ${ARG_PRIVATE_DEPS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  set(_tested ${target} ${ARG_PRIVATE_DEPS})
  if(ARG_IMAGE)
    set(_tested ${ARG_IMAGE})
  endif()

  if(_tests)
    add_executable(${target}_tests ${_tests})
    target_link_libraries(${target}_tests PRIVATE vantor_build ${_tested} ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    vantor_test_program(${target}_tests)
    # Every test runs in exactly one entry: the groups' suites are whole names, none in two
    # groups, and the remainder entry leaves out just those.
    set(_entries ${target})
    set(_filters "")
    set(_listed "")
    foreach(g IN LISTS ARG_TEST_GROUPS)
      if(NOT g MATCHES "^([A-Za-z0-9]+)=([A-Za-z0-9_/:]+)$")
        message(FATAL_ERROR "${target}: TEST_GROUPS entry '${g}' is not <group>=<suite>[:<suite>...]")
      endif()
      set(_group ${CMAKE_MATCH_1})
      string(REPLACE ":" ";" _suites "${CMAKE_MATCH_2}")
      set(_patterns "")
      foreach(suite IN LISTS _suites)
        if(suite IN_LIST _listed)
          message(FATAL_ERROR "${target}: suite ${suite} is in two TEST_GROUPS")
        endif()
        list(APPEND _listed ${suite})
        list(APPEND _patterns "${suite}.*")
      endforeach()
      list(JOIN _patterns ":" _filter)
      list(APPEND _entries ${target}_${_group})
      list(APPEND _filters "--gtest_filter=${_filter}")
    endforeach()
    if(_listed)
      list(TRANSFORM _listed APPEND ".*")
      list(JOIN _listed ":" _rest)
      list(PREPEND _filters "--gtest_filter=-${_rest}")
    endif()
    foreach(entry filter IN ZIP_LISTS _entries _filters)
      add_test(NAME ${entry} COMMAND ${target}_tests --gtest_brief=1 ${VANTOR_GTEST_ORDER} ${filter})
      # A test that leaves the machine's folders keeps its data in the build tree, never in the
      # user's own data folder. The time limit only catches a hang: the longest entries take a few
      # minutes on one slow core under the sanitizers.
      set_tests_properties(${entry} PROPERTIES TIMEOUT 1200 ENVIRONMENT "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-data")
    endforeach()
  endif()

  foreach(f IN LISTS _fuzz)
    get_filename_component(n ${f} NAME_WE)
    string(TOLOWER ${n} lower)
    set(VANTOR_FUZZ_PROGRAM_RUNS ${ARG_FUZZ_RUNS})
    list(FIND ARG_FUZZ_RUNS_OF ${n} _at)
    if(_at GREATER -1)
      math(EXPR _at "${_at} + 1")
      list(GET ARG_FUZZ_RUNS_OF ${_at} VANTOR_FUZZ_PROGRAM_RUNS)
    endif()
    vantor_fuzz_program(${target}_fuzz_${lower} ${f} vantor_build ${_tested} ${ARG_TEST_DEPS})
  endforeach()
endfunction()

# Adds every folder below <dir> that has a CMakeLists.txt; folders without one are walked through.
function(vantor_add_tree dir)
  file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT _children)
  foreach(c IN LISTS _children)
    if(IS_DIRECTORY ${c})
      file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${c})
      if(EXISTS ${c}/CMakeLists.txt)
        add_subdirectory(${rel})
      else()
        vantor_add_tree(${rel})
      endif()
    endif()
  endforeach()
endfunction()
