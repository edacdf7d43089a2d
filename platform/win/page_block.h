// CPageBlock: a block of zeroed memory on pages of its own, for frames, textures and sample
// buffers.
//
// Why not the C heap: the heap keeps a large block it has taken back for reuse, in the arena of
// the thread that allocated it. A long run that makes and frees frames on many threads (inputs
// connected and disconnected, streaming threads started anew at every run) then holds many
// frames' worth of freed memory, and its resident set keeps rising while the memory in use does
// not. A page block maps pages of its own instead: they read as zeros, become resident only when
// written, and go back to the system as soon as the block is freed, on whichever thread.
//
// Blocks below kMinMappedBytes come from the heap, zeroed, as do all blocks in address-sanitizer
// builds, whose heap checks the bounds of every access.
//
// Threads: a block is memory like any other; making and freeing one takes no lock of ours.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalen::win {

class CPageBlock {
public:
    // Blocks of at least this many bytes get pages of their own, unless kMapsPages is false (an
    // address-sanitizer build).
    static constexpr std::size_t kMinMappedBytes = 256 * 1024;
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool kMapsPages = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    static constexpr bool kMapsPages = false;
#else
    static constexpr bool kMapsPages = true;
#endif
#else
    static constexpr bool kMapsPages = true;
#endif

    CPageBlock() = default;
    ~CPageBlock()
    {
        Reset();
    }
    CPageBlock(const CPageBlock&) = delete;
    CPageBlock& operator=(const CPageBlock&) = delete;
    CPageBlock(CPageBlock&& other) noexcept;
    CPageBlock& operator=(CPageBlock&& other) noexcept;

    // Replaces the block with cb zero bytes (none for 0); false, and the block empty, when memory
    // runs out.
    [[nodiscard]] bool Allocate(std::size_t cb);
    // The same with every page resident at once, for memory that is read before it is first
    // written (a texture is drawn before anything is uploaded into it). A page of a block made by
    // Allocate that is read first maps the shared zero page, and the write that follows takes a
    // copy-on-write fault that flushes the translation buffers of every core the process runs
    // on: at 1080p that is two thousand faults a frame, each waiting on the other cores. Mapped
    // blocks ask for transparent huge pages (see MakeResident in page_block.cpp); one of 2 MiB or
    // more starts at a 2 MiB boundary, and may have up to an eighth more pages mapped after its
    // end so that it ends on one (see MapOnHugePages).
    [[nodiscard]] bool AllocateResident(std::size_t cb);
    // The same mapping as AllocateResident (at a 2 MiB boundary, asking for huge pages), with no
    // page resident until touched: for the many frame-sized blocks a device makes as streaming
    // starts. Faulting them all in at once takes one thread a third of a second for the 160 MiB
    // of an eight-input 1080p mix where the system must compact memory to find huge pages (it
    // does so in the fault, for memory that asks for them), and the run waits for it before
    // anything is decoded; touched first where they are drawn or converted into, the faults come
    // on those threads, side by side. A page read before it is written maps the shared zero page
    // of its size, and the write that follows takes one fault per huge page (512 small ones where
    // no huge page is had), once in the block's life.
    [[nodiscard]] bool AllocateOnHugePages(std::size_t cb);
    // Frees the block; it is empty afterwards.
    void Reset();

    std::uint8_t* Data() const
    {
        return m_pData;
    }
    std::size_t Size() const
    {
        return m_cb;
    }
    bool Empty() const
    {
        return m_pData == nullptr;
    }

private:
    enum class Pages { kPlain, kResident, kHugeOnTouch };
    bool AllocatePages(std::size_t cb, Pages pages);

    std::uint8_t* m_pData = nullptr;
    std::size_t m_cb = 0;
    std::size_t m_cbMapped = 0;  // the length of the mapping when m_bMapped: m_cb or more
    bool m_bMapped = false;      // m_pData is a mapping of its own (else from the heap)
};

}  // namespace orvalen::win
