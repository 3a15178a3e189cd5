# The program must not load the updater's libraries when it starts: they are opened on first use,
# after the first navigation. Its own functions stay its own: exported, the stand-ins would take the
# calls of every other library in the process, and the table of names is loaded and looked through
# at every start. Run as: cmake -DPROGRAM=<file> -P startup_libraries_test.cmake
if(NOT PROGRAM)
  message(FATAL_ERROR "PROGRAM not set")
endif()
execute_process(COMMAND objdump -p "${PROGRAM}" OUTPUT_VARIABLE dynamic_section RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${dynamic_section}")
foreach(deferred libcurl libarchive libsodium)
  if(needed MATCHES "NEEDED +${deferred}\\.")
    message(FATAL_ERROR "${PROGRAM} loads ${deferred} at start: ${needed}")
  endif()
endforeach()
if(NOT needed MATCHES "libwebkit2gtk")
  message(FATAL_ERROR "no dependencies read from ${PROGRAM}: ${needed}")
endif()
execute_process(COMMAND nm -D --defined-only "${PROGRAM}" OUTPUT_VARIABLE exported RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm could not read ${PROGRAM}")
endif()
# Code the program exports: its own functions (C++ names outside the standard library's namespaces,
# and the C functions of its GObject types). What else the table holds is what the C and C++ runtimes
# take from the program (environ, stderr, vtables, typeinfo).
string(REGEX MATCHALL "[0-9a-f]+ [TW] (_ZN?K?[0-9]|quelto_)[^\n]*" own_code "${exported}")
list(FILTER own_code EXCLUDE REGEX "__gnu_cxx")
if(own_code)
  list(LENGTH own_code count)
  list(SUBLIST own_code 0 5 sample)
  message(FATAL_ERROR "${PROGRAM} exports ${count} functions of its own, e.g. ${sample}")
endif()
string(REGEX MATCHALL " (curl|archive|sodium|crypto)_[A-Za-z0-9_]+" stand_ins "${exported}")
if(stand_ins)
  message(FATAL_ERROR "${PROGRAM} exports stand-ins of the updater's libraries:${stand_ins}")
endif()
