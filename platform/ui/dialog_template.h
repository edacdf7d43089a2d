// Extended dialog templates: the binary form the dialog manager reads (DLGTEMPLATEEX and its
// DLGITEMTEMPLATEEX records), written from a table and read back.
//
// A dialog is described once, as a DialogTemplate table of constants; BuildDialogTemplate turns it,
// at compile time, into the bytes a module carries as a dialog resource, and ParseDialogTemplate reads such
// bytes into a ParsedDialog, which is what the dialog manager builds windows from and what tests look at.
//
// Layout of the bytes (little-endian, strings UTF-16 and null-terminated):
//   header: WORD version 1, WORD signature 0xFFFF, DWORD help id, DWORD extended style,
//           DWORD style, WORD control count, SHORT x, y, cx, cy (dialog units),
//           menu, class (each a string, or 0xFFFF and an ordinal), caption string;
//           with DS_SETFONT: WORD point size, WORD weight, BYTE italic, BYTE character set, face.
//   then per control, starting on a 4-byte boundary: DWORD help id, DWORD extended style,
//           DWORD style, SHORT x, y, cx, cy, DWORD id, class (string or 0xFFFF and an ordinal:
//           0x0080 button, 0x0082 static), text (string or 0xFFFF and a resource number),
//           WORD count of creation bytes (0 here).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/com/types.h"

inline constexpr WORD kDialogClassButton = 0x0080;
inline constexpr WORD kDialogClassStatic = 0x0082;

struct DialogItemTemplate {
    DWORD dwStyle;
    std::int16_t x, y, cx, cy;  // dialog units
    int nId;                    // -1: a control the code never addresses
    WORD wClassOrdinal;         // kDialogClassButton or kDialogClassStatic, or 0 with pszClass
    LPCWSTR pszClass;           // a class name ("msctls_trackbar32", "SysListView32") when the ordinal is 0
    LPCWSTR pszText;            // the initial text, or null with wTextResource
    WORD wTextResource;         // a resource number in place of the text (a static's bitmap), else 0
};

struct DialogTemplate {
    DWORD dwHelpId;
    DWORD dwExStyle;
    DWORD dwStyle;
    std::int16_t x, y, cx, cy;
    LPCWSTR pszFace;  // the font, when dwStyle has DS_SETFONT
    WORD wPointSize;
    WORD wWeight;
    BYTE bItalic;
    BYTE bCharSet;
    std::span<const DialogItemTemplate> items;
};

namespace dialog_template_detail {

// Writes the template's bytes through put(offset, byte); returns the count. Used twice at compile
// time: once to size the array, once to fill it.
template <typename Put>
constexpr std::size_t Write(const DialogTemplate& d, Put put)
{
    std::size_t n = 0;
    auto byte = [&](BYTE b) { put(n++, b); };
    auto word = [&](WORD w) {
        byte(static_cast<BYTE>(w & 0xFF));
        byte(static_cast<BYTE>(w >> 8));
    };
    auto dword = [&](DWORD v) {
        word(static_cast<WORD>(v & 0xFFFF));
        word(static_cast<WORD>(v >> 16));
    };
    auto string = [&](LPCWSTR psz) {
        for (; psz && *psz; ++psz) {
            const auto c = static_cast<std::uint32_t>(*psz);
            if (c >= 0x10000) {  // beyond the basic plane: a surrogate pair
                word(static_cast<WORD>(0xD800 + ((c - 0x10000) >> 10)));
                word(static_cast<WORD>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else {
                word(static_cast<WORD>(c));
            }
        }
        word(0);
    };
    word(1);
    word(0xFFFF);
    dword(d.dwHelpId);
    dword(d.dwExStyle);
    dword(d.dwStyle);
    word(static_cast<WORD>(d.items.size()));
    word(static_cast<WORD>(d.x));
    word(static_cast<WORD>(d.y));
    word(static_cast<WORD>(d.cx));
    word(static_cast<WORD>(d.cy));
    word(0);                 // no menu
    word(0);                 // the predefined dialog class
    string(L"");             // no caption
    if (d.dwStyle & 0x40) {  // DS_SETFONT
        word(d.wPointSize);
        word(d.wWeight);
        byte(d.bItalic);
        byte(d.bCharSet);
        string(d.pszFace);
    }
    for (const DialogItemTemplate& item : d.items) {
        while (n % 4) byte(0);
        dword(0);  // help id
        dword(0);  // extended style
        dword(item.dwStyle);
        word(static_cast<WORD>(item.x));
        word(static_cast<WORD>(item.y));
        word(static_cast<WORD>(item.cx));
        word(static_cast<WORD>(item.cy));
        dword(static_cast<DWORD>(item.nId));
        if (item.wClassOrdinal) {
            word(0xFFFF);
            word(item.wClassOrdinal);
        } else {
            string(item.pszClass);
        }
        if (item.wTextResource) {
            word(0xFFFF);
            word(item.wTextResource);
        } else {
            string(item.pszText);
        }
        word(0);  // no creation data
    }
    return n;
}

}  // namespace dialog_template_detail

// The size of the template's bytes.
constexpr std::size_t DialogTemplateSize(const DialogTemplate& dialog)
{
    return dialog_template_detail::Write(dialog, [](std::size_t, BYTE) {});
}

// The template's bytes, at compile time: N must be DialogTemplateSize(dialog).
template <std::size_t N>
constexpr std::array<BYTE, N> BuildDialogTemplate(const DialogTemplate& dialog)
{
    std::array<BYTE, N> bytes{};
    dialog_template_detail::Write(dialog, [&](std::size_t i, BYTE b) {
        if (i < N) bytes[i] = b;
    });
    return bytes;
}

struct ParsedDialogItem {
    DWORD dwHelpId = 0;
    DWORD dwExStyle = 0;
    DWORD dwStyle = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    int nId = 0;
    WORD wClassOrdinal = 0;  // 0 when the class is given by name
    std::wstring strClass;
    std::wstring strText;
    WORD wTextResource = 0;  // non-zero when the text is a resource number
};

struct ParsedDialog {
    DWORD dwHelpId = 0;
    DWORD dwExStyle = 0;
    DWORD dwStyle = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::wstring strCaption;
    std::wstring strFace;
    WORD wPointSize = 0;
    WORD wWeight = 0;
    BYTE bItalic = 0;
    BYTE bCharSet = 0;
    std::vector<ParsedDialogItem> items;
};

// Nullopt when the bytes are not an extended template or end before it does.
std::optional<ParsedDialog> ParseDialogTemplate(std::span<const BYTE> bytes);
