#include "platform/com/guid.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace {

constexpr GUID kSample{0x6BA7B810, 0x9DAD, 0x11D1, {0x80, 0xB4, 0x00, 0xC0, 0x4F, 0xD4, 0x30, 0xC8}};
constexpr const char* kSampleText = "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}";

TEST(Guid, FormatsTheBracedUpperCaseForm)
{
    EXPECT_EQ(GuidToString(kSample), kSampleText);
    EXPECT_EQ(GuidToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(GuidToWString(kSample), L"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}");
}

TEST(Guid, RoundTripsThroughText)
{
    const GUID cases[] = {
        kSample,
        GUID_NULL,
        {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
    };
    for (const GUID& g : cases) {
        const std::optional<GUID> back = GuidFromString(GuidToString(g));
        ASSERT_TRUE(back.has_value()) << GuidToString(g);
        EXPECT_EQ(*back, g) << GuidToString(g);
    }
}

TEST(Guid, ParsesEitherCase)
{
    const std::optional<GUID> g = GuidFromString("{6ba7b810-9DAD-11d1-80b4-00c04fd430c8}");
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(*g, kSample);
}

TEST(Guid, RefusesMalformedText)
{
    const char* cases[] = {
        "",
        "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",     // no braces
        "{6BA7B810-9DAD-11D1-80B4-00C04FD430C}",    // one digit short
        "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8A}",  // one digit long
        "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8} ",  // trailing space
        "(6BA7B810-9DAD-11D1-80B4-00C04FD430C8)",   // wrong brackets
        "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8",    // closing brace missing
        "{6BA7B8109-DAD-11D1-80B4-00C04FD430C8}",   // dash moved
        "{6BA7B810_9DAD-11D1-80B4-00C04FD430C8}",   // dash replaced
        "{6BA7B810-9DAD-11D1-80B400C04FD430C8-}",   // last dash moved
        "{6BA7B810-9DAD-11D1-80B4-00C04FD430CG}",   // non-hex digit
        "{6BA7B81 -9DAD-11D1-80B4-00C04FD430C8}",   // space in a field
        "{+BA7B810-9DAD-11D1-80B4-00C04FD430C8}",   // sign in a field
        "{0x6BA7B8-9DAD-11D1-80B4-00C04FD430C8}",   // prefix in a field
    };
    for (const char* text : cases) EXPECT_FALSE(GuidFromString(text).has_value()) << '"' << text << '"';
    // An embedded null is part of the text, not its end.
    const std::string withNull = std::string("{6BA7B810-9DAD-11D1-80B4-00C04FD430C") + '\0' + "}";
    EXPECT_FALSE(GuidFromString(withNull).has_value());
}

TEST(Guid, StringFromGuid2NeedsRoomForTheTerminator)
{
    wchar_t buffer[40];
    EXPECT_EQ(StringFromGUID2(kSample, buffer, 38), 0);
    EXPECT_EQ(StringFromGUID2(kSample, nullptr, 40), 0);
    ASSERT_EQ(StringFromGUID2(kSample, buffer, 39), 39);
    EXPECT_EQ(std::wstring(buffer), L"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}");
}

TEST(Guid, ClsidFromStringParsesOrLeavesTheTargetAlone)
{
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(CLSIDFromString(L"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", &clsid), S_OK);
    EXPECT_EQ(clsid, kSample);

    const wchar_t* bad[] = {
        L"",
        L"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}x",
        L"{6BA7B810-9DAD-11D1-80B4-00C04FD430C}",
        L"{6BA7B810-9DAD-11D1-80B4-00C04FD430C\u0668}",  // a digit, but not an ASCII one
        L"{6BA7B810-9DAD-11D1-80B4-00C04FD430C\u0138}",  // narrows to '8' if truncated
    };
    for (const wchar_t* text : bad) {
        CLSID untouched = kSample;
        EXPECT_EQ(CLSIDFromString(text, &untouched), CO_E_CLASSSTRING);
        EXPECT_EQ(untouched, kSample);
    }
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), E_POINTER);
    EXPECT_EQ(CLSIDFromString(L"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}", nullptr), E_POINTER);
}

TEST(Guid, EqualityAndHashSeeEveryByte)
{
    std::unordered_set<GUID> seen{kSample};
    EXPECT_EQ(seen.count(kSample), 1u);
    // Change each of the 16 bytes in turn: every variant differs from the sample and from the
    // others, and lands in the set as a new key.
    for (int byte = 0; byte < 16; ++byte) {
        GUID g = kSample;
        auto* bytes = reinterpret_cast<unsigned char*>(&g);
        bytes[byte] ^= 0x01;
        EXPECT_FALSE(g == kSample) << "byte " << byte;
        EXPECT_FALSE(IsEqualGUID(g, kSample)) << "byte " << byte;
        EXPECT_NE(GuidHash{}(g), GuidHash{}(kSample)) << "byte " << byte;
        EXPECT_TRUE(seen.insert(g).second) << "byte " << byte;
    }
    EXPECT_EQ(seen.size(), 17u);
    GUID copy = kSample;
    EXPECT_TRUE(copy == kSample);
    EXPECT_EQ(GuidHash{}(copy), GuidHash{}(kSample));
}

}  // namespace
