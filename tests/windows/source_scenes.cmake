# The source scene (source_frames.h): a push source of our own built for both platforms; on
# Linux, a program that plays the scene through our graph and writes its reference picture into
# the device scenes' reference folder (scripts/wine-tests.sh makes it); on Windows, the graph
# tests in the system's graph manager compare their picture with it. Included from tests/ on
# Linux and from tests/windows on Windows.
add_library(orvalen_frame_source STATIC ${CMAKE_CURRENT_LIST_DIR}/source_frames.cpp)
target_link_libraries(orvalen_frame_source PUBLIC orvalen_platform_media)
target_include_directories(orvalen_frame_source PUBLIC ${PROJECT_SOURCE_DIR})
if(NOT WIN32)
  add_executable(source_scene_reference ${CMAKE_CURRENT_LIST_DIR}/source_scene_reference.cpp)
  target_link_libraries(source_scene_reference PRIVATE orvalen_frame_source orvalen_device_scenes orvalen_mixer)
  add_test(NAME source_scene_reference COMMAND source_scene_reference ${CMAKE_BINARY_DIR}/device_scenes)
  set_tests_properties(source_scene_reference PROPERTIES TIMEOUT 60)
endif()
