# orvalen-props as a person runs it: on Qt's offscreen platform it opens the frame on the demo mix
# (mixer and page from the module beside it, with an empty registry) and saves its picture; with no
# display at all it says so and exits with 1; --help answers on standard output.
#
#   cmake -DPROPS=<orvalen-props> -DWORK=<scratch folder> -P check_props.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ORVALEN_REGISTRY=${WORK}/registry.reg
          ${PROPS} -v --screenshot ${WORK}/frame.png
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "orvalen-props --screenshot failed (${rc}): ${err}")
endif()
if(NOT err MATCHES "created from the module")
  message(FATAL_ERROR "orvalen-props -v did not say where its classes came from: ${err}")
endif()
file(SIZE "${WORK}/frame.png" size)
file(READ "${WORK}/frame.png" magic LIMIT 4 HEX)
if(size LESS 10000 OR NOT magic STREQUAL "89504e47")
  message(FATAL_ERROR "orvalen-props wrote no picture of the frame (${size} bytes)")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM ${PROPS}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "no display")
  message(FATAL_ERROR "orvalen-props without a display: exit ${rc}, said: ${err}")
endif()

execute_process(COMMAND ${PROPS} --help RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "usage: orvalen-props" OR NOT err STREQUAL "")
  message(FATAL_ERROR "orvalen-props --help: exit ${rc}, said: ${out}, and on standard error: ${err}")
endif()

execute_process(COMMAND ${PROPS} --version RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^orvalen-props [0-9]+\\.[0-9]+\\.[0-9]+\n$" OR NOT err STREQUAL "")
  message(FATAL_ERROR "orvalen-props --version: exit ${rc}, said: ${out}, and on standard error: ${err}")
endif()
