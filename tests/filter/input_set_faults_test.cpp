// The filter's answers when task memory runs out, through our COM's failure injection (the
// system's CoTaskMemAlloc has none): Linux only.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "platform/com/memory.h"

namespace {

TEST(InputSetFaultTest, GetPagesWithoutTaskMemory)
{
    ComPtr<CFilter> pMixer = orvtest::MakeMixer();
    ASSERT_TRUE(pMixer);
    CAUUID pages{};
    SetTaskMemFailureForTesting(1);
    pages = {7, reinterpret_cast<GUID*>(&pages)};
    EXPECT_EQ(E_OUTOFMEMORY, pMixer->GetPages(&pages));
    SetTaskMemFailureForTesting(0);
    EXPECT_EQ(1u, pages.cElems);
    EXPECT_EQ(nullptr, pages.pElems);
}

}  // namespace
