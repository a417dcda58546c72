# One ctest run of a fuzz program:
#   cmake -DPROGRAM=<exe> -DRUNS=<n> -DFOUND=<dir> -DCORPUS=<dir> -DREGRESSIONS=<dir> -P FuzzReplay.cmake
# Replays every file of the corpus and regression folders once, then runs RUNS mutations from a
# fixed seed. The folders are looked up now rather than at configure time, so that a regression
# folder added since is replayed without configuring again.
cmake_minimum_required(VERSION 3.25)
foreach(v PROGRAM RUNS FOUND CORPUS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} not set")
  endif()
endforeach()

# Inputs found by an earlier run are not carried into this one: each run starts from the same state.
file(REMOVE_RECURSE ${FOUND})
file(MAKE_DIRECTORY ${FOUND})
set(folders ${FOUND})
foreach(d ${CORPUS} ${REGRESSIONS})
  if(IS_DIRECTORY ${d})
    list(APPEND folders ${d})
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} -seed=1 -runs=${RUNS} -artifact_prefix=${FOUND}/ ${folders}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${result}); the failing input is named above")
endif()
