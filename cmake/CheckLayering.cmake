# Checks the include direction of the tree: tools -> preview -> io -> the mixer -> platform.
#
#   cmake -DROOT=<source tree> -P cmake/CheckLayering.cmake
#
# Fails (non-zero exit) and names every offending include when
#  - a file under platform/ includes a header of the mixer (formats/, layers/, compositor/,
#    filter/, ui/), of module/, io/, preview/ or tools/;
#  - a file of the mixer includes a header of module/, io/, preview/ or tools/;
#  - a file of the GStreamer plugin (gst/) includes a header of module/, io/, preview/ or tools/,
#    or a file of the platform or the mixer one of gst/;
#  - a file under io/, preview/ or tools/ includes a header of module/ (hosts reach the module
#    only by loading it), a file under io/ one of preview/ or tools/, or a file under preview/
#    one of tools/.
# Includes are written from the repository root, so the first path component names the folder.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "CheckLayering: pass -DROOT=<source tree>")
endif()

set(mixer_folders formats layers compositor filter ui)
set(forbidden_platform ${mixer_folders} module io preview tools gst)
set(forbidden_io module preview tools)

set(violations "")
set(checked 0)

# check_folder(<folder> <forbidden folders...>)
function(check_folder folder)
  set(forbidden ${ARGN})
  if(NOT IS_DIRECTORY "${ROOT}/${folder}")
    return()
  endif()
  file(GLOB_RECURSE sources RELATIVE "${ROOT}"
       "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp" "${ROOT}/${folder}/*.hh"
       "${ROOT}/${folder}/*.inl" "${ROOT}/${folder}/*.c" "${ROOT}/${folder}/*.cc"
       "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.cxx")
  foreach(source IN LISTS sources)
    math(EXPR checked "${checked} + 1")
    # Only real directives: a line whose first non-blank character is '#'.
    file(STRINGS "${ROOT}/${source}" directives REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(directive IN LISTS directives)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" header "${directive}")
      # A relative path ("../../layers/x.h") is judged by where it lands in the tree.
      if(header MATCHES "^\\.\\.?/")
        get_filename_component(dir "${ROOT}/${source}" DIRECTORY)
        cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE resolved)
        file(RELATIVE_PATH header "${ROOT}" "${resolved}")
      endif()
      string(REGEX MATCH "^[^/]+" top "${header}")
      if(NOT header MATCHES "/")
        continue()
      endif()
      if(top IN_LIST forbidden)
        list(APPEND violations "${source} includes ${header}: ${folder}/ may not depend on ${top}/")
      endif()
    endforeach()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
  set(checked "${checked}" PARENT_SCOPE)
endfunction()

check_folder(platform ${forbidden_platform})
foreach(folder IN LISTS mixer_folders)
  check_folder(${folder} module io preview tools gst)
endforeach()
check_folder(io ${forbidden_io})
check_folder(preview module tools)
check_folder(tools module)
check_folder(gst module io preview tools)

list(LENGTH violations count)
if(count GREATER 0)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Layering violated (${count}):\n  ${text}")
endif()
message(STATUS "Layering holds: ${checked} files checked")
