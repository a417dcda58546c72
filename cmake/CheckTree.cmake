# Checks the tree's include rules; run by ctest as `cmake -DROOT=<source dir> -P CheckTree.cmake`.
#  - quoted includes are written from the repository root and name a file that exists;
#  - a folder's *Internal.h is included only from its own folder;
#  - Platform/ never includes product or simulation headers;
#  - product code under Device/ (tests aside) includes no simulation header and speaks the
#    platform's names only: no threads of the host's library, no POSIX or Linux headers.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "ROOT not set")
endif()

set(_failures "")
file(GLOB_RECURSE _files RELATIVE ${ROOT}
     ${ROOT}/Device/*.h ${ROOT}/Device/*.cpp
     ${ROOT}/Platform/*.h ${ROOT}/Platform/*.cpp
     ${ROOT}/Simulation/*.h ${ROOT}/Simulation/*.cpp
     ${ROOT}/bench/*.h ${ROOT}/bench/*.cpp)

set(_host_headers
    thread mutex shared_mutex condition_variable barrier latch semaphore future stop_token
    pthread.h unistd.h dlfcn.h fcntl.h signal.h time.h sched.h)
set(_host_names "std::thread" "std::jthread" "std::this_thread" "std::mutex" "std::condition_variable")

foreach(f IN LISTS _files)
  get_filename_component(_dir ${f} DIRECTORY)
  get_filename_component(_name ${f} NAME_WE)
  string(REGEX MATCH "^[^/]+" _top ${f})
  set(_product FALSE)
  if(_top STREQUAL "Device" AND NOT _name MATCHES "(Tests|TestSupport|Fuzz)$")
    set(_product TRUE)
  endif()

  file(STRINGS ${ROOT}/${f} _includes REGEX "^[ \t]*#[ \t]*include[ \t]+[\"<]")
  foreach(line IN LISTS _includes)
    if(line MATCHES "#[ \t]*include[ \t]+\"([^\"]+)\"")
      set(inc ${CMAKE_MATCH_1})
      if(NOT EXISTS ${ROOT}/${inc})
        list(APPEND _failures "${f}: \"${inc}\" is not written from the repository root")
        continue()
      endif()
      get_filename_component(_incdir ${inc} DIRECTORY)
      if(inc MATCHES "Internal\\.h$" AND NOT _incdir STREQUAL _dir)
        list(APPEND _failures "${f}: includes another folder's internal header ${inc}")
      endif()
      if(_top STREQUAL "Platform" AND inc MATCHES "^(Device|Simulation)/")
        list(APPEND _failures "${f}: a stand-in includes ${inc}")
      endif()
      if(_product AND inc MATCHES "^Simulation/")
        list(APPEND _failures "${f}: product code includes ${inc}")
      endif()
    elseif(_product AND line MATCHES "#[ \t]*include[ \t]+<([^>]+)>")
      set(inc ${CMAKE_MATCH_1})
      if(inc IN_LIST _host_headers OR inc MATCHES "^(sys|linux|asm)/")
        list(APPEND _failures "${f}: product code includes the host's <${inc}>")
      endif()
    endif()
  endforeach()

  if(_product)
    file(READ ${ROOT}/${f} _text)
    foreach(n IN LISTS _host_names)
      string(FIND "${_text}" "${n}" _at)
      if(NOT _at EQUAL -1)
        list(APPEND _failures "${f}: product code uses ${n}")
      endif()
    endforeach()
  endif()
endforeach()

if(_failures)
  list(JOIN _failures "\n" _report)
  message(FATAL_ERROR "Tree rules broken:\n${_report}")
endif()
list(LENGTH _files _count)
message(STATUS "Tree rules hold for ${_count} files")
