# The device scenes (device_scenes.h): on Linux, a program that draws them through our software
# device into reference pictures; on Windows, a test that draws them through the system's
# Direct3D 9 and compares with the reference pictures of a Linux build, whose folder
# ORVALEN_DEVICE_REFERENCE_DIR names (scripts/wine-tests.sh makes it). Included from tests/ on
# Linux and from tests/windows on Windows.
add_library(orvalen_device_scenes STATIC ${CMAKE_CURRENT_LIST_DIR}/device_scenes.cpp)
target_link_libraries(orvalen_device_scenes PUBLIC orvalen_mixer)
if(NOT WIN32)
  add_executable(device_scene_reference ${CMAKE_CURRENT_LIST_DIR}/device_scene_reference.cpp)
  target_link_libraries(device_scene_reference PRIVATE orvalen_device_scenes)
  add_test(NAME device_scene_reference COMMAND device_scene_reference ${CMAKE_BINARY_DIR}/device_scenes)
  return()
endif()
set(ORVALEN_DEVICE_REFERENCE_DIR "" CACHE PATH "Reference pictures of the device scenes from a Linux build")
if(NOT ORVALEN_DEVICE_REFERENCE_DIR)
  message(STATUS "No ORVALEN_DEVICE_REFERENCE_DIR: the device comparison is not built")
  return()
endif()
orvalen_test(device_compare_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_compare_test.cpp
  DEPENDS orvalen_device_scenes
  TIMEOUT 60)
target_compile_definitions(device_compare_test PRIVATE ORVALEN_DEVICE_REFERENCE_DIR="${ORVALEN_DEVICE_REFERENCE_DIR}"
                                                       ORVALEN_DEVICE_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}/device_scenes")
