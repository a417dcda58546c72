# Fuzz programs. Each FooFuzz.cpp defines LLVMFuzzerTestOneInput and is built one of two ways:
#  - VANTOR_FUZZ=ON (the fuzz preset, clang): a coverage-guided libFuzzer program; every other
#    object of the tree carries the coverage counters too (fuzzer-no-link), so the fuzzer sees
#    the paths it takes through the libraries under test;
#  - otherwise: linked with Platform/FuzzDriver, which replays inputs and mutates them blindly.
# Either way ctest replays FooFuzzCorpus/ and FooFuzzRegressions/ once per file, then runs a
# fixed number of mutations from a fixed seed, so that a run is the same on every machine.
# scripts/fuzz reads fuzz-targets.txt in the build folder to find the programs and their folders.

option(VANTOR_FUZZ "Build the fuzz programs as libFuzzer targets (clang only)" OFF)
# Seeded mutations a fuzz program runs in ctest after its replay (-DVANTOR_FUZZ_REPLAY_RUNS=n to change).
if(NOT DEFINED VANTOR_FUZZ_REPLAY_RUNS)
  set(VANTOR_FUZZ_REPLAY_RUNS 1000)
endif()

if(VANTOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VANTOR_FUZZ needs clang with libFuzzer (the fuzz preset; scripts/deps fuzz)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

set(VANTOR_FUZZ_MANIFEST ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
file(WRITE ${VANTOR_FUZZ_MANIFEST} "# program corpus-folder regressions-folder\n")
add_custom_target(fuzzers)

# vantor_fuzz_program(<exe> <source> libs...)
function(vantor_fuzz_program exe source)
  get_filename_component(n ${source} NAME_WE)
  get_filename_component(dir ${source} DIRECTORY)
  set(corpus ${dir}/${n}Corpus)
  set(regressions ${dir}/${n}Regressions)

  add_executable(${exe} ${source})
  target_link_libraries(${exe} PRIVATE ${ARGN})
  if(VANTOR_FUZZ)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${exe} PRIVATE FuzzDriver)
  endif()
  add_dependencies(fuzzers ${exe})
  file(APPEND ${VANTOR_FUZZ_MANIFEST} "${CMAKE_CURRENT_BINARY_DIR}/${exe} ${corpus} ${regressions}\n")

  # The first folder is where libFuzzer keeps what it finds: one in the build tree, so that a
  # test run never writes into the repository.
  set(found ${CMAKE_CURRENT_BINARY_DIR}/${exe}_found)
  set(_runs ${VANTOR_FUZZ_REPLAY_RUNS})
  if(VANTOR_FUZZ_PROGRAM_RUNS)
    set(_runs ${VANTOR_FUZZ_PROGRAM_RUNS})
  endif()
  add_test(NAME ${exe}
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${exe}> -DRUNS=${_runs}
                   -DFOUND=${found} -DCORPUS=${corpus} -DREGRESSIONS=${regressions}
                   -P ${PROJECT_SOURCE_DIR}/cmake/FuzzReplay.cmake)
  # A replay of a corpus whose inputs each boot a machine takes minutes on two cores.
  set_tests_properties(${exe} PROPERTIES TIMEOUT 900 LABELS fuzz)
endfunction()
