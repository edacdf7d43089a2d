# Fails unless the module's dynamic symbol table defines exactly the five entry points.
#
#   cmake -DNM=<nm> -DMODULE=<path of Orvalen.so> -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} --dynamic --defined-only --format=posix ${MODULE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(symbols "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) ")
    list(APPEND symbols "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT symbols)
set(expected DllCanUnloadNow DllGetClassObject DllMain DllRegisterServer DllUnregisterServer)
if(NOT symbols STREQUAL expected)
  list(JOIN symbols " " got)
  list(JOIN expected " " want)
  message(FATAL_ERROR "${MODULE} exports: ${got}\nexpected exactly: ${want}")
endif()
message(STATUS "${MODULE} exports exactly the five entry points")
