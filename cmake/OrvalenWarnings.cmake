# Project-wide compile options: warnings, sanitizers, thread-safety analysis.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(ORVALEN_WERROR)
  add_compile_options(-Werror)
endif()

if(ORVALEN_SANITIZE)
  add_compile_options(-fsanitize=${ORVALEN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ORVALEN_SANITIZE})
endif()

if(ORVALEN_THREAD_SAFETY AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wthread-safety)
endif()

# Every library target in the tree is declared through this helper so that the layering rule
# (tools -> io -> mixer -> platform) stays visible in one place: a target may link only the
# targets named in DEPENDS.
function(orvalen_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
endfunction()
