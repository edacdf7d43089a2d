#include "platform/ui/dialog_template.h"

#include <cstring>

namespace {

class CReader {
public:
    explicit CReader(std::span<const BYTE> bytes) : m_bytes(bytes) {}
    bool Ok() const { return m_bOk; }
    WORD Word()
    {
        if (m_nPos + 2 > m_bytes.size()) {
            m_bOk = false;
            return 0;
        }
        const WORD w = static_cast<WORD>(m_bytes[m_nPos] | (m_bytes[m_nPos + 1] << 8));
        m_nPos += 2;
        return w;
    }
    std::int16_t Short() { return static_cast<std::int16_t>(Word()); }
    DWORD Dword()
    {
        const DWORD lo = Word();
        return lo | (static_cast<DWORD>(Word()) << 16);
    }
    BYTE Byte()
    {
        if (m_nPos >= m_bytes.size()) {
            m_bOk = false;
            return 0;
        }
        return m_bytes[m_nPos++];
    }
    std::wstring String()
    {
        std::wstring s;
        while (m_bOk) {
            const WORD w = Word();
            if (w == 0 || !m_bOk) break;
            if (w >= 0xD800 && w < 0xDC00) {
                const WORD low = Word();
                s += static_cast<wchar_t>(0x10000 + ((w - 0xD800) << 10) + (low - 0xDC00));
            } else {
                s += static_cast<wchar_t>(w);
            }
        }
        return s;
    }
    // A string or an ordinal: returns the ordinal (0 for a string, which goes to *pText).
    WORD StringOrOrdinal(std::wstring* pText)
    {
        if (m_nPos + 2 <= m_bytes.size() && m_bytes[m_nPos] == 0xFF && m_bytes[m_nPos + 1] == 0xFF) {
            Word();
            return Word();
        }
        *pText = String();
        return 0;
    }
    void AlignDword()
    {
        m_nPos = (m_nPos + 3) & ~std::size_t{3};
        if (m_nPos > m_bytes.size()) m_bOk = false;
    }
    void Skip(std::size_t n)
    {
        m_nPos += n;
        if (m_nPos > m_bytes.size()) m_bOk = false;
    }

private:
    std::span<const BYTE> m_bytes;
    std::size_t m_nPos = 0;
    bool m_bOk = true;
};

constexpr DWORD kSetFont = 0x40;  // DS_SETFONT: the header carries the font

}  // namespace

std::optional<ParsedDialog> ParseDialogTemplate(std::span<const BYTE> bytes)
{
    CReader r(bytes);
    if (r.Word() != 1 || r.Word() != 0xFFFF) return std::nullopt;
    ParsedDialog d;
    d.dwHelpId = r.Dword();
    d.dwExStyle = r.Dword();
    d.dwStyle = r.Dword();
    const WORD nItems = r.Word();
    d.x = r.Short();
    d.y = r.Short();
    d.cx = r.Short();
    d.cy = r.Short();
    std::wstring ignored;
    if (r.StringOrOrdinal(&ignored) != 0 || !ignored.empty()) return std::nullopt;  // menus are not supported
    r.StringOrOrdinal(&ignored);  // window class: always the dialog's own
    d.strCaption = r.String();
    if (d.dwStyle & kSetFont) {
        d.wPointSize = r.Word();
        d.wWeight = r.Word();
        d.bItalic = r.Byte();
        d.bCharSet = r.Byte();
        d.strFace = r.String();
    }
    for (WORD i = 0; i < nItems && r.Ok(); ++i) {
        r.AlignDword();
        ParsedDialogItem item;
        item.dwHelpId = r.Dword();
        item.dwExStyle = r.Dword();
        item.dwStyle = r.Dword();
        item.x = r.Short();
        item.y = r.Short();
        item.cx = r.Short();
        item.cy = r.Short();
        item.nId = static_cast<int>(r.Dword());
        item.wClassOrdinal = r.StringOrOrdinal(&item.strClass);
        item.wTextResource = r.StringOrOrdinal(&item.strText);
        r.Skip(r.Word());
        d.items.push_back(std::move(item));
    }
    if (!r.Ok()) return std::nullopt;
    return d;
}
