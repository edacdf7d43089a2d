# gst-inspect-1.0 orvalenmix, with GStreamer pointed at the build's plugin: it must list the
# element cleanly (exit 0, no warning or critical on either stream) with every property, each
# with a description of its own.
#   cmake -DINSPECT=<gst-inspect-1.0> -DPLUGIN_DIR=<folder> -DREGISTRY=<file> -P check_inspect.cmake
set(ENV{GST_PLUGIN_PATH} "${PLUGIN_DIR}")
set(ENV{GST_REGISTRY} "${REGISTRY}")
execute_process(COMMAND "${INSPECT}" orvalenmix RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gst-inspect-1.0 orvalenmix exited with ${rc}:\n${out}${err}")
endif()
if("${out}${err}" MATCHES "(CRITICAL|WARNING|GLib-GObject)")
  message(FATAL_ERROR "gst-inspect-1.0 orvalenmix reported a problem:\n${out}${err}")
endif()
set(properties
  # the pads'
  xpos ypos width height alpha zorder sizing-policy rotation-x rotation-y rotation-z translation-x
  translation-y translation-z scale-x scale-y matrix depth-test visible crop-x crop-y crop-width crop-height
  blend-mode sampling-filter chroma-key chroma-key-color chroma-key-tolerance chroma-key-softness
  chroma-key-spill luma-key luma-key-low luma-key-high luma-key-softness
  # the element's
  background threads logo latency start-time-selection force-live ignore-inactive-pads)
foreach(name IN LISTS properties)
  # A property line: its name, a colon and a description that is not just the name again.
  if(NOT out MATCHES "\n  *${name} *: ([^\n]+)")
    message(FATAL_ERROR "gst-inspect-1.0 orvalenmix lists no property ${name}:\n${out}")
  endif()
  string(STRIP "${CMAKE_MATCH_1}" blurb)
  if(blurb STREQUAL "" OR blurb STREQUAL "${name}")
    message(FATAL_ERROR "property ${name} has no description of its own: '${blurb}'")
  endif()
endforeach()
message(STATUS "gst-inspect-1.0 orvalenmix: clean, ${CMAKE_MATCH_COUNT} properties checked")
