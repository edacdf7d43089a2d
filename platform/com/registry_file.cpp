#include "platform/com/registry_file.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/com/text.h"

namespace {

constexpr std::wstring_view kRoots[] = {L"HKEY_CLASSES_ROOT", L"HKEY_CURRENT_USER", L"HKEY_LOCAL_MACHINE",
                                        L"HKEY_USERS", L"HKEY_CURRENT_CONFIG"};

wchar_t Fold(wchar_t c)
{
    // ASCII, nearly every character of a registry, without the library call (and the same in
    // every locale).
    if (c < 0x80) return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
    return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

// The form paths are looked up by: folded as RegistryNamesEqual compares them.
std::wstring Folded(std::wstring_view text)
{
    std::wstring folded(text);
    for (wchar_t& c : folded) c = Fold(c);
    return folded;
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

void CRegistryDocument::Reindex() const
{
    m_index.clear();
    m_index.reserve(m_keys.size());
    for (std::size_t i = 0; i < m_keys.size(); ++i) m_index.emplace(Folded(m_keys[i].strPath), i);
    m_bIndexed = true;
}

std::ptrdiff_t CRegistryDocument::Find(std::wstring_view path) const
{
    if (!m_bIndexed) Reindex();
    const auto it = m_index.find(Folded(path));
    return it == m_index.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

bool CRegistryDocument::Exists(std::wstring_view path) const
{
    if (path.find(L'\\') == std::wstring_view::npos) return IsValidPath(path);  // a root
    // Every parent of a key is a key of its own (Create and the parser make them).
    return Find(path) >= 0;
}

CRegistryKey& CRegistryDocument::Create(std::wstring_view path, bool* pbCreated)
{
    if (pbCreated) *pbCreated = false;
    if (const std::ptrdiff_t i = Find(path); i >= 0) return m_keys[static_cast<std::size_t>(i)];
    if (pbCreated) *pbCreated = true;
    // The key and its missing parents, deepest first.
    std::vector<std::wstring_view> missing{path};
    std::wstring_view parent = ParentOf(path);
    std::ptrdiff_t iParent = -1;
    while (parent.find(L'\\') != std::wstring_view::npos) {
        iParent = Find(parent);
        if (iParent >= 0) break;
        missing.push_back(parent);
        parent = ParentOf(parent);
    }
    // Just after the parent's subtree (a subtree is contiguous, so the last key at or below the
    // parent ends it); a key below a root goes at the end.
    std::size_t at = m_keys.size();
    if (iParent >= 0) {
        while (at > static_cast<std::size_t>(iParent) + 1 &&
               !RegistryPathIsBelow(m_keys[at - 1].strPath, parent))
            --at;
    }
    const bool bAppending = at == m_keys.size();
    std::vector<CRegistryKey> keys(missing.size());
    for (std::size_t k = 0; k < missing.size(); ++k)
        keys[k].strPath = std::wstring(missing[missing.size() - 1 - k]);
    m_keys.insert(m_keys.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(keys.begin()),
                  std::make_move_iterator(keys.end()));
    if (bAppending && m_bIndexed) {
        for (std::size_t k = at; k < m_keys.size(); ++k) m_index.emplace(Folded(m_keys[k].strPath), k);
    } else {
        m_bIndexed = false;
    }
    return m_keys[at + missing.size() - 1];
}

bool CRegistryDocument::DeleteTree(std::wstring_view path)
{
    const std::size_t before = m_keys.size();
    std::erase_if(m_keys, [&](const CRegistryKey& k) {
        return RegistryNamesEqual(k.strPath, path) || RegistryPathIsBelow(k.strPath, path);
    });
    if (m_keys.size() == before) return false;
    m_bIndexed = false;
    return true;
}

bool CRegistryDocument::DeleteBelow(std::wstring_view path)
{
    const std::size_t before = m_keys.size();
    std::erase_if(m_keys, [&](const CRegistryKey& k) { return RegistryPathIsBelow(k.strPath, path); });
    if (m_keys.size() == before) return false;
    m_bIndexed = false;
    return true;
}

std::vector<std::wstring> CRegistryDocument::SubkeyNames(std::wstring_view path) const
{
    std::vector<std::wstring> names;
    std::size_t from = 0;
    std::size_t to = m_keys.size();
    if (path.find(L'\\') != std::wstring_view::npos) {  // a key's subtree follows it
        const std::ptrdiff_t i = Find(path);
        if (i < 0) return names;
        from = static_cast<std::size_t>(i) + 1;
        to = from;
        while (to < m_keys.size() && RegistryPathIsBelow(m_keys[to].strPath, path)) ++to;
    }
    for (std::size_t i = from; i < to; ++i) {
        const std::wstring& k = m_keys[i].strPath;
        if (!RegistryPathIsBelow(k, path)) continue;
        const std::wstring_view rest = std::wstring_view(k).substr(path.size() + 1);
        if (rest.find(L'\\') == std::wstring_view::npos) names.emplace_back(rest);  // a child's own key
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

namespace {

// The keys of a file being read, as a tree: each key's children in the order they were met. Read
// out parent first, this gives the order Create keeps (a new key just after its parent's subtree),
// in time proportional to the number of keys.
class CKeyTree {
public:
    // The node of the key, made with its missing parents when new.
    std::size_t Node(std::wstring_view path)
    {
        if (const auto it = m_byPath.find(Folded(path)); it != m_byPath.end()) return it->second;
        std::vector<std::wstring_view> missing{path};
        std::wstring_view parent = ParentOf(path);
        std::vector<std::size_t>* pSiblings = &m_top;
        while (parent.find(L'\\') != std::wstring_view::npos) {
            if (const auto it = m_byPath.find(Folded(parent)); it != m_byPath.end()) {
                pSiblings = &m_nodes[it->second].children;
                break;
            }
            missing.push_back(parent);
            parent = ParentOf(parent);
        }
        std::size_t node = 0;
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            node = m_nodes.size();
            pSiblings->push_back(node);  // before m_nodes grows: pSiblings may point into it
            m_nodes.emplace_back();
            m_nodes[node].key.strPath = std::wstring(*it);
            m_byPath.emplace(Folded(*it), node);
            pSiblings = &m_nodes[node].children;
        }
        return node;
    }
    CRegistryKey& Key(std::size_t node) { return m_nodes[node].key; }
    // Whether the key was given a line of its own before; marks it so.
    bool MarkListed(std::size_t node) { return std::exchange(m_nodes[node].bListed, true); }

    // The keys, each parent before its subtree, and the index from folded path to place in them.
    std::vector<CRegistryKey> TakeKeys(std::unordered_map<std::wstring, std::size_t>* pIndex)
    {
        std::vector<CRegistryKey> keys;
        keys.reserve(m_nodes.size());
        std::vector<std::size_t> placeOfNode(m_nodes.size());
        std::vector<std::pair<const std::vector<std::size_t>*, std::size_t>> stack{{&m_top, 0}};
        while (!stack.empty()) {
            auto& [pChildren, next] = stack.back();
            if (next == pChildren->size()) {
                stack.pop_back();
                continue;
            }
            const std::size_t node = (*pChildren)[next++];
            placeOfNode[node] = keys.size();
            keys.push_back(std::move(m_nodes[node].key));
            stack.emplace_back(&m_nodes[node].children, 0);
        }
        for (auto& [path, node] : m_byPath) node = placeOfNode[node];
        *pIndex = std::move(m_byPath);
        return keys;
    }

private:
    struct CNode {
        CRegistryKey key;
        std::vector<std::size_t> children;
        bool bListed = false;
    };
    std::vector<CNode> m_nodes;
    std::vector<std::size_t> m_top;  // keys just below a root (or roots listed as keys)
    std::unordered_map<std::wstring, std::size_t> m_byPath;
};

}  // namespace

bool ParseRegistryText(std::string_view text, CRegistryDocument* pDoc, std::string* pError)
{
    auto fail = [&](std::size_t line, const char* what) {
        *pError = "line " + std::to_string(line) + ": " + what;
        return false;
    };
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!IsValidUtf8(text)) return fail(0, "the file is not UTF-8 text");
    if (text.find('\0') != std::string_view::npos) return fail(0, "the file holds a null byte");

    CKeyTree tree;
    std::vector<std::string> comments;
    std::optional<std::size_t> key;  // the node of the key the value lines belong to
    std::unordered_map<std::wstring, std::size_t> valuesOfKey;  // its values: folded name -> index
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
            key = tree.Node(path);
            if (tree.MarkListed(*key)) return fail(lineNo, "a key listed twice");
            CRegistryKey& k = tree.Key(*key);
            k.comments.insert(k.comments.end(), comments.begin(), comments.end());
            comments.clear();
            valuesOfKey.clear();
            continue;
        }
        if (!key) return fail(lineNo, "a value line outside any key");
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
        // A name given twice keeps its last value, in the place of its first.
        std::vector<CRegistryValue>& values = tree.Key(*key).values;
        const auto [it, bNew] = valuesOfKey.emplace(Folded(value.strName), values.size());
        if (bNew)
            values.push_back(std::move(value));
        else
            values[it->second] = std::move(value);
    }
    if (!bHeader) return fail(lineNo, "the file does not begin with the registry header");
    CRegistryDocument doc;
    doc.m_keys = tree.TakeKeys(&doc.m_index);
    doc.m_bIndexed = true;
    doc.m_trailingComments = std::move(comments);
    *pDoc = std::move(doc);
    return true;
}

std::string FormatRegistryText(const CRegistryDocument& doc)
{
    std::string out(kRegistryHeader);
    out += "\n\n";
    for (const CRegistryKey& key : doc.Keys()) {
        for (const std::string& comment : key.comments) out += comment + "\n";
        out += "[" + Utf8FromWide(key.strPath) + "]\n";
        for (const CRegistryValue& value : key.values) out += FormatValue(value) + "\n";
        out += "\n";
    }
    for (const std::string& comment : doc.m_trailingComments) out += comment + "\n";
    return out;
}
