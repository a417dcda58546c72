# Fails when the driver image or the kernel-streaming library it is linked from carries the fault
# planted for the fuzzers (VANTOR_PLANTED_FAULT): its text is in every binary built with it.
#   cmake -DIMAGE=<libVantordrv.so> -DLIBRARY=<libVantordrv_Ks.a> -P NoPlantedFault.cmake
cmake_minimum_required(VERSION 3.25)
foreach(v IMAGE LIBRARY)
  if(NOT DEFINED ${v} OR NOT EXISTS "${${v}}")
    message(FATAL_ERROR "${v} not set or missing: '${${v}}'")
  endif()
  file(SIZE "${${v}}" size)
  if(size EQUAL 0)
    message(FATAL_ERROR "${${v}} is empty")
  endif()
  file(STRINGS "${${v}}" found REGEX "planted fault: ")
  if(found)
    message(FATAL_ERROR "${${v}} carries the planted fault (VANTOR_PLANTED_FAULT): not a build to ship")
  endif()
endforeach()
message(STATUS "no planted fault in ${IMAGE} or ${LIBRARY}")
