# Settings of the Windows build (see cmake/toolchains).
# The SDK headers are read as Unicode, without min/max macros and without strsafe.h hiding the C
# library's string functions, for Windows 7 and later.
add_compile_definitions(UNICODE _UNICODE NOMINMAX STRSAFE_NO_DEPRECATE _WIN32_WINNT=0x0601 WINVER=0x0601)
# The system interfaces' identifiers come from mingw-w64's static libraries, never from a DLL.
link_libraries(strmiids uuid ole32 oleaut32)
# The system's interfaces have no virtual destructors: their objects go through Release.
add_compile_options(-Wno-non-virtual-dtor)
# 32-bit x86: SSE2 arithmetic for floats, as on x86-64, so that both DLLs and the Linux build
# compute the same pictures (x87's wider intermediates would round differently), and the SSE2
# conversion kernels compile. Every processor that runs Windows 8 or later has SSE2.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  add_compile_options(-msse2 -mfpmath=sse)
endif()
