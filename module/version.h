// The module's version resource as text, in its own section (platform/win/version.h gives the form).
#pragma once

#include "platform/win/version.h"

extern const char g_szVersionResource[];  // NOLINT(cppcoreguidelines-avoid-c-arrays)
extern const DWORD g_cbVersionResource;   // its length without the terminating null
