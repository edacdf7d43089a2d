#include "ui/page_resources.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "platform/ui/windows.h"

namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kGroupBox = kChild | BS_GROUPBOX;                                       // 0x50000007
constexpr DWORD kLabel = kChild | WS_GROUP | SS_LEFT;                                   // 0x50020000
constexpr DWORD kSlider = kChild | WS_TABSTOP | TBS_BOTH | TBS_NOTICKS;                 // 0x50010018
constexpr DWORD kList = kChild | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL |  // 0x5081080D
                        LVS_SHOWSELALWAYS | LVS_ALIGNLEFT;
constexpr DWORD kSwatch = kChild | WS_GROUP | SS_SUNKEN | SS_NOTIFY;  // 0x50021100
constexpr DWORD kCheck = kChild | WS_TABSTOP | BS_AUTOCHECKBOX;       // 0x50010003
constexpr DWORD kBitmap = kChild | SS_BITMAP;                         // 0x5000000E
constexpr DWORD kTitle = kChild | WS_GROUP | SS_CENTER;               // 0x50020001
constexpr DWORD kLink = kChild | WS_GROUP | SS_NOTIFY;                // 0x50020100

constexpr WORD kButton = kDialogClassButton;
constexpr WORD kStatic = kDialogClassStatic;
constexpr LPCWSTR kTrackbar = L"msctls_trackbar32";
constexpr LPCWSTR kListView = L"SysListView32";

constexpr std::array<DialogItemTemplate, 31> kItems{{
    {kGroupBox, 15, 335, 334, 33, -1, kButton, nullptr, L"Alpha", 0},
    {kLabel, 34, 351, 41, 8, IDC_ALPHA_LABEL, kStatic, nullptr, L"A = ", 0},
    {kSlider, 79, 347, 252, 15, IDC_ALPHA_SLIDER, 0, kTrackbar, L"", 0},
    {kList, 7, 56, 351, 70, IDC_INPUT_LIST, 0, kListView, L"", 0},
    {kLabel, 167, 386, 38, 8, -1, kStatic, nullptr, L"Background", 0},
    {kSwatch, 209, 382, 32, 16, IDC_BACKGROUND_SWATCH, kStatic, nullptr, L"", 0},
    {kGroupBox, 15, 263, 334, 68, -1, kButton, nullptr, L"Translation", 0},
    {kLabel, 34, 278, 41, 8, IDC_TRANSLATION_X_LABEL, kStatic, nullptr, L"X = ", 0},
    {kSlider, 79, 273, 252, 15, IDC_TRANSLATION_X_SLIDER, 0, kTrackbar, L"", 0},
    {kLabel, 34, 294, 41, 8, IDC_TRANSLATION_Y_LABEL, kStatic, nullptr, L"Y = ", 0},
    {kSlider, 79, 291, 252, 15, IDC_TRANSLATION_Y_SLIDER, 0, kTrackbar, L"", 0},
    {kLabel, 34, 313, 41, 8, IDC_TRANSLATION_Z_LABEL, kStatic, nullptr, L"Z = 100.000", 0},
    {kSlider, 79, 310, 252, 15, IDC_TRANSLATION_Z_SLIDER, 0, kTrackbar, L"", 0},
    {kGroupBox, 15, 191, 334, 69, -1, kButton, nullptr, L"Rotation", 0},
    {kSlider, 79, 197, 252, 15, IDC_ROTATION_X_SLIDER, 0, kTrackbar, L"", 0},
    {kSlider, 79, 216, 252, 15, IDC_ROTATION_Y_SLIDER, 0, kTrackbar, L"", 0},
    {kSlider, 79, 235, 252, 15, IDC_ROTATION_Z_SLIDER, 0, kTrackbar, L"", 0},
    {kLabel, 34, 203, 41, 8, IDC_ROTATION_X_LABEL, kStatic, nullptr, L"X = ", 0},
    {kLabel, 34, 220, 41, 8, IDC_ROTATION_Y_LABEL, kStatic, nullptr, L"Y = ", 0},
    {kLabel, 34, 240, 41, 8, IDC_ROTATION_Z_LABEL, kStatic, nullptr, L"Z = ", 0},
    {kGroupBox, 15, 130, 334, 57, -1, kButton, nullptr, L"Scaling", 0},
    {kSlider, 79, 143, 252, 15, IDC_SCALING_X_SLIDER, 0, kTrackbar, L"", 0},
    {kSlider, 79, 163, 252, 15, IDC_SCALING_Y_SLIDER, 0, kTrackbar, L"", 0},
    {kLabel, 34, 148, 41, 8, IDC_SCALING_X_LABEL, kStatic, nullptr, L"X = ", 0},
    {kLabel, 34, 168, 41, 8, IDC_SCALING_Y_LABEL, kStatic, nullptr, L"Y = ", 0},
    {kGroupBox, 15, 372, 134, 33, -1, kButton, nullptr, L"Depth Buffer", 0},
    {kCheck, 34, 387, 37, 10, IDC_DEPTH_CHECK, kButton, nullptr, L"Enable", 0},
    {kBitmap, 7, 7, 351, 43, -1, kStatic, nullptr, nullptr, IDB_ORVALEN_BANNER},
    {kTitle, 201, 14, 146, 8, IDC_HEADER_TITLE, kStatic, nullptr, L"Orvalen Filter 1.3", 0},
    {kLabel, 201, 24, 146, 8, IDC_HEADER_NOTICE, kStatic, nullptr, L"\u00A9 2026 Kestrin Media", 0},
    {kLink, 226, 34, 97, 8, IDC_HEADER_LINK, kStatic, nullptr, kOrvalenLinkText, 0},
}};

// Child, system menu, shell dialog font; shown by the frame.
constexpr DWORD kPageStyle = WS_CHILD | WS_SYSMENU | DS_SETFONT | DS_FIXEDSYS;  // 0x40080048

constexpr DialogTemplate kPage{0, 0, kPageStyle, 0, 0, 365, 417, L"MS Shell Dlg", 8, FW_NORMAL, 0, 0, kItems};

// ---- the banner ------------------------------------------------------------------------------

constexpr int kBannerWidth = 526;
constexpr int kBannerHeight = 70;

struct Rgb {
    float r, g, b;
};

Rgb Mix(Rgb a, Rgb b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

float SmoothStep(float e0, float e1, float x)
{
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Coverage (0 to 1, one soft pixel of edge) of a rectangle of half-size hw, hh centred at cx, cy
// and turned by angle a, at pixel centre x, y.
float Card(float x, float y, float cx, float cy, float hw, float hh, float a)
{
    const float dx = x - cx;
    const float dy = y - cy;
    const float u = dx * std::cos(a) + dy * std::sin(a);
    const float v = -dx * std::sin(a) + dy * std::cos(a);
    const float d = std::max(std::abs(u) - hw, std::abs(v) - hh);
    return std::clamp(0.5f - d, 0.0f, 1.0f);
}

// The banner: a dark panel as the logo strip has it, with three picture cards stacked and turned
// like layers in the mixer's scene, fading at the right into the dialog's face, where the header
// title, notice and link stand.
std::array<BYTE, kcbOrvalenBanner> MakeBanner()
{
    const Rgb panelTop{0.10f, 0.14f, 0.22f};
    const Rgb panelBottom{0.05f, 0.07f, 0.12f};
    const Rgb face{240.0f / 255.0f, 240.0f / 255.0f, 240.0f / 255.0f};
    struct Layer {
        float cx, cy, hw, hh, angle;
        Rgb colour;
        float alpha;
    };
    const std::array<Layer, 3> layers{{
        {70.0f, 38.0f, 46.0f, 24.0f, -0.10f, {0.85f, 0.33f, 0.20f}, 0.95f},
        {124.0f, 34.0f, 42.0f, 22.0f, 0.16f, {0.95f, 0.74f, 0.22f}, 0.70f},
        {176.0f, 36.0f, 40.0f, 21.0f, -0.28f, {0.20f, 0.70f, 0.78f}, 0.60f},
    }};

    constexpr int kStride = ((kBannerWidth * 24 + 31) / 32) * 4;
    static_assert(40 + kStride * kBannerHeight == kcbOrvalenBanner);
    std::array<BYTE, kcbOrvalenBanner> dib{};
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) dib[at + static_cast<std::size_t>(i)] = static_cast<BYTE>(v >> (8 * i));
    };
    put32(0, 40);  // BITMAPINFOHEADER: size, width, height (positive: bottom-up), planes 1, 24 bits
    put32(4, kBannerWidth);
    put32(8, kBannerHeight);
    put32(12, 1u | (24u << 16));
    put32(16, 0);  // uncompressed
    put32(20, static_cast<std::uint32_t>(kStride * kBannerHeight));
    put32(24, 3780);  // 96 pixels per inch
    put32(28, 3780);

    for (int y = 0; y < kBannerHeight; ++y) {
        for (int x = 0; x < kBannerWidth; ++x) {
            const float px = static_cast<float>(x) + 0.5f;
            const float py = static_cast<float>(y) + 0.5f;
            Rgb c = Mix(panelTop, panelBottom, py / kBannerHeight);
            // A thin light rule along the bottom, as the logo strip's edge.
            if (y >= kBannerHeight - 3 && y < kBannerHeight - 2) c = Mix(c, {0.55f, 0.62f, 0.72f}, 0.8f);
            for (const Layer& l : layers) {
                const float shadow = Card(px - 2.5f, py - 2.5f, l.cx, l.cy, l.hw, l.hh, l.angle) * 0.45f;
                c = Mix(c, {0.0f, 0.0f, 0.0f}, shadow);
                const float cover = Card(px, py, l.cx, l.cy, l.hw, l.hh, l.angle) * l.alpha;
                // Each card is a small gradient picture of its own, lighter at the top.
                const Rgb shade =
                    Mix(l.colour, {1.0f, 1.0f, 1.0f}, 0.25f * (1.0f - (py - l.cy + l.hh) / (2.0f * l.hh)));
                c = Mix(c, shade, cover);
                c = Mix(c, {1.0f, 1.0f, 1.0f},
                        (Card(px, py, l.cx, l.cy, l.hw, l.hh, l.angle) -
                         Card(px, py, l.cx, l.cy, l.hw - 1.0f, l.hh - 1.0f, l.angle)) *
                            0.6f);
            }
            // The fade into the face colour behind the header texts.
            c = Mix(c, face, SmoothStep(236.0f, 330.0f, px));
            const std::size_t row = static_cast<std::size_t>(kBannerHeight - 1 - y);  // bottom-up
            BYTE* p = dib.data() + 40 + row * kStride + static_cast<std::size_t>(x) * 3;
            p[0] = static_cast<BYTE>(std::lround(std::clamp(c.b, 0.0f, 1.0f) * 255.0f));
            p[1] = static_cast<BYTE>(std::lround(std::clamp(c.g, 0.0f, 1.0f) * 255.0f));
            p[2] = static_cast<BYTE>(std::lround(std::clamp(c.r, 0.0f, 1.0f) * 255.0f));
        }
    }
    return dib;
}

}  // namespace

const DialogTemplate& OrvalenPageTemplate()
{
    return kPage;
}

static_assert(DialogTemplateSize(kPage) == kcbOrvalenPageDialog, "the page template's size has changed");
constinit const std::array<BYTE, kcbOrvalenPageDialog> g_abOrvalenPageDialog =
    BuildDialogTemplate<kcbOrvalenPageDialog>(kPage);

const std::array<BYTE, kcbOrvalenBanner> g_abOrvalenBanner = MakeBanner();

constinit const RESOURCE_ENTRY g_OrvalenPageResources[3] = {
    // NOLINT(cppcoreguidelines-avoid-c-arrays)
    {kRtDialog, IDD_ORVALEN_PAGE, g_abOrvalenPageDialog.data(), kcbOrvalenPageDialog},
    {kRtString, IDS_ORVALEN_TITLE, g_szOrvalenTitle, sizeof g_szOrvalenTitle - sizeof(WCHAR)},
    {kRtBitmap, IDB_ORVALEN_BANNER, g_abOrvalenBanner.data(), kcbOrvalenBanner},
};
