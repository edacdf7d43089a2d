// The property page's resources: dialog 101 (the page), string 102 (its title) and bitmap 104
// (the header banner), with the control identifiers, as one table that the module publishes and
// the page and its tests read.
#pragma once

#include <array>

#include "platform/ui/dialog_template.h"
#include "platform/win/module.h"

inline constexpr int IDD_ORVALEN_PAGE = 101;
inline constexpr int IDS_ORVALEN_TITLE = 102;
inline constexpr int IDB_ORVALEN_BANNER = 104;

inline constexpr int IDC_ALPHA_SLIDER = 1005;
inline constexpr int IDC_ALPHA_LABEL = 1010;
inline constexpr int IDC_INPUT_LIST = 1011;
inline constexpr int IDC_BACKGROUND_SWATCH = 1012;
inline constexpr int IDC_TRANSLATION_X_SLIDER = 1013;
inline constexpr int IDC_TRANSLATION_Y_SLIDER = 1014;
inline constexpr int IDC_TRANSLATION_Z_SLIDER = 1015;
inline constexpr int IDC_ROTATION_X_SLIDER = 1016;
inline constexpr int IDC_ROTATION_Y_SLIDER = 1017;
inline constexpr int IDC_ROTATION_Z_SLIDER = 1018;
inline constexpr int IDC_SCALING_X_SLIDER = 1019;
inline constexpr int IDC_SCALING_Y_SLIDER = 1020;
inline constexpr int IDC_SCALING_X_LABEL = 1022;
inline constexpr int IDC_SCALING_Y_LABEL = 1023;
inline constexpr int IDC_ROTATION_X_LABEL = 1025;
inline constexpr int IDC_ROTATION_Y_LABEL = 1026;
inline constexpr int IDC_ROTATION_Z_LABEL = 1027;
inline constexpr int IDC_TRANSLATION_X_LABEL = 1028;
inline constexpr int IDC_TRANSLATION_Y_LABEL = 1029;
inline constexpr int IDC_TRANSLATION_Z_LABEL = 1030;
inline constexpr int IDC_DEPTH_CHECK = 1031;
inline constexpr int IDC_HEADER_TITLE = 1032;
inline constexpr int IDC_HEADER_NOTICE = 1033;
inline constexpr int IDC_HEADER_LINK = 1034;

// The address the header link shows, and the one it opens (the same with its scheme).
inline constexpr const wchar_t* kOrvalenLinkText = L"kestrin.example/orvalen";
inline constexpr const wchar_t* kOrvalenLinkAddress = L"https://kestrin.example/orvalen";

// Dialog 101 as a table, in template order.
const DialogTemplate& OrvalenPageTemplate();

// The resources' bytes, constant data of the module (their addresses and sizes are constants, so a
// resource table naming them is built before any code runs):
//  - dialog 101: the extended template made from OrvalenPageTemplate at compile time;
//  - string 102: "Orvalen";
//  - bitmap 104, the banner: a BITMAPINFOHEADER and 526 x 70 pixels of 24 bits, bottom row first,
//    uncompressed. Its pixels are drawn while the module's static data is initialised.
inline constexpr DWORD kcbOrvalenPageDialog = 1706;
inline constexpr DWORD kcbOrvalenBanner = 40 + 1580 * 70;  // rows of 526 * 3 bytes padded to 1580
extern const std::array<BYTE, kcbOrvalenPageDialog> g_abOrvalenPageDialog;
inline constexpr WCHAR g_szOrvalenTitle[] = L"Orvalen";  // NOLINT(cppcoreguidelines-avoid-c-arrays)
extern const std::array<BYTE, kcbOrvalenBanner> g_abOrvalenBanner;

// The three as entries of a module's resource table.
extern const RESOURCE_ENTRY g_OrvalenPageResources[3];
