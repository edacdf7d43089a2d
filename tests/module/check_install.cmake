# Installs the build tree into a fresh prefix and uses the installed tools as a newcomer would:
# the installed orvalen-mix finds the installed module, orvalen-regsvr registers it into a
# private registry, and orvalen-mix then creates the mixer through the registration.
#
#   cmake -DBUILD=<build tree> -DWORK=<scratch folder> -P check_install.cmake
cmake_minimum_required(VERSION 3.25)

set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(ENV{ORVALEN_REGISTRY} "${WORK}/registry.reg")

function(run)
  cmake_parse_arguments(ARG "" "EXPECT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${ARG_COMMAND} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(output "${out}${err}" PARENT_SCOPE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARG_COMMAND} exited with ${rc}:\n${out}${err}")
  endif()
  if(ARG_EXPECT AND NOT "${out}${err}" MATCHES "${ARG_EXPECT}")
    message(FATAL_ERROR "${ARG_COMMAND} did not say '${ARG_EXPECT}':\n${out}${err}")
  endif()
endfunction()

run(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")
foreach(file bin/orvalen-mix bin/orvalen-regsvr lib/orvalen/Orvalen.so lib/orvalen/liborvalen_platform_counter.so)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "cmake --install did not install ${file}")
  endif()
endforeach()

set(mix "${prefix}/bin/orvalen-mix" -v -y -i test:bars:size=64x48 --frames 3 -o "${WORK}/out.avi")
run(COMMAND ${mix} EXPECT "created from the module ${prefix}/lib/orvalen/Orvalen.so")
run(COMMAND "${prefix}/bin/orvalen-regsvr" "${prefix}/lib/orvalen/Orvalen.so"
    EXPECT "registered ${prefix}/lib/orvalen/Orvalen.so in ${WORK}/registry.reg")
run(COMMAND ${mix} EXPECT "created through its registration in ${WORK}/registry.reg")
run(COMMAND "${prefix}/bin/orvalen-regsvr" --version "${prefix}/lib/orvalen/Orvalen.so" EXPECT "file version 1.3.0.0")
# A registered module that the loader refuses (here a path through /proc/self/cwd, which would
# load whatever lies in the folder the tool starts in) is not quietly replaced: the reason is
# said when the run starts, -v says where the mixer came from instead, and so does the summary.
file(READ "${WORK}/registry.reg" registered)
string(REPLACE "${prefix}/lib/orvalen/Orvalen.so" "/proc/self/cwd/Orvalen.so" redirected "${registered}")
file(WRITE "${WORK}/registry.reg" "${redirected}")
run(COMMAND ${mix} EXPECT "registered Orvalen class could not be created \\(the module path /proc/self/cwd/Orvalen.so leads through /proc")
run(COMMAND ${mix} EXPECT "created from the module ${prefix}/lib/orvalen/Orvalen.so instead of its registered class")
run(COMMAND ${mix} EXPECT "came from the module beside the tool, not from its registration")
file(WRITE "${WORK}/registry.reg" "${registered}")
run(COMMAND "${prefix}/bin/orvalen-regsvr" -u "${prefix}/lib/orvalen/Orvalen.so" EXPECT "unregistered")

# A registry that cannot be parsed is named with its fault, and the module beside the tool serves.
file(WRITE "${WORK}/registry.reg" "Windows Registry Editor Version 5.00\nrubbish\n")
run(COMMAND ${mix} EXPECT "the registry ${WORK}/registry.reg cannot be read \\(line 2")
file(REMOVE "${WORK}/registry.reg")

# Without a module beside it and nothing registered, the tool says so and fails.
file(REMOVE "${prefix}/lib/orvalen/Orvalen.so")
execute_process(COMMAND ${mix} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "not registered in ${WORK}/registry.reg and there is no .*REGDB_E_CLASSNOTREG")
  message(FATAL_ERROR "without a module: exit ${rc}\n${out}${err}")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "the installed tools work")
