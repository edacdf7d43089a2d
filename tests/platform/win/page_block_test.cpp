// CPageBlock: zeroed blocks, small ones from the heap and large ones on pages of their own, that
// move and free as owners of their memory.
#include "platform/win/page_block.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

using orvalen::win::CPageBlock;

namespace {

bool AllZero(const CPageBlock& block)
{
    return std::all_of(block.Data(), block.Data() + block.Size(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

TEST(PageBlock, SmallAndLargeBlocksStartAsZerosAndAreWritable)
{
    for (std::size_t cb : {std::size_t{1}, std::size_t{4096}, CPageBlock::kMinMappedBytes - 1,
                           CPageBlock::kMinMappedBytes, std::size_t{1920} * 1080 * 4 + 3}) {
        CPageBlock block;
        ASSERT_TRUE(block.Allocate(cb)) << cb;
        ASSERT_FALSE(block.Empty());
        EXPECT_EQ(block.Size(), cb);
        EXPECT_TRUE(AllZero(block)) << cb;
        std::fill(block.Data(), block.Data() + cb, std::uint8_t{0x5A});
        EXPECT_EQ(block.Data()[cb - 1], 0x5A);
        // A second allocation replaces the first with fresh zeros.
        ASSERT_TRUE(block.Allocate(cb));
        EXPECT_TRUE(AllZero(block)) << cb;
    }
}

TEST(PageBlock, EmptyZeroSizedMovedAndResetBlocks)
{
    CPageBlock none;
    EXPECT_TRUE(none.Empty());
    EXPECT_EQ(none.Size(), 0u);
    ASSERT_TRUE(none.Allocate(0));
    EXPECT_TRUE(none.Empty());

    CPageBlock a;
    ASSERT_TRUE(a.Allocate(CPageBlock::kMinMappedBytes * 2));
    std::uint8_t* p = a.Data();
    p[7] = 9;
    CPageBlock b(std::move(a));
    EXPECT_TRUE(a.Empty());
    EXPECT_EQ(b.Data(), p);
    EXPECT_EQ(b.Data()[7], 9);
    CPageBlock c;
    ASSERT_TRUE(c.Allocate(16));
    c = std::move(b);  // c's own small block is freed first
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(c.Data(), p);
    c.Reset();
    EXPECT_TRUE(c.Empty());
    EXPECT_EQ(c.Size(), 0u);
    c.Reset();  // twice is harmless
}

// A large block's pages leave the process as soon as it is freed: nothing of it stays mapped.
TEST(PageBlock, ALargeBlockLeavesTheProcessWhenFreed)
{
    if (!CPageBlock::kMapsPages) GTEST_SKIP() << "address-sanitizer build: every block is the heap's";
    constexpr std::size_t kBytes = std::size_t{1920} * 1080 * 4;
    CPageBlock block;
    ASSERT_TRUE(block.Allocate(kBytes));
    std::fill(block.Data(), block.Data() + kBytes, std::uint8_t{1});
    void* pStart = block.Data();
    std::vector<unsigned char> resident((kBytes + 4095) / 4096);
    ASSERT_EQ(mincore(pStart, kBytes, resident.data()), 0);
    block.Reset();
    errno = 0;
    EXPECT_EQ(mincore(pStart, kBytes, resident.data()), -1);
    EXPECT_EQ(errno, ENOMEM) << "the block's pages are still mapped";
}

// A block made resident has every page in memory before anything is written, as zeros; a plain
// large block, and one on huge pages as touched, has none until written.
TEST(PageBlock, AResidentBlockHasItsPagesAtOnce)
{
    if (!CPageBlock::kMapsPages) GTEST_SKIP() << "address-sanitizer build: every block is the heap's";
    constexpr std::size_t kBytes = std::size_t{1920} * 1080 * 4;
    const auto residentPages = [](const CPageBlock& block) {
        std::vector<unsigned char> pages((block.Size() + 4095) / 4096);
        EXPECT_EQ(mincore(block.Data(), block.Size(), pages.data()), 0);
        return std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
    };
    CPageBlock resident, lazy, onTouch;
    ASSERT_TRUE(resident.AllocateResident(kBytes));
    ASSERT_TRUE(lazy.Allocate(kBytes));
    ASSERT_TRUE(onTouch.AllocateOnHugePages(kBytes));
    EXPECT_EQ(residentPages(resident), static_cast<std::ptrdiff_t>((kBytes + 4095) / 4096));
    EXPECT_EQ(residentPages(lazy), 0);
    EXPECT_EQ(residentPages(onTouch), 0);
    EXPECT_TRUE(AllZero(resident));
    EXPECT_TRUE(AllZero(onTouch));
    // Written, its pages are its own (the zero page read above is not written through).
    std::fill(onTouch.Data(), onTouch.Data() + kBytes, std::uint8_t{7});
    EXPECT_EQ(residentPages(onTouch), static_cast<std::ptrdiff_t>((kBytes + 4095) / 4096));
}

// A resident block (and one on huge pages as touched) of 2 MiB or more starts at a 2 MiB boundary, so that it
// can lie on huge pages; a 1080p frame's block ends on one too (its mapping reaches the next boundary), and a
// block whose rounding would add more than an eighth is mapped as it is. Freed, nothing of either mapping
// stays.
TEST(PageBlock, AResidentBlockStartsOnAHugePageAndLeavesWhole)
{
    if (!CPageBlock::kMapsPages) GTEST_SKIP() << "address-sanitizer build: every block is the heap's";
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    struct Case {
        std::size_t cb, cbMapped;
    };
    for (const bool bResident : {true, false})
        for (const Case c :
             {Case{std::size_t{1920} * 1080 * 4, 4 * kHuge}, Case{kHuge + 4096, kHuge + 4096}}) {
            SCOPED_TRACE(testing::Message() << c.cb << (bResident ? " resident" : " on touch"));
            CPageBlock block;
            ASSERT_TRUE(bResident ? block.AllocateResident(c.cb) : block.AllocateOnHugePages(c.cb));
            EXPECT_EQ(block.Size(), c.cb);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.Data()) % kHuge, 0u);
            EXPECT_TRUE(AllZero(block));
            std::fill(block.Data(), block.Data() + c.cb, std::uint8_t{0x5A});
            void* pStart = block.Data();
            std::vector<unsigned char> pages(c.cbMapped / 4096 + 1);
            ASSERT_EQ(mincore(pStart, c.cbMapped, pages.data()), 0);
            errno = 0;
            EXPECT_EQ(mincore(static_cast<std::uint8_t*>(pStart) + c.cbMapped, 4096, pages.data()), -1)
                << "mapped past the block's last page";
            block.Reset();
            for (const std::size_t offset : {std::size_t{0}, c.cbMapped - 4096}) {
                errno = 0;
                EXPECT_EQ(mincore(static_cast<std::uint8_t*>(pStart) + offset, 4096, pages.data()), -1)
                    << offset;
                EXPECT_EQ(errno, ENOMEM) << "page " << offset / 4096 << " of the block is still mapped";
            }
        }
}
