#include "platform/com/hresult.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Code {
    HRESULT hr;
    const char* name;
};

#define ORVALEN_TEST_CODE(name, value, meaning) {name, #name},
constexpr Code kCodes[] = {ORVALEN_HRESULT_TABLE(ORVALEN_TEST_CODE)};
#undef ORVALEN_TEST_CODE

TEST(HResult, NamesCodeWithValue)
{
    EXPECT_EQ(HResultName(VFW_E_NOT_CONNECTED), "VFW_E_NOT_CONNECTED (0x80040209)");
    EXPECT_EQ(HResultName(S_OK), "S_OK (0x00000000)");
    EXPECT_EQ(HResultName(static_cast<HRESULT>(0x8BADF00Du)), "0x8BADF00D");
    EXPECT_EQ(HResultName(HResultFromWin32(1009)), "HRESULT_FROM_WIN32(ERROR_BADDB) (0x800703F1)");
    EXPECT_EQ(HResultName(HResultFromWin32(5)), "E_ACCESSDENIED (0x80070005)");
    EXPECT_STREQ(HResultMeaning(E_POINTER), "a required pointer is null or an object is missing");
    EXPECT_STREQ(HResultMeaning(static_cast<HRESULT>(0x8BADF00Du)), "unknown result code");
}

TEST(HResult, PublishedValues)
{
    EXPECT_EQ(static_cast<std::uint32_t>(E_INVALIDARG), 0x80070057u);
    EXPECT_EQ(static_cast<std::uint32_t>(E_POINTER), 0x80004003u);
    EXPECT_EQ(static_cast<std::uint32_t>(E_FAIL), 0x80004005u);
    EXPECT_EQ(static_cast<std::uint32_t>(VFW_E_ALREADY_CONNECTED), 0x80040204u);
    EXPECT_EQ(static_cast<std::uint32_t>(VFW_E_WRONG_STATE), 0x80040227u);
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, 0x00040103);
}

// Every code of the table is named after itself, which fails when two entries share a value (the
// name lookup would find the other one), and its severity matches its name: success codes are
// spelt S_ or ..._S_, failures E_ or ..._E_ or D3DERR_.
TEST(HResult, TableIsConsistent)
{
    for (const Code& code : kCodes) {
        const std::string name = HResultName(code.hr);
        EXPECT_EQ(name.substr(0, name.find(' ')), code.name);
        const std::string n = code.name;
        const bool success = n.rfind("S_", 0) == 0 || n.find("_S_") != std::string::npos;
        EXPECT_EQ(SUCCEEDED(code.hr), success) << n;
        EXPECT_NE(std::string(HResultMeaning(code.hr)), "unknown result code") << n;
    }
}

TEST(HResult, FromWin32)
{
    EXPECT_EQ(HResultFromWin32(0), S_OK);
    EXPECT_EQ(HResultFromWin32(5), E_ACCESSDENIED);
    EXPECT_EQ(HResultFromWin32(6), E_HANDLE);
    EXPECT_EQ(HResultFromWin32(14), E_OUTOFMEMORY);
    EXPECT_EQ(HResultFromWin32(87), E_INVALIDARG);
    EXPECT_EQ(static_cast<std::uint32_t>(HResultFromWin32(2)), 0x80070002u);
    EXPECT_TRUE(FAILED(HResultFromWin32(2)));
    // An HRESULT passes through unchanged, so a code wrapped twice keeps its value.
    EXPECT_EQ(HResultFromWin32(static_cast<std::uint32_t>(E_FAIL)), E_FAIL);
    EXPECT_EQ(HResultFromWin32(static_cast<std::uint32_t>(HResultFromWin32(5))), E_ACCESSDENIED);
}

}  // namespace
