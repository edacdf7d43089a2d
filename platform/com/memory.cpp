#include "platform/com/memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Process-wide on purpose: a test arms it and whatever code it drives sees the failures.
std::atomic<int> g_nTaskMemFailures{0};  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// True when a test asked this allocation to fail; consumes one requested failure.
bool ConsumeInjectedFailure()
{
    int n = g_nTaskMemFailures.load();
    while (n > 0) {
        if (g_nTaskMemFailures.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

constexpr std::size_t kBstrHeader = sizeof(std::uint32_t);

std::uint32_t* BstrHeader(BSTR bstr)
{
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(bstr) - kBstrHeader);
}

}  // namespace

void* CoTaskMemAlloc(std::size_t cb)
{
    if (ConsumeInjectedFailure()) return nullptr;
    // Task memory is the C heap: blocks cross interfaces and are freed by CoTaskMemFree only.
    return std::malloc(cb == 0 ? 1 : cb);  // NOLINT(cppcoreguidelines-no-malloc)
}

void CoTaskMemFree(void* pv)
{
    std::free(pv);  // NOLINT(cppcoreguidelines-no-malloc)
}

void SetTaskMemFailureForTesting(int count)
{
    g_nTaskMemFailures.store(count < 0 ? 0 : count);
}

BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch)
{
    const std::size_t cbChars = static_cast<std::size_t>(cch) * sizeof(OLECHAR);
    if (cbChars > 0xFFFFFFF0u) return nullptr;
    // Strings come from task memory, as they do on the platform, so that a test that makes task
    // memory fail makes string allocation fail too.
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(kBstrHeader + cbChars + sizeof(OLECHAR)));
    if (block == nullptr) return nullptr;
    const auto cb32 = static_cast<std::uint32_t>(cbChars);
    std::memcpy(block, &cb32, sizeof cb32);
    auto* chars = reinterpret_cast<OLECHAR*>(block + kBstrHeader);
    if (pch != nullptr && cch > 0) std::memcpy(chars, pch, cbChars);
    chars[cch] = L'\0';
    return chars;
}

BSTR SysAllocString(const OLECHAR* psz)
{
    if (psz == nullptr) return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(std::wcslen(psz)));
}

void SysFreeString(BSTR bstr)
{
    if (bstr != nullptr) CoTaskMemFree(BstrHeader(bstr));
}

UINT SysStringByteLen(BSTR bstr)
{
    return bstr == nullptr ? 0 : *BstrHeader(bstr);
}

UINT SysStringLen(BSTR bstr)
{
    return SysStringByteLen(bstr) / sizeof(OLECHAR);
}
