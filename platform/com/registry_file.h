// The registry's file: a text file in the Windows .reg form, read into a document and written back.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CLASSES_ROOT\CLSID\{43D6A0A2-E0FF-4C86-8319-B5A42DF76E8C}]
//   @="Kestrin Orvalen"
//
//   [HKEY_CLASSES_ROOT\CLSID\{43D6A0A2-E0FF-4C86-8319-B5A42DF76E8C}\InprocServer32]
//   @="/usr/local/lib/orvalen/Orvalen.so"
//   "ThreadingModel"="Both"
//
// The text is UTF-8 (a UTF-8 byte-order mark is accepted) with LF or CRLF line ends. The first
// line that is not blank is the header line above. A key is a line "[ROOT\path]" naming its full
// path from one of the predefined roots; the value lines below it belong to it until the next key.
// A value line is `@=` (the default value) or `"name"=` followed by one of
//   "text"          REG_SZ; inside the quotes \\ stands for \ and \" for "
//   dword:0000abcd  REG_DWORD, eight hex digits
//   hex:01,ff       REG_BINARY, bytes as two hex digits separated by commas
//   hex(N):01,ff    any other type N (hex), kept byte for byte
// A hex list may go on over several lines, each but the last ending in a backslash. Lines
// beginning with ';' are comments; they stay with the key that follows them (or the end of the
// file) when the file is written again. The .reg forms for deleting keys and values ("[-key]",
// "name"=-) have no meaning in a stored registry and make the file malformed, as does anything
// else not listed here.
//
// A parent key exists when any key below it does; the document lists such parents as keys of
// their own. Key paths and value names compare without regard to case, as the platform's do.
//
// Looking a key up by its path takes constant time, so that reading a file of n keys takes time
// in proportion to n.
//
// Threads: a document is a plain value; callers serialise their own use of one (lookups fill an
// index, so even const calls must not run at once on one document).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/com/types.h"

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr std::string_view kRegistryHeader = "Windows Registry Editor Version 5.00";

// One value of a key. A REG_SZ value written as text holds that text (without a terminating null)
// and no bytes; every other value, a REG_SZ given as hex(1) included, holds its bytes.
struct CRegistryValue {
    std::wstring strName;  // empty: the default value "@"
    DWORD dwType = REG_SZ;
    std::wstring strText;            // REG_SZ as text
    std::vector<std::uint8_t> data;  // every other value
};

struct CRegistryKey {
    std::wstring strPath;                // "HKEY_CLASSES_ROOT\CLSID\{...}", as first written
    std::vector<std::string> comments;   // comment lines just before the key, with their ';'
    std::vector<CRegistryValue> values;  // in file order
};

class CRegistryDocument {
public:
    // Index of the key with that path, or -1.
    [[nodiscard]] std::ptrdiff_t Find(std::wstring_view path) const;
    // Whether the key exists (listed, or a parent of a listed key).
    [[nodiscard]] bool Exists(std::wstring_view path) const;
    // The key, created with every missing parent when absent; *pbCreated tells which. A new key
    // goes just after its parent's subtree, so that the document reads as a tree.
    CRegistryKey& Create(std::wstring_view path, bool* pbCreated = nullptr);
    // Removes the key and everything below it; false when there was none.
    bool DeleteTree(std::wstring_view path);
    // Removes everything below the key, the key itself staying; false when there was nothing.
    bool DeleteBelow(std::wstring_view path);
    // The paths of the keys just below path, in document order.
    [[nodiscard]] std::vector<std::wstring> SubkeyNames(std::wstring_view path) const;
    // The keys in document order: each parent before its subtree. Changed only through the calls
    // above, which keep the lookup index in step with them.
    [[nodiscard]] const std::vector<CRegistryKey>& Keys() const { return m_keys; }

    // Sets (replacing one of the same name) or finds a value of a key.
    static void SetValue(CRegistryKey& key, CRegistryValue value);
    [[nodiscard]] static const CRegistryValue* FindValue(const CRegistryKey& key, std::wstring_view name);

    std::vector<std::string> m_trailingComments;  // comments after the last key

private:
    friend bool ParseRegistryText(std::string_view text, CRegistryDocument* pDoc, std::string* pError);
    void Reindex() const;

    std::vector<CRegistryKey> m_keys;  // in document order
    // Folded path -> index in m_keys; rebuilt after a key is inserted or removed.
    mutable std::unordered_map<std::wstring, std::size_t> m_index;
    mutable bool m_bIndexed = false;
};

// Whether text can stand in the file as a key path, a value name or a REG_SZ text: it holds no
// control character but the tab.
bool IsStorableRegistryText(std::wstring_view text);
// Paths and names compare as the platform's registry compares them: without regard to case.
bool RegistryNamesEqual(std::wstring_view a, std::wstring_view b);
// Whether path is below (not equal to) parent.
bool RegistryPathIsBelow(std::wstring_view path, std::wstring_view parent);

// Parses the text of a registry file. On failure returns false, leaves *pDoc as it was and puts a
// sentence naming the line in *pError ("line 7: a value line outside any key").
[[nodiscard]] bool ParseRegistryText(std::string_view text, CRegistryDocument* pDoc, std::string* pError);

// The text of a document in the form above; ParseRegistryText gives the same document back.
std::string FormatRegistryText(const CRegistryDocument& doc);
