#include <gtest/gtest.h>

#include "platform/com/comptr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"

TEST(HResult, NamesCodeWithValue)
{
    EXPECT_EQ(HResultName(VFW_E_NOT_CONNECTED), "VFW_E_NOT_CONNECTED (0x80040209)");
    EXPECT_EQ(HResultName(static_cast<HRESULT>(0x8BADF00Du)), "0x8BADF00D");
}

TEST(Guid, RoundTripsBracedText)
{
    const auto g = GuidFromString("{6ba7b810-9DAD-11D1-80B4-00C04FD430C8}");
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(GuidToString(*g), "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}");
}
