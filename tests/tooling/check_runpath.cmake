# Fails when a program or library of the build tree, or of an install of it, searches the current
# folder or a folder relative to it for libraries: a RUNPATH or RPATH entry that is empty (which
# the loader takes as the current folder) or relative. Entries must be absolute or start with
# $ORIGIN (the binary's own folder).
#
#   cmake -DBUILD=<build tree> -DWORK=<scratch folder> -DREADELF=<readelf> -P check_runpath.cmake
cmake_minimum_required(VERSION 3.25)

set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}" RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}${err}")
endif()

# The build tree's own binaries: not the scratch folders of tests (this one's install is checked
# below; others come and go while they run).
file(GLOB_RECURSE candidates LIST_DIRECTORIES false "${BUILD}/*")
list(FILTER candidates EXCLUDE REGEX "/CMakeFiles/|/Testing/|_test/|\\.(o|a|cpp|h|txt|cmake|ninja|log|json|avi|mkv|mp4|mov|y4m|wav|png|reg)$")
file(GLOB_RECURSE installed LIST_DIRECTORIES false "${prefix}/*")
list(APPEND candidates ${installed})

set(problems "")
set(checked "")
foreach(file IN LISTS candidates)
  # Other tests make and remove their own files in the tree while this runs: one that is gone
  # by now is not a binary of the build.
  if(IS_SYMLINK "${file}" OR NOT EXISTS "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND ${READELF} -d "${file}" OUTPUT_VARIABLE dynamic ERROR_QUIET)
  list(APPEND checked "${file}")
  string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)[^\n]*\\[[^]\n]*\\]" entries "${dynamic}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[([^]]*)\\]" "\\1" path "${entry}")
    # Split by hand: list(REPLACE) would drop the empty entries this looks for.
    string(REPLACE ":" ";" parts "${path}|")
    string(REPLACE ";" "|;" parts "${parts}")
    foreach(part IN LISTS parts)
      string(REGEX REPLACE "\\|$" "" part "${part}")
      if(part STREQUAL "" OR NOT part MATCHES "^(/|\\$ORIGIN|\\$\\{ORIGIN\\})")
        list(APPEND problems "${file}: [${path}] has the entry '${part}'")
      endif()
    endforeach()
  endforeach()
endforeach()

foreach(needed tools/orvalen-mix tools/orvalen-regsvr tools/orvalen-props module/Orvalen.so)
  if(NOT "${BUILD}/${needed}" IN_LIST checked)
    message(FATAL_ERROR "${BUILD}/${needed} was not checked: is the tree built?")
  endif()
endforeach()
foreach(needed bin/orvalen-mix bin/orvalen-regsvr bin/orvalen-props lib/orvalen/Orvalen.so)
  if(NOT "${prefix}/${needed}" IN_LIST checked)
    message(FATAL_ERROR "${prefix}/${needed} was not installed or not checked")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
if(problems)
  string(REPLACE ";" "\n" problems "${problems}")
  message(FATAL_ERROR "library search paths that include the current folder or a relative one:\n${problems}")
endif()
list(LENGTH checked n)
message(STATUS "${n} binaries search no current or relative folder")
