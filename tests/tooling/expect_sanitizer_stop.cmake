# Runs the sanitizer probe in one mode and asserts that the sanitizer reported the fault and made
# the process fail. HOW=halt also asserts that the probe did not run on past the fault.
#
#   cmake -DPROBE=<exe> -DMODE=<mode> -DREPORT=<text> -DHOW=halt|exit -P expect_sanitizer_stop.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${PROBE}" ${MODE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(report "${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "probe '${MODE}' exited with 0: the sanitizer did not fail the process\n${report}")
endif()
string(FIND "${report}" "${REPORT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "probe '${MODE}' failed (${rc}) without the report '${REPORT}'\n${report}")
endif()
if(HOW STREQUAL "halt" AND report MATCHES "probe ran past the fault")
  message(FATAL_ERROR "probe '${MODE}' ran on after the fault was reported\n${report}")
endif()
message(STATUS "probe '${MODE}' stopped as expected (${rc})")
