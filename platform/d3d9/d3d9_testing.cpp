#include "platform/d3d9/d3d9_testing.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/d3d9/d3d9_hooks.h"
#include "platform/win/win_testing.h"

namespace orvalen::d3d9 {
namespace {

struct CallFault {
    HRESULT hr = S_OK;
    int nSkip = 0;
    int nTimes = 0;
};

// Fault state; s_csHooks guards everything below it. The switches are read once per call, so a
// lock costs nothing worth measuring beside the work of the calls.
std::mutex s_csHooks;
std::array<CallFault, static_cast<int>(D3D9Call::kCount)> s_faults;  // guarded by s_csHooks
DWORD s_dwDeviceFailMask = 0;                                        // guarded by s_csHooks
HRESULT s_hrDeviceFail = S_OK;                                       // guarded by s_csHooks

std::atomic<bool> s_bCreate9Fails{false};
std::atomic<bool> s_bSse2SpansOnly{false};
std::atomic<bool> s_bAvx2SpansOnly{false};
std::atomic<UINT> s_cbPitchPadding{0};
std::atomic<int> s_nBandRows{0};

bool SwitchedOn(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value && std::strcmp(value, "0") != 0;
}

// ORVALEN_NO_FAST_PATHS turns every fast path off (the table's rows, the affine and SIMD loops);
// ORVALEN_NO_SIMD, the older name, does the same.
bool ReferenceFromEnvironment()
{
    return SwitchedOn("ORVALEN_NO_FAST_PATHS") || SwitchedOn("ORVALEN_NO_SIMD");
}

std::atomic<bool>& ReferenceFlag()
{
    static std::atomic<bool> s_bReference{ReferenceFromEnvironment()};
    return s_bReference;
}

}  // namespace

HRESULT InjectedFault(D3D9Call call)
{
    std::lock_guard lock(s_csHooks);
    CallFault& f = s_faults[static_cast<int>(call)];
    if (f.hr == S_OK) return S_OK;
    if (f.nSkip > 0) {
        --f.nSkip;
        return S_OK;
    }
    if (f.nTimes == 0) return S_OK;
    if (f.nTimes > 0) --f.nTimes;
    return f.hr;
}

bool Direct3DCreate9Fails()
{
    return s_bCreate9Fails.load();
}

HRESULT CreateDeviceFault(DWORD behaviorFlags)
{
    std::lock_guard lock(s_csHooks);
    return (behaviorFlags & s_dwDeviceFailMask) ? s_hrDeviceFail : S_OK;
}

UINT PitchPadding()
{
    return s_cbPitchPadding.load();
}

std::atomic<long>& LiveObjectCounter()
{
    static std::atomic<long> s_nLive{0};
    return s_nLive;
}

bool UseReferenceRasterizer()
{
    return ReferenceFlag().load(std::memory_order_relaxed);
}

bool UseSse2SpansOnly()
{
    return s_bSse2SpansOnly.load(std::memory_order_relaxed);
}

bool UseAvx2SpansOnly()
{
    return s_bAvx2SpansOnly.load(std::memory_order_relaxed);
}

int BandRowsForTesting()
{
    return s_nBandRows.load(std::memory_order_relaxed);
}

}  // namespace orvalen::d3d9

using namespace orvalen::d3d9;

void SetBandRowsForTesting(int nRows)
{
    s_nBandRows.store(nRows > 0 ? nRows : 0);
}

void SetDeviceThreadsForTesting(int nThreads)
{
    SetWorkerThreadCountForTesting(nThreads);
}

void SetDirect3DCreate9FailsForTesting(bool fail)
{
    s_bCreate9Fails.store(fail);
}

void SetCreateDeviceFailsForTesting(DWORD behaviorMask, HRESULT hr)
{
    std::lock_guard lock(s_csHooks);
    s_dwDeviceFailMask = hr == S_OK ? 0 : behaviorMask;
    s_hrDeviceFail = hr;
}

void SetD3D9CallFailsForTesting(D3D9Call call, HRESULT hr, int nSkip, int nTimes)
{
    std::lock_guard lock(s_csHooks);
    s_faults[static_cast<int>(call)] = CallFault{hr, nSkip, nTimes};
}

void SetPitchPaddingForTesting(UINT cbExtra)
{
    s_cbPitchPadding.store(cbExtra);
}

void SetReferenceRasterizerForTesting(bool reference)
{
    ReferenceFlag().store(reference);
}

bool ReferenceRasterizerForTesting()
{
    return ReferenceFlag().load();
}

void SetSse2SpansForTesting(bool sse2Only)
{
    s_bSse2SpansOnly.store(sse2Only);
}

void SetAvx2SpansForTesting(bool avx2Only)
{
    s_bAvx2SpansOnly.store(avx2Only);
}

long LiveD3D9ObjectCountForTesting()
{
    return LiveObjectCounter().load();
}

void ResetD3D9TestHooksForTesting()
{
    {
        std::lock_guard lock(s_csHooks);
        s_faults.fill(CallFault{});
        s_dwDeviceFailMask = 0;
        s_hrDeviceFail = S_OK;
    }
    s_bCreate9Fails.store(false);
    s_cbPitchPadding.store(0);
    s_bSse2SpansOnly.store(false);
    s_bAvx2SpansOnly.store(false);
    s_nBandRows.store(0);
    SetWorkerThreadCountForTesting(0);
    SetWorkerThreadStartFailsForTesting(0);
    ReferenceFlag().store(ReferenceFromEnvironment());
}
