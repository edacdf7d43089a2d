// The page's dialog as the template lays it out: every control where its dialog units and the
// dialog font's base units put it, the template's bytes, and the tab order.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/dialog_template.h"
#include "platform/ui/ui_app.h"
#include "tests/ui/page_fixture.h"

using namespace page_test;

namespace {

// Dialog units to pixels with base units cx, cy, rounded half away from zero.
LONG Px(int du, int base, int per)
{
    return static_cast<LONG>(std::lround(static_cast<double>(du) * base / per));
}

class LayoutTest : public ::testing::Test {
protected:
    CPageResourcesScope m_resources;
    ComPtr<CFakeControl> m_pControl{new CFakeControl()};  // NOLINT(cppcoreguidelines-owning-memory)
};

TEST_F(LayoutTest, TheTemplateBytesReadBackAsTheTable)
{
    const DialogTemplate& table = OrvalenPageTemplate();
    const auto parsed = ParseDialogTemplate(g_abOrvalenPageDialog);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(0x40080048u, parsed->dwStyle);
    EXPECT_EQ(365, parsed->cx);
    EXPECT_EQ(417, parsed->cy);
    EXPECT_EQ(L"MS Shell Dlg", parsed->strFace);
    EXPECT_EQ(8, parsed->wPointSize);
    EXPECT_EQ(400, parsed->wWeight);
    ASSERT_EQ(31u, parsed->items.size());
    for (std::size_t i = 0; i < 31; ++i) {
        const DialogItemTemplate& t = table.items[i];
        const ParsedDialogItem& p = parsed->items[i];
        EXPECT_EQ(t.dwStyle, p.dwStyle) << i;
        EXPECT_EQ(t.nId, p.nId) << i;
        EXPECT_EQ(t.x, p.x) << i;
        EXPECT_EQ(t.y, p.y) << i;
        EXPECT_EQ(t.cx, p.cx) << i;
        EXPECT_EQ(t.cy, p.cy) << i;
        EXPECT_EQ(t.wClassOrdinal, p.wClassOrdinal) << i;
        EXPECT_EQ(t.pszClass ? std::wstring(t.pszClass) : L"", p.strClass) << i;
    }
    // Spot checks against the published layout and style bits.
    EXPECT_EQ(0x5081080Du, parsed->items[3].dwStyle);   // the list
    EXPECT_EQ(0x50021100u, parsed->items[5].dwStyle);   // the swatch
    EXPECT_EQ(0x5000000Eu, parsed->items[27].dwStyle);  // the banner
    EXPECT_EQ(104, parsed->items[27].wTextResource);
    EXPECT_EQ(0x50020100u, parsed->items[30].dwStyle);  // the link
    EXPECT_EQ(L"Z = 100.000", parsed->items[11].strText);
    // Cut anywhere, the bytes are refused rather than read past their end.
    for (const DWORD n : {DWORD{0}, DWORD{3}, DWORD{40}, kcbOrvalenPageDialog / 2, kcbOrvalenPageDialog - 2})
        EXPECT_FALSE(ParseDialogTemplate(std::span<const BYTE>(g_abOrvalenPageDialog.data(), n))) << n;
}

// The dialog's bytes against the published layout, written out here on their own: every
// control's id, class, initial text, style and rectangle, in template order.
TEST_F(LayoutTest, TheTemplateIsThePublishedLayout)
{
    const auto parsed = ParseDialogTemplate(g_abOrvalenPageDialog);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(0u, parsed->dwHelpId);
    EXPECT_EQ(0u, parsed->dwExStyle);
    EXPECT_EQ(0x40080048u, parsed->dwStyle);
    EXPECT_EQ(0, parsed->x);
    EXPECT_EQ(0, parsed->y);
    EXPECT_EQ(365, parsed->cx);
    EXPECT_EQ(417, parsed->cy);
    EXPECT_EQ(L"", parsed->strCaption);
    EXPECT_EQ(L"MS Shell Dlg", parsed->strFace);
    EXPECT_EQ(8, parsed->wPointSize);
    EXPECT_EQ(400, parsed->wWeight);
    constexpr WORD kButton = 0x0080;
    constexpr WORD kStatic = 0x0082;
    const wchar_t* const kTrackbar = L"msctls_trackbar32";
    const wchar_t* const kList = L"SysListView32";
    const struct {
        int nId;
        WORD wOrdinal;
        const wchar_t* pszClass;  // when named
        const wchar_t* pszText;   // nullptr: the implementer's choice, or none for a named class
        DWORD dwStyle;
        int x, y, cx, cy;
    } published[31] = {
        {-1, kButton, nullptr, L"Alpha", 0x50000007, 15, 335, 334, 33},
        {1010, kStatic, nullptr, L"A = ", 0x50020000, 34, 351, 41, 8},
        {1005, 0, kTrackbar, nullptr, 0x50010018, 79, 347, 252, 15},
        {1011, 0, kList, nullptr, 0x5081080D, 7, 56, 351, 70},
        {-1, kStatic, nullptr, L"Background", 0x50020000, 167, 386, 38, 8},
        {1012, kStatic, nullptr, L"", 0x50021100, 209, 382, 32, 16},
        {-1, kButton, nullptr, L"Translation", 0x50000007, 15, 263, 334, 68},
        {1028, kStatic, nullptr, L"X = ", 0x50020000, 34, 278, 41, 8},
        {1013, 0, kTrackbar, nullptr, 0x50010018, 79, 273, 252, 15},
        {1029, kStatic, nullptr, L"Y = ", 0x50020000, 34, 294, 41, 8},
        {1014, 0, kTrackbar, nullptr, 0x50010018, 79, 291, 252, 15},
        {1030, kStatic, nullptr, L"Z = 100.000", 0x50020000, 34, 313, 41, 8},
        {1015, 0, kTrackbar, nullptr, 0x50010018, 79, 310, 252, 15},
        {-1, kButton, nullptr, L"Rotation", 0x50000007, 15, 191, 334, 69},
        {1016, 0, kTrackbar, nullptr, 0x50010018, 79, 197, 252, 15},
        {1017, 0, kTrackbar, nullptr, 0x50010018, 79, 216, 252, 15},
        {1018, 0, kTrackbar, nullptr, 0x50010018, 79, 235, 252, 15},
        {1025, kStatic, nullptr, L"X = ", 0x50020000, 34, 203, 41, 8},
        {1026, kStatic, nullptr, L"Y = ", 0x50020000, 34, 220, 41, 8},
        {1027, kStatic, nullptr, L"Z = ", 0x50020000, 34, 240, 41, 8},
        {-1, kButton, nullptr, L"Scaling", 0x50000007, 15, 130, 334, 57},
        {1019, 0, kTrackbar, nullptr, 0x50010018, 79, 143, 252, 15},
        {1020, 0, kTrackbar, nullptr, 0x50010018, 79, 163, 252, 15},
        {1022, kStatic, nullptr, L"X = ", 0x50020000, 34, 148, 41, 8},
        {1023, kStatic, nullptr, L"Y = ", 0x50020000, 34, 168, 41, 8},
        {-1, kButton, nullptr, L"Depth Buffer", 0x50000007, 15, 372, 134, 33},
        {1031, kButton, nullptr, L"Enable", 0x50010003, 34, 387, 37, 10},
        {-1, kStatic, nullptr, nullptr, 0x5000000E, 7, 7, 351, 43},  // the banner: bitmap 104
        {1032, kStatic, nullptr, L"Orvalen Filter 1.3", 0x50020001, 201, 14, 146, 8},  // centred
        {1033, kStatic, nullptr, nullptr, 0x50020000, 201, 24, 146, 8},
        {1034, kStatic, nullptr, nullptr, 0x50020100, 226, 34, 97, 8},
    };
    ASSERT_EQ(std::size(published), parsed->items.size());
    for (std::size_t i = 0; i < std::size(published); ++i) {
        const auto& want = published[i];
        const ParsedDialogItem& got = parsed->items[i];
        SCOPED_TRACE("control " + std::to_string(i + 1) + ", id " + std::to_string(want.nId));
        EXPECT_EQ(want.nId, got.nId);
        EXPECT_EQ(want.wOrdinal, got.wClassOrdinal);
        EXPECT_EQ(want.pszClass ? want.pszClass : L"", got.strClass);
        if (want.pszText) {
            EXPECT_EQ(want.pszText, got.strText);
        }
        EXPECT_EQ(want.dwStyle, got.dwStyle);
        EXPECT_EQ(want.x, got.x);
        EXPECT_EQ(want.y, got.y);
        EXPECT_EQ(want.cx, got.cx);
        EXPECT_EQ(want.cy, got.cy);
        EXPECT_EQ(0u, got.dwHelpId);
        EXPECT_EQ(0u, got.dwExStyle);
    }
    EXPECT_EQ(104, parsed->items[27].wTextResource);
}

TEST_F(LayoutTest, ControlsLandWhereTheTemplateAndTheBaseUnitsPutThem)
{
    CShownPage page(static_cast<IOrvalenControl*>(m_pControl.Get()));
    const HWND dlg = page.Dialog();
    // The base units of the desktop's sans-serif font at 8 points (11 pixels): 7 x 13.
    RECT units{0, 0, 4, 8};
    ASSERT_TRUE(MapDialogRect(dlg, &units));
    const int cx = units.right;
    const int cy = units.bottom;
    EXPECT_EQ(7, cx);
    EXPECT_EQ(13, cy);
    RECT rcDialog{};
    GetClientRect(dlg, &rcDialog);
    EXPECT_EQ(Px(365, cx, 4), rcDialog.right);
    EXPECT_EQ(Px(417, cy, 8), rcDialog.bottom);

    const auto parsed = ParseDialogTemplate(g_abOrvalenPageDialog);
    ASSERT_TRUE(parsed);
    int unaddressed = 0;
    for (const ParsedDialogItem& item : parsed->items) {
        const HWND h = item.nId == -1 ? nullptr : GetDlgItem(dlg, item.nId);
        if (!h) {
            ++unaddressed;
            continue;
        }
        RECT rc{};
        ASSERT_TRUE(GetWindowRectInParent(h, &rc));
        EXPECT_EQ(Px(item.x, cx, 4), rc.left) << item.nId;
        EXPECT_EQ(Px(item.y, cy, 8), rc.top) << item.nId;
        EXPECT_EQ(Px(item.cx, cx, 4), rc.right - rc.left) << item.nId;
        EXPECT_EQ(Px(item.cy, cy, 8), rc.bottom - rc.top) << item.nId;
        EXPECT_TRUE(IsWindowVisible(h)) << item.nId;
    }
    EXPECT_EQ(7, unaddressed);  // the five group boxes, "Background" and the banner
    // The list's columns: 70 pixels and the rest of its client width.
    RECT rcList{};
    GetClientRect(page.Item(IDC_INPUT_LIST), &rcList);
    EXPECT_EQ(70, SendMessageW(page.Item(IDC_INPUT_LIST), LVM_GETCOLUMNWIDTH, 0, 0));
    EXPECT_EQ(rcList.right - 70, SendMessageW(page.Item(IDC_INPUT_LIST), LVM_GETCOLUMNWIDTH, 1, 0));
}

TEST_F(LayoutTest, TabOrderIsTemplateOrder)
{
    CShownPage page(static_cast<IOrvalenControl*>(m_pControl.Get()));
    const int order[] = {IDC_ALPHA_SLIDER,         IDC_INPUT_LIST,           IDC_TRANSLATION_X_SLIDER,
                         IDC_TRANSLATION_Y_SLIDER, IDC_TRANSLATION_Z_SLIDER, IDC_ROTATION_X_SLIDER,
                         IDC_ROTATION_Y_SLIDER,    IDC_ROTATION_Z_SLIDER,    IDC_SCALING_X_SLIDER,
                         IDC_SCALING_Y_SLIDER,     IDC_DEPTH_CHECK};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        EXPECT_EQ(page.Item(order[i + 1]), NextTabStopForTesting(page.Item(order[i]))) << order[i];
    // And the real key: Tab from the alpha slider lands on the list.
    SetFocus(page.Item(IDC_ALPHA_SLIDER));
    KeyForTesting(page.Item(IDC_ALPHA_SLIDER), VK_TAB);
    EXPECT_EQ(page.Item(IDC_INPUT_LIST), GetFocus());
}

TEST_F(LayoutTest, TheBannerIsItsBitmapAtItsOwnSize)
{
    CShownPage page(static_cast<IOrvalenControl*>(m_pControl.Get()));
    // Bitmap 104: 526 x 70, 24 bits, uncompressed, bottom-up.
    auto dword = [](std::size_t at) {
        const BYTE* p = g_abOrvalenBanner.data() + at;
        return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24));
    };
    EXPECT_EQ(40u, dword(0));
    EXPECT_EQ(526u, dword(4));
    EXPECT_EQ(70u, dword(8));  // positive: bottom row first
    EXPECT_EQ(24u, dword(12) >> 16);
    EXPECT_EQ(0u, dword(16));
    // The dialog shows it pixel for pixel at the banner's place: the top-left pixel is the file's
    // last row's first pixel.
    const BYTE* topLeft = g_abOrvalenBanner.data() + 40 + 1580 * 69;
    const int x = Px(7, 7, 4);
    const int y = Px(7, 13, 8);
    EXPECT_EQ(RGB(topLeft[2], topLeft[1], topLeft[0]), WindowPixelForTesting(page.Dialog(), x, y));
}

}  // namespace
