# Runs the layering check on small trees made here and asserts that it accepts the clean one and
# rejects each violation, naming the offending file.
#
#   cmake -DCHECKER=<CheckLayering.cmake> -DWORK=<scratch dir> -P layering_selftest.cmake
cmake_minimum_required(VERSION 3.25)

set(failures "")

# make_tree(<name> <file> <content> [<file> <content> ...]): a fresh tree under WORK/name.
function(make_tree name)
  set(dir "${WORK}/${name}")
  file(REMOVE_RECURSE "${dir}")
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} path)
    list(GET args ${j} content)
    file(WRITE "${dir}/${path}" "${content}\n")
  endforeach()
endfunction()

# expect(<name> PASS|FAIL [<text the report must contain>])
function(expect name outcome)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${WORK}/${name} -P "${CHECKER}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(report "${out}${err}")
  if(outcome STREQUAL "PASS" AND NOT rc EQUAL 0)
    list(APPEND failures "${name}: expected a pass, got ${rc}: ${report}")
  elseif(outcome STREQUAL "FAIL")
    if(rc EQUAL 0)
      list(APPEND failures "${name}: expected a failure, the check passed")
    elseif(ARGC GREATER 2 AND NOT report MATCHES "${ARGV2}")
      list(APPEND failures "${name}: the report does not name '${ARGV2}': ${report}")
    endif()
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

make_tree(clean
  platform/com/a.h "#include \"platform/com/b.h\"\n#include <vector>\n// #include \"layers/commented_out.h\""
  platform/com/b.h "#pragma once"
  platform/com/c.cpp "#include \"../formats/local.h\"\n#include \"./b.h\""
  layers/l.h "#include \"platform/com/a.h\""
  filter/f.cpp "#include \"layers/l.h\"\n#include \"compositor/c.h\""
  io/s.cpp "#include \"filter/f.h\"\n#include \"platform/media/m.h\""
  tools/mix.cpp "#include \"io/s.h\"\n#include \"filter/f.h\"")
expect(clean PASS)

make_tree(platform_quoted platform/com/a.h "#include \"platform/com/b.h\"\n#include \"layers/layer_state.h\"")
expect(platform_quoted FAIL "platform/com/a.h includes layers/layer_state.h")

make_tree(platform_angled platform/d3d9/dev.cpp "  #  include <filter/filter.h>")
expect(platform_angled FAIL "platform/d3d9/dev.cpp includes filter/filter.h")

foreach(folder formats compositor io tools)
  make_tree(platform_${folder} platform/media/x.cpp "#include \"${folder}/y.h\"")
  expect(platform_${folder} FAIL "platform/media/x.cpp includes ${folder}/y.h")
endforeach()

make_tree(platform_relative platform/win/w.cpp "#include \"../../compositor/compose.h\"")
expect(platform_relative FAIL "platform/win/w.cpp includes compositor/compose.h")

make_tree(io_tools io/avi.cpp "#include \"tools/options.h\"")
expect(io_tools FAIL "io/avi.cpp includes tools/options.h")

make_tree(mixer_io layers/l.cpp "#include \"io/source.h\"")
expect(mixer_io FAIL "layers/l.cpp includes io/source.h")

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Layering check self-test failed:\n  ${text}")
endif()
message(STATUS "Layering check self-test passed")
