// Task memory and BSTR, the two allocators whose blocks cross interfaces: the callee allocates,
// the caller frees.
#pragma once

#include <cstddef>

#include "platform/com/types.h"

#ifdef _WIN32
// The system's task memory and BSTRs (ole32, oleaut32).
// The system's headers need windows.h first.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
// clang-format on
#else
// CoTaskMemAlloc returns null on failure (and for a test that asked allocations to fail, see
// SetTaskMemFailureForTesting). CoTaskMemFree accepts null.
void* CoTaskMemAlloc(std::size_t cb);
void CoTaskMemFree(void* pv);

// Makes the next `count` calls of CoTaskMemAlloc fail (0 turns failures off). BSTRs are allocated
// from task memory, so SysAllocString and SysAllocStringLen fail with them.
void SetTaskMemFailureForTesting(int count);

// BSTR: a wide string preceded by its length in bytes (a 32-bit count just before the first
// character) and followed by a null character; it may hold embedded nulls.
using BSTR = OLECHAR*;

// Both return null for a null argument or when memory runs out.
BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch);  // pch may be null: cch uninitialised chars
void SysFreeString(BSTR bstr);                         // accepts null
UINT SysStringLen(BSTR bstr);                          // characters, 0 for null
UINT SysStringByteLen(BSTR bstr);                      // bytes, 0 for null
#endif
