// HRESULT: the result of every call that crosses an interface.
//
// One table (ORVALEN_HRESULT_TABLE) lists every code the project uses with its published value
// and a one-line meaning; the constants and HResultName() are generated from it, so a code that
// is added once is named everywhere.
#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32
// HRESULT, SUCCEEDED, FAILED and the codes of the table below are the system's.
// The system's headers need windows.h first.
// clang-format off
#include <windows.h>
#include <d3d9.h>
#include <vfwmsgs.h>
// clang-format on
#else
using HRESULT = std::int32_t;

inline constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}
inline constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}
#endif

// X(name, value, meaning)
#define ORVALEN_HRESULT_TABLE(X)                                                                   \
    X(S_OK, 0x00000000, "success")                                                                 \
    X(S_FALSE, 0x00000001, "success, with a negative or empty answer")                             \
    X(E_NOTIMPL, 0x80004001, "not implemented")                                                    \
    X(E_PENDING, 0x8000000A, "the data is not yet available")                                      \
    X(E_NOINTERFACE, 0x80004002, "the object does not offer that interface")                       \
    X(E_POINTER, 0x80004003, "a required pointer is null or an object is missing")                 \
    X(E_ABORT, 0x80004004, "the operation was aborted")                                            \
    X(E_FAIL, 0x80004005, "unspecified failure")                                                   \
    X(E_UNEXPECTED, 0x8000FFFF, "a call came at an unexpected time or with unexpected data")       \
    X(E_ACCESSDENIED, 0x80070005, "access denied")                                                 \
    X(E_HANDLE, 0x80070006, "invalid handle")                                                      \
    X(E_OUTOFMEMORY, 0x8007000E, "out of memory")                                                  \
    X(E_INVALIDARG, 0x80070057, "an argument is invalid")                                          \
    X(REGDB_E_CLASSNOTREG, 0x80040154, "the class is not registered")                              \
    X(CLASS_E_NOAGGREGATION, 0x80040110, "the class cannot be aggregated")                         \
    X(CLASS_E_CLASSNOTAVAILABLE, 0x80040111, "the module does not serve that class")               \
    X(STG_E_FILENOTFOUND, 0x80030002, "the file was not found")                                    \
    X(STG_E_PATHNOTFOUND, 0x80030003, "the path was not found")                                    \
    X(STG_E_ACCESSDENIED, 0x80030005, "access to the file was denied")                             \
    X(STG_E_WRITEFAULT, 0x8003001D, "the file could not be written")                               \
    X(STG_E_READFAULT, 0x8003001E, "the file could not be read")                                   \
    X(STG_E_SHAREVIOLATION, 0x80030020, "the file is in use by another process")                   \
    X(STG_E_MEDIUMFULL, 0x80030070, "there is no space left on the disk")                          \
    X(REGDB_E_READREGDB, 0x80040150, "the registry could not be read")                             \
    X(REGDB_E_WRITEREGDB, 0x80040151, "the registry could not be written")                         \
    X(REGDB_E_KEYMISSING, 0x80040152, "a registry key is missing")                                 \
    X(CO_E_NOTINITIALIZED, 0x800401F0, "CoInitialize has not been called on this thread")          \
    X(CO_E_CLASSSTRING, 0x800401F3, "the text is not a valid class identifier")                    \
    X(CO_E_OBJNOTREG, 0x800401FB, "the object is not registered")                                  \
    X(RPC_E_CHANGED_MODE, 0x80010106, "the thread was initialised with another concurrency model")  \
    X(CO_E_DLLNOTFOUND, 0x800401F8, "the module of the class could not be found")                  \
    X(CO_E_ERRORINDLL, 0x800401F9, "the module of the class is invalid")                           \
    X(VFW_S_NO_MORE_ITEMS, 0x00040103, "the end of the list was reached")                          \
    X(VFW_S_DUPLICATE_NAME, 0x0004022D, "the name was in use; a unique one was chosen")            \
    X(VFW_E_INVALIDMEDIATYPE, 0x80040200, "the media type is invalid")                             \
    X(VFW_E_INVALIDSUBTYPE, 0x80040201, "the media subtype is invalid")                            \
    X(VFW_E_ALREADY_CONNECTED, 0x80040204, "the pin is already connected")                         \
    X(VFW_E_NO_ACCEPTABLE_TYPES, 0x80040207, "no media type both pins accept")                     \
    X(VFW_E_INVALID_DIRECTION, 0x80040208, "two pins of the same direction cannot connect")        \
    X(VFW_E_NOT_CONNECTED, 0x80040209, "the pin is not connected")                                 \
    X(VFW_E_NO_ALLOCATOR, 0x8004020A, "no sample allocator is available")                          \
    X(VFW_E_RUNTIME_ERROR, 0x8004020B, "a run-time error occurred")                                \
    X(VFW_E_BUFFER_NOTSET, 0x8004020C, "no buffer space has been set")                             \
    X(VFW_E_BUFFER_OVERFLOW, 0x8004020D, "the buffer is not big enough")                           \
    X(VFW_E_BADALIGN, 0x8004020E, "an invalid alignment was given")                                \
    X(VFW_E_ALREADY_COMMITTED, 0x8004020F, "the allocator is committed; its properties are fixed") \
    X(VFW_E_BUFFERS_OUTSTANDING, 0x80040210, "samples are still in use")                           \
    X(VFW_E_NOT_COMMITTED, 0x80040211, "the allocator is not committed")                           \
    X(VFW_E_SIZENOTSET, 0x80040212, "the allocator's sizes have not been set")                     \
    X(VFW_E_NO_CLOCK, 0x80040213, "no reference clock is set")                                     \
    X(VFW_E_NOT_FOUND, 0x80040216, "the object was not found")                                     \
    X(VFW_E_CANNOT_CONNECT, 0x80040217, "no combination of intermediate filters could connect")    \
    X(VFW_E_NOT_STOPPED, 0x80040224, "the operation needs the filter stopped")                     \
    X(VFW_E_WRONG_STATE, 0x80040227, "the operation is not allowed in the current state")          \
    X(VFW_E_START_TIME_AFTER_END, 0x80040228, "the start time is after the end time")              \
    X(VFW_E_TYPE_NOT_ACCEPTED, 0x8004022A, "the media type was not accepted")                      \
    X(VFW_E_SAMPLE_REJECTED, 0x8004022B, "the sample was rejected")                                \
    X(VFW_E_INVALID_FILE_FORMAT, 0x8004022F, "the file format is invalid")                         \
    X(VFW_E_UNKNOWN_FILE_TYPE, 0x80040240, "the media type of the file is not recognised")         \
    X(VFW_E_UNSUPPORTED_STREAM, 0x80040265, "the file has no stream that can be played")           \
    X(VFW_E_TIMEOUT, 0x8004022E, "the operation timed out")                                        \
    X(VFW_E_ENUM_OUT_OF_RANGE, 0x80040230, "the enumerator position is out of range")              \
    X(VFW_E_SAMPLE_TIME_NOT_SET, 0x80040249, "the sample carries no time")                         \
    X(VFW_E_MEDIA_TIME_NOT_SET, 0x80040251, "the sample carries no media time")                    \
    X(VFW_E_NEED_OWNER, 0x80040202, "the object has no owner")                                     \
    X(VFW_E_ENUM_OUT_OF_SYNC, 0x80040203, "the enumerator is out of date; reset it")               \
    X(VFW_E_FILTER_ACTIVE, 0x80040205, "the filter is active")                                     \
    X(VFW_E_NO_TYPES, 0x80040206, "the pin offers no media types")                                 \
    X(VFW_E_NO_SINK, 0x80040214, "no event sink is set")                                           \
    X(VFW_E_NOT_PAUSED, 0x80040225, "the operation needs the filter paused")                       \
    X(VFW_E_NOT_RUNNING, 0x80040226, "the operation needs the filter running")                     \
    X(VFW_E_SAMPLE_REJECTED_EOS, 0x8004022C, "the sample was rejected after end of stream")        \
    X(VFW_E_DUPLICATE_NAME, 0x8004022D, "a filter of that name is already in the graph")           \
    X(VFW_E_NOT_IN_GRAPH, 0x8004025F, "the filter is not in a graph")                              \
    X(VFW_S_STATE_INTERMEDIATE, 0x00040237, "the state change has not completed yet")              \
    X(VFW_S_CANT_CUE, 0x00040268, "the filter is paused but delivers nothing until it runs")       \
    X(VFW_S_NO_STOP_TIME, 0x00040270, "the sample has a start time but no stop time")              \
    X(D3DERR_WRONGTEXTUREFORMAT, 0x88760818, "the texture format is not supported")                \
    X(D3DERR_DRIVERINTERNALERROR, 0x88760827, "internal driver error")                             \
    X(D3DERR_NOTFOUND, 0x88760866, "the requested item was not found")                             \
    X(D3DERR_MOREDATA, 0x88760867, "more data is available than the buffer holds")                 \
    X(D3DERR_DEVICELOST, 0x88760868, "the device has been lost")                                   \
    X(D3DERR_DEVICENOTRESET, 0x88760869, "the device is lost and can be reset")                    \
    X(D3DERR_NOTAVAILABLE, 0x8876086A, "the device does not support the queried technique")        \
    X(D3DERR_OUTOFVIDEOMEMORY, 0x8876017C, "not enough display memory")                            \
    X(D3DERR_INVALIDCALL, 0x8876086C, "the call is invalid: a bad argument or a call out of order")

#ifndef _WIN32
#define ORVALEN_DECLARE_HRESULT(name, value, meaning) \
    inline constexpr HRESULT name = static_cast<HRESULT>(static_cast<std::uint32_t>(value));
ORVALEN_HRESULT_TABLE(ORVALEN_DECLARE_HRESULT)
#undef ORVALEN_DECLARE_HRESULT
#endif

// "VFW_E_NOT_CONNECTED (0x80040209)"; an unknown code gives "0x8BADF00D".
std::string HResultName(HRESULT hr);

// The one-line meaning from the table, or "unknown result code".
const char* HResultMeaning(HRESULT hr);

// HRESULT_FROM_WIN32 for errno-style failures of the stand-ins (file and registry I/O). As the
// platform's macro does, a value that is already an HRESULT (0 or negative as a signed number)
// passes through unchanged, so wrapping twice does no harm.
inline constexpr HRESULT HResultFromWin32(std::uint32_t code)
{
    const auto asHr = static_cast<HRESULT>(code);
    return asHr <= 0 ? asHr : static_cast<HRESULT>((code & 0x0000FFFFu) | 0x80070000u);
}
