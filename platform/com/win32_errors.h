// The platform's Win32 error codes (the published values), shared by the registry calls (their
// result) and the OS services (GetLastError). HResultFromWin32 (hresult.h) wraps one as an HRESULT,
// and HResultName names the wrapped code ("HRESULT_FROM_WIN32(ERROR_BADDB) (0x800703F1)").
#pragma once

#include "platform/com/types.h"

// X(name, value, meaning)
#define ORVALEN_WIN32_ERROR_TABLE(X)                                                  \
    X(ERROR_SUCCESS, 0, "success")                                                    \
    X(ERROR_INVALID_FUNCTION, 1, "the function is not supported")                     \
    X(ERROR_FILE_NOT_FOUND, 2, "the file, key or value was not found")                \
    X(ERROR_PATH_NOT_FOUND, 3, "the path was not found")                              \
    X(ERROR_ACCESS_DENIED, 5, "access denied")                                        \
    X(ERROR_INVALID_HANDLE, 6, "the handle is not open")                              \
    X(ERROR_NOT_ENOUGH_MEMORY, 8, "not enough memory")                                \
    X(ERROR_BAD_FORMAT, 11, "the data is not in the expected format")                 \
    X(ERROR_WRITE_FAULT, 29, "the file could not be written")                         \
    X(ERROR_READ_FAULT, 30, "the file could not be read")                             \
    X(ERROR_INVALID_PARAMETER, 87, "an argument is invalid")                          \
    X(ERROR_DISK_FULL, 112, "there is no space left on the disk")                     \
    X(ERROR_INSUFFICIENT_BUFFER, 122, "the buffer is too small")                      \
    X(ERROR_MOD_NOT_FOUND, 126, "the module was not found")                           \
    X(ERROR_PROC_NOT_FOUND, 127, "the module lacks that entry point")                 \
    X(ERROR_BAD_FILE_TYPE, 222, "the file is not of a type that can be used")         \
    X(ERROR_MORE_DATA, 234, "more data is available than the buffer holds")           \
    X(ERROR_NO_MORE_ITEMS, 259, "there are no more items")                            \
    X(ERROR_BADDB, 1009, "the registry file is malformed")                            \
    X(ERROR_KEY_DELETED, 1018, "the registry key was deleted")                        \
    X(ERROR_INVALID_WINDOW_HANDLE, 1400, "the window handle is not valid")            \
    X(ERROR_TLW_WITH_WSCHILD, 1406, "a child window needs a parent")                  \
    X(ERROR_CANNOT_FIND_WND_CLASS, 1407, "the window class is not known")             \
    X(ERROR_RESOURCE_DATA_NOT_FOUND, 1812, "the module has no resources")             \
    X(ERROR_RESOURCE_TYPE_NOT_FOUND, 1813, "the module has no resource of that type") \
    X(ERROR_RESOURCE_NAME_NOT_FOUND, 1814, "the module has no resource of that number")

#ifndef _WIN32  // the system's are macros of winerror.h
#define ORVALEN_DECLARE_WIN32_ERROR(name, value, meaning) inline constexpr DWORD name = value;
ORVALEN_WIN32_ERROR_TABLE(ORVALEN_DECLARE_WIN32_ERROR)
#undef ORVALEN_DECLARE_WIN32_ERROR
#endif
