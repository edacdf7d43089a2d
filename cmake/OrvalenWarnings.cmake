# Project-wide compile options: warnings, sanitizers, thread-safety analysis.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
# GCC 12 at -O3 reports impossible overlaps inside std::string's appends (-Wrestrict, GCC bug
# 105329), which would fail a Release build with warnings as errors.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
if(ORVALEN_WERROR)
  add_compile_options(-Werror)
endif()

if(ORVALEN_SANITIZE)
  # The thread sanitizer cannot be combined with the address sanitizer; anything else is passed
  # to -fsanitize= as given. -fno-sanitize-recover makes the first report stop the program, so a
  # fault cannot scroll past in a passing test.
  if(ORVALEN_SANITIZE MATCHES "thread" AND ORVALEN_SANITIZE MATCHES "address")
    message(FATAL_ERROR "ORVALEN_SANITIZE: 'thread' cannot be combined with 'address'")
  endif()
  add_compile_options(-fsanitize=${ORVALEN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ORVALEN_SANITIZE})
endif()

# Coverage feedback for libFuzzer in every library; the fuzz programs link libFuzzer itself.
if(ORVALEN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORVALEN_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(ORVALEN_THREAD_SAFETY AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wthread-safety)
endif()

if(ORVALEN_CLANG_TIDY)
  find_program(ORVALEN_CLANG_TIDY_EXE NAMES clang-tidy clang-tidy-14 REQUIRED)
  set(CMAKE_CXX_CLANG_TIDY ${ORVALEN_CLANG_TIDY_EXE})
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
