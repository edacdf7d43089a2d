#include "platform/com/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, WideAndUtf8RoundTripEveryPlane)
{
    const std::wstring wide = L"a\u00e9\u20ac\U0001F600";
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(Utf8FromWide(wide), utf8);
    EXPECT_EQ(WideFromUtf8(utf8), wide);
    EXPECT_TRUE(IsValidUtf8(utf8));
}

TEST(Text, MalformedSequencesAreRefusedOrReplaced)
{
    const char* const malformed[] = {
        "\xC0\xAF",          // overlong '/'
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xE2\x82",          // cut short
        "\x80",              // a trail byte alone
    };
    for (const char* text : malformed) {
        EXPECT_FALSE(IsValidUtf8(text)) << text;
        EXPECT_NE(WideFromUtf8(text).find(L'\uFFFD'), std::wstring::npos) << text;
    }
    EXPECT_EQ(Utf8FromWide(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
