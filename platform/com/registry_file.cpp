#include "platform/com/registry_file.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <optional>

#include "platform/com/text.h"

namespace {

constexpr std::wstring_view kRoots[] = {L"HKEY_CLASSES_ROOT", L"HKEY_CURRENT_USER", L"HKEY_LOCAL_MACHINE",
                                        L"HKEY_USERS", L"HKEY_CURRENT_CONFIG"};

wchar_t Fold(wchar_t c)
{
    return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

std::wstring_view ParentOf(std::wstring_view path)
{
    const std::size_t slash = path.rfind(L'\\');
    return slash == std::wstring_view::npos ? std::wstring_view() : path.substr(0, slash);
}

// A path of non-empty components under a predefined root.
bool IsValidPath(std::wstring_view path)
{
    const std::size_t slash = path.find(L'\\');
    const std::wstring_view root = path.substr(0, slash);
    if (std::none_of(std::begin(kRoots), std::end(kRoots),
                     [&](std::wstring_view r) { return RegistryNamesEqual(r, root); }))
        return false;
    if (slash == std::wstring_view::npos) return true;
    const std::wstring_view rest = path.substr(slash + 1);
    return !rest.empty() && rest.front() != L'\\' && rest.back() != L'\\' &&
           rest.find(L"\\\\") == std::wstring_view::npos;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Blanks at either end of a line: spaces, tabs and carriage returns. A stray CR at a line's end
// (more than the one of a CRLF ending) is dropped too, so that what is written reads back the same.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}
std::string_view TrimRight(std::string_view s)
{
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}
std::string_view TrimLeft(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

// Reads a quoted string at the start of s (which begins with '"'), unescaping \\ and \". Moves s
// past the closing quote; nullopt when it does not close or holds another escape.
std::optional<std::string> ReadQuoted(std::string_view* s)
{
    std::string out;
    std::size_t i = 1;
    for (; i < s->size(); ++i) {
        const char c = (*s)[i];
        if (c == '"') {
            s->remove_prefix(i + 1);
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= s->size() || ((*s)[i + 1] != '\\' && (*s)[i + 1] != '"')) return std::nullopt;
            out += (*s)[++i];
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

// Parses "01,ff,..." (the whole text) into bytes.
bool ParseHexList(std::string_view s, std::vector<std::uint8_t>* pBytes)
{
    s = TrimRight(TrimLeft(s));
    if (s.empty()) return true;
    for (;;) {
        s = TrimLeft(s);
        if (s.size() < 2 || HexDigit(s[0]) < 0 || HexDigit(s[1]) < 0) return false;
        pBytes->push_back(static_cast<std::uint8_t>(HexDigit(s[0]) * 16 + HexDigit(s[1])));
        s = TrimLeft(s.substr(2));
        if (s.empty()) return true;
        if (s.front() != ',') return false;
        s.remove_prefix(1);
    }
}

// Parses the value part of a value line (after '='); the joined text of continued hex lines.
bool ParseValueData(std::string_view s, CRegistryValue* pValue)
{
    s = TrimRight(s);
    if (!s.empty() && s.front() == '"') {
        const std::optional<std::string> text = ReadQuoted(&s);
        if (!text || !TrimRight(s).empty()) return false;
        pValue->dwType = REG_SZ;
        pValue->strText = WideFromUtf8(*text);
        return IsStorableRegistryText(pValue->strText);
    }
    if (s.starts_with("dword:")) {
        s.remove_prefix(6);
        if (s.empty() || s.size() > 8) return false;
        std::uint32_t v = 0;
        for (const char c : s) {
            if (HexDigit(c) < 0) return false;
            v = (v << 4) | static_cast<std::uint32_t>(HexDigit(c));
        }
        pValue->dwType = REG_DWORD;
        pValue->data = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                        static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        return true;
    }
    if (s.starts_with("hex:")) {
        pValue->dwType = REG_BINARY;
        return ParseHexList(s.substr(4), &pValue->data);
    }
    if (s.starts_with("hex(")) {
        const std::size_t close = s.find("):");
        if (close == std::string_view::npos || close == 4 || close > 12) return false;
        std::uint32_t type = 0;
        for (const char c : s.substr(4, close - 4)) {
            if (HexDigit(c) < 0) return false;
            type = (type << 4) | static_cast<std::uint32_t>(HexDigit(c));
        }
        pValue->dwType = type;
        return ParseHexList(s.substr(close + 2), &pValue->data);
    }
    return false;
}

std::string Escaped(std::wstring_view text)
{
    std::string out = "\"";
    for (const char c : Utf8FromWide(text)) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string HexList(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    char buffer[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buffer, sizeof(buffer), i ? ",%02x" : "%02x", bytes[i]);
        out += buffer;
    }
    return out;
}

std::string FormatValue(const CRegistryValue& value)
{
    std::string line = value.strName.empty() ? "@" : Escaped(value.strName);
    line += '=';
    char buffer[32];
    if (value.dwType == REG_SZ && value.data.empty()) {
        line += Escaped(value.strText);
    } else if (value.dwType == REG_DWORD && value.data.size() == 4) {
        const std::uint32_t v = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                                (static_cast<std::uint32_t>(value.data[3]) << 24);
        std::snprintf(buffer, sizeof(buffer), "dword:%08x", v);
        line += buffer;
    } else if (value.dwType == REG_BINARY) {
        line += "hex:" + HexList(value.data);
    } else {
        std::snprintf(buffer, sizeof(buffer), "hex(%x):", value.dwType);
        line += buffer + HexList(value.data);
    }
    return line;
}

}  // namespace

bool IsStorableRegistryText(std::wstring_view text)
{
    return std::none_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x20 && c != L'\t'; });
}

bool RegistryNamesEqual(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

bool RegistryPathIsBelow(std::wstring_view path, std::wstring_view parent)
{
    return path.size() > parent.size() + 1 && path[parent.size()] == L'\\' &&
           RegistryNamesEqual(path.substr(0, parent.size()), parent);
}

std::ptrdiff_t CRegistryDocument::Find(std::wstring_view path) const
{
    for (std::size_t i = 0; i < m_keys.size(); ++i)
        if (RegistryNamesEqual(m_keys[i].strPath, path)) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

bool CRegistryDocument::Exists(std::wstring_view path) const
{
    if (path.find(L'\\') == std::wstring_view::npos) return IsValidPath(path);  // a root
    return std::any_of(m_keys.begin(), m_keys.end(), [&](const CRegistryKey& k) {
        return RegistryNamesEqual(k.strPath, path) || RegistryPathIsBelow(k.strPath, path);
    });
}

CRegistryKey& CRegistryDocument::Create(std::wstring_view path, bool* pbCreated)
{
    if (pbCreated) *pbCreated = false;
    if (const std::ptrdiff_t i = Find(path); i >= 0) return m_keys[static_cast<std::size_t>(i)];
    if (pbCreated) *pbCreated = true;
    const std::wstring_view parent = ParentOf(path);
    std::size_t at = m_keys.size();
    if (parent.find(L'\\') != std::wstring_view::npos) {
        Create(parent);
        // Just after the parent's subtree, so that the file reads as a tree.
        for (std::size_t i = 0; i < m_keys.size(); ++i)
            if (RegistryNamesEqual(m_keys[i].strPath, parent) ||
                RegistryPathIsBelow(m_keys[i].strPath, parent))
                at = i + 1;
    }
    CRegistryKey key;
    key.strPath = std::wstring(path);
    return *m_keys.insert(m_keys.begin() + static_cast<std::ptrdiff_t>(at), std::move(key));
}

bool CRegistryDocument::DeleteTree(std::wstring_view path)
{
    const std::size_t before = m_keys.size();
    std::erase_if(m_keys, [&](const CRegistryKey& k) {
        return RegistryNamesEqual(k.strPath, path) || RegistryPathIsBelow(k.strPath, path);
    });
    return m_keys.size() != before;
}

std::vector<std::wstring> CRegistryDocument::SubkeyNames(std::wstring_view path) const
{
    std::vector<std::wstring> names;
    for (const CRegistryKey& k : m_keys) {
        if (!RegistryPathIsBelow(k.strPath, path)) continue;
        const std::wstring_view rest = std::wstring_view(k.strPath).substr(path.size() + 1);
        const std::wstring name(rest.substr(0, rest.find(L'\\')));
        if (std::none_of(names.begin(), names.end(),
                         [&](const std::wstring& n) { return RegistryNamesEqual(n, name); }))
            names.push_back(name);
    }
    return names;
}

void CRegistryDocument::SetValue(CRegistryKey& key, CRegistryValue value)
{
    for (CRegistryValue& v : key.values) {
        if (RegistryNamesEqual(v.strName, value.strName)) {
            v = std::move(value);
            return;
        }
    }
    key.values.push_back(std::move(value));
}

const CRegistryValue* CRegistryDocument::FindValue(const CRegistryKey& key, std::wstring_view name)
{
    for (const CRegistryValue& v : key.values)
        if (RegistryNamesEqual(v.strName, name)) return &v;
    return nullptr;
}

bool ParseRegistryText(std::string_view text, CRegistryDocument* pDoc, std::string* pError)
{
    auto fail = [&](std::size_t line, const char* what) {
        *pError = "line " + std::to_string(line) + ": " + what;
        return false;
    };
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!IsValidUtf8(text)) return fail(0, "the file is not UTF-8 text");
    if (text.find('\0') != std::string_view::npos) return fail(0, "the file holds a null byte");

    CRegistryDocument doc;
    std::vector<std::string> comments;
    CRegistryKey* pKey = nullptr;
    std::vector<std::wstring> listed;  // keys given by a line of their own (parents may be implied)
    bool bHeader = false;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view trimmed = TrimRight(TrimLeft(line));
        if (trimmed.empty()) continue;
        if (!bHeader) {
            if (trimmed != kRegistryHeader)
                return fail(lineNo, "the file does not begin with the registry header");
            bHeader = true;
            continue;
        }
        if (trimmed.front() == ';') {
            comments.emplace_back(trimmed);
            continue;
        }
        if (trimmed.front() == '[') {
            if (trimmed.back() != ']') return fail(lineNo, "a key line without its closing bracket");
            if (trimmed.size() > 1 && trimmed[1] == '-')
                return fail(lineNo, "a key deletion has no place in a stored registry");
            const std::wstring path = WideFromUtf8(trimmed.substr(1, trimmed.size() - 2));
            if (!IsValidPath(path) || !IsStorableRegistryText(path))
                return fail(lineNo, "a key path that is not below a predefined root");
            if (std::any_of(listed.begin(), listed.end(),
                            [&](const std::wstring& p) { return RegistryNamesEqual(p, path); }))
                return fail(lineNo, "a key listed twice");
            listed.push_back(path);
            pKey = &doc.Create(path);
            pKey->comments.insert(pKey->comments.end(), comments.begin(), comments.end());
            comments.clear();
            continue;
        }
        if (pKey == nullptr) return fail(lineNo, "a value line outside any key");
        CRegistryValue value;
        std::string_view rest = trimmed;
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else if (rest.front() == '"') {
            const std::optional<std::string> name = ReadQuoted(&rest);
            if (!name || name->empty()) return fail(lineNo, "a malformed value name");
            value.strName = WideFromUtf8(*name);
            if (!IsStorableRegistryText(value.strName))
                return fail(lineNo, "a value name with a control character");
        } else {
            return fail(lineNo, "a line that is neither a key, a value nor a comment");
        }
        rest = TrimLeft(rest);
        if (rest.empty() || rest.front() != '=') return fail(lineNo, "a value name without '='");
        std::string data(TrimLeft(rest.substr(1)));
        // A hex list continues on the next line after a trailing backslash.
        while (data.starts_with("hex") && !data.empty() && data.back() == '\\') {
            data.pop_back();
            if (text.empty()) return fail(lineNo, "a continued hex list ends with the file");
            const std::size_t next = text.find('\n');
            std::string_view more = text.substr(0, next);
            text = next == std::string_view::npos ? std::string_view() : text.substr(next + 1);
            ++lineNo;
            if (!more.empty() && more.back() == '\r') more.remove_suffix(1);
            data += TrimRight(TrimLeft(more));
        }
        if (data == "-") return fail(lineNo, "a value deletion has no place in a stored registry");
        if (!ParseValueData(data, &value)) return fail(lineNo, "a malformed value");
        CRegistryDocument::SetValue(*pKey, std::move(value));
    }
    if (!bHeader) return fail(lineNo, "the file does not begin with the registry header");
    doc.m_trailingComments = std::move(comments);
    *pDoc = std::move(doc);
    return true;
}

std::string FormatRegistryText(const CRegistryDocument& doc)
{
    std::string out(kRegistryHeader);
    out += "\n\n";
    for (const CRegistryKey& key : doc.m_keys) {
        for (const std::string& comment : key.comments) out += comment + "\n";
        out += "[" + Utf8FromWide(key.strPath) + "]\n";
        for (const CRegistryValue& value : key.values) out += FormatValue(value) + "\n";
        out += "\n";
    }
    for (const std::string& comment : doc.m_trailingComments) out += comment + "\n";
    return out;
}
