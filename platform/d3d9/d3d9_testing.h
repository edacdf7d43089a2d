// Test hooks of the software 3D device: faults on demand, padded pitches, a lost device and the
// choice of the reference rasteriser. Only tests and benchmarks include this header.
//
// The switches are process-wide and read by every device. Set them inside a CD3D9TestScope,
// which clears all of them when it ends, however the test ends.
#pragma once

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/d3d9/d3d9.h"

// The calls that can be told to fail.
enum class D3D9Call : int {
    CreateTexture,
    CreateVertexBuffer,
    CreateOffscreenPlainSurface,
    TextureLockRect,
    VertexBufferLock,
    SurfaceLockRect,
    Clear,
    GetBackBuffer,
    GetRenderTargetData,
    Present,
    BeginScene,
    DrawPrimitive,
    SetRenderState,
    SetTextureStageState,
    SetTransform,
    SetTexture,
    EndScene,
    kCount
};

// Direct3DCreate9 returns null while set.
void SetDirect3DCreate9FailsForTesting(bool fail);

// CreateDevice fails with hr for every vertex-processing flag in behaviorMask (any of
// D3DCREATE_HARDWARE_, _MIXED_ and _SOFTWARE_VERTEXPROCESSING); 0 turns the fault off.
void SetCreateDeviceFailsForTesting(DWORD behaviorMask, HRESULT hr);

// `call` succeeds nSkip more times, then fails with hr nTimes times (-1: for ever), writing
// nothing and making nothing. hr S_OK turns the fault off.
void SetD3D9CallFailsForTesting(D3D9Call call, HRESULT hr, int nSkip = 0, int nTimes = -1);

// Textures and surfaces created from now on get a row pitch of Width x 4 + cbExtra bytes.
void SetPitchPaddingForTesting(UINT cbExtra);

// Loses the device as a display-mode change would: from now on TestCooperativeLevel, Present
// and GetRenderTargetData fail with D3DERR_DEVICELOST, Clear and draws do nothing and succeed,
// creation and locks go on working. A lost device stays lost.
void LoseDeviceForTesting(IDirect3DDevice9* pDevice);

// Draws what the device has queued now, as a read-back would, without reading anything: for
// benchmarks that time drawing alone.
void FlushDrawsForTesting(IDirect3DDevice9* pDevice);

// The behaviour flags the device was created with (its vertex-processing mode among them); 0
// for an object that is no device of this library.
DWORD BehaviorFlagsForTesting(IDirect3DDevice9* pDevice);

// The colour argument of the device's last Clear that was accepted (0 before any), exactly as
// given: the target itself keeps no alpha, so only this shows what a caller asked for.
D3DCOLOR LastClearColorForTesting(IDirect3DDevice9* pDevice);

// Draws with the one general rasteriser path only (no affine or SIMD span loops) while set.
// ORVALEN_NO_FAST_PATHS=1 (or ORVALEN_NO_SIMD=1) in the environment sets it at start-up.
void SetReferenceRasterizerForTesting(bool reference);
bool ReferenceRasterizerForTesting();

// The fast paths use the SSE2 span loops (those of a CPU without AVX2) while set.
void SetSse2SpansForTesting(bool sse2Only);
// The fast paths use the AVX2 span loops, not their AVX-512 forms, while set (on a CPU with
// AVX-512; elsewhere they are the loops in use anyway).
void SetAvx2SpansForTesting(bool avx2Only);

// Devices created from now on draw with exactly nThreads threads, the calling one included,
// however many cores there are (0: the usual choice, see WorkerThreadCount in
// platform/win/worker_pool.h). Thread starts can be made to fail with
// SetWorkerThreadStartFailsForTesting (platform/win/win_testing.h).
void SetDeviceThreadsForTesting(int nThreads);
// The threads a device draws with (1: the calling thread alone), or 0 for another object.
int DeviceThreadsForTesting(IDirect3DDevice9* pDevice);
// Every drawing band is nRows rows high while set (0: the measured choice).
void SetBandRowsForTesting(int nRows);

// The number of live Direct3D objects of every kind (the Direct3D object, devices, textures,
// surfaces, buffers), for leak checks.
long LiveD3D9ObjectCountForTesting();

// Clears every switch above except the lost state of devices already lost (and the thread
// count and thread-start fault of platform/win/win_testing.h), and restores the rasteriser
// choice read from the environment.
void ResetD3D9TestHooksForTesting();

class CD3D9TestScope {
public:
    CD3D9TestScope() { ResetD3D9TestHooksForTesting(); }
    ~CD3D9TestScope() { ResetD3D9TestHooksForTesting(); }
    CD3D9TestScope(const CD3D9TestScope&) = delete;
    CD3D9TestScope& operator=(const CD3D9TestScope&) = delete;
};
