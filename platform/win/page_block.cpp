#include "platform/win/page_block.h"

#include <sys/mman.h>

#include <cstdlib>
#include <utility>

namespace orvalen::win {

CPageBlock::CPageBlock(CPageBlock&& other) noexcept
    : m_pData(std::exchange(other.m_pData, nullptr)),
      m_cb(std::exchange(other.m_cb, 0)),
      m_bMapped(std::exchange(other.m_bMapped, false))
{
}

CPageBlock& CPageBlock::operator=(CPageBlock&& other) noexcept
{
    if (this != &other) {
        Reset();
        m_pData = std::exchange(other.m_pData, nullptr);
        m_cb = std::exchange(other.m_cb, 0);
        m_bMapped = std::exchange(other.m_bMapped, false);
    }
    return *this;
}

bool CPageBlock::Allocate(std::size_t cb)
{
    return AllocatePages(cb, false);
}

bool CPageBlock::AllocateResident(std::size_t cb)
{
    return AllocatePages(cb, true);
}

bool CPageBlock::AllocatePages(std::size_t cb, bool bResident)
{
    Reset();
    if (cb == 0) return true;
    if (kMapsPages && cb >= kMinMappedBytes) {
        // MAP_POPULATE faults a private writable mapping in for writing: real pages, no zero page.
        const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (bResident ? MAP_POPULATE : 0);
        void* p = mmap(nullptr, cb, PROT_READ | PROT_WRITE, flags, -1, 0);
        if (p == MAP_FAILED) return false;
        m_pData = static_cast<std::uint8_t*>(p);
        m_bMapped = true;
    } else {
        m_pData = static_cast<std::uint8_t*>(std::calloc(cb, 1));
        if (m_pData == nullptr) return false;
        m_bMapped = false;
    }
    m_cb = cb;
    return true;
}

void CPageBlock::Reset()
{
    if (m_pData == nullptr) return;
    if (m_bMapped) {
        (void)munmap(m_pData, m_cb);
    } else {
        std::free(m_pData);
    }
    m_pData = nullptr;
    m_cb = 0;
    m_bMapped = false;
}

}  // namespace orvalen::win
