// Internal side of the device's test hooks (d3d9_testing.h): what the device and the rasteriser
// ask before each call that a test can make fail. Internal to platform/d3d9.
#pragma once

#include <atomic>

#include "platform/d3d9/d3d9_testing.h"

namespace orvalen::d3d9 {

// The HRESULT a call must fail with now, or S_OK; counts the call against its fault.
HRESULT InjectedFault(D3D9Call call);

// Whether Direct3DCreate9 must return null.
bool Direct3DCreate9Fails();

// The HRESULT CreateDevice must fail with for these behaviour flags, or S_OK.
HRESULT CreateDeviceFault(DWORD behaviorFlags);

// Extra bytes at the end of every row of new textures and surfaces.
UINT PitchPadding();

// Every Direct3D object counts itself here from construction to destruction.
std::atomic<long>& LiveObjectCounter();

}  // namespace orvalen::d3d9
