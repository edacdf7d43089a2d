#include "platform/win/version.h"

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/com/text.h"

namespace {

constexpr std::string_view kMagicLine = "ORVALEN-VERSIONINFO 1";
constexpr DWORD kBlockMagic = 0x4249564F;  // "OVIB"

struct BlockHeader {
    DWORD dwMagic;
    DWORD cbTotal;
    VS_FIXEDFILEINFO fixed;
    WORD wLanguage;
    WORD wCodePage;
};

// Reads n bytes at offset; false when the file is shorter.
bool ReadAt(std::ifstream& file, std::uint64_t offset, void* p, std::size_t n)
{
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(static_cast<char*>(p), static_cast<std::streamsize>(n));
    return file.good() && static_cast<std::size_t>(file.gcount()) == n;
}

// "1.3.0.0" as the two DWORDs of the fixed part.
bool ParseFourPartVersion(std::string_view text, DWORD* pMS, DWORD* pLS)
{
    unsigned parts[4] = {};
    int n = 0;
    for (std::size_t i = 0; n < 4; ++n) {
        std::size_t j = i;
        unsigned value = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && j - i < 5)
            value = value * 10 + static_cast<unsigned>(text[j++] - '0');
        if (j == i || value > 0xFFFF) return false;
        parts[n] = value;
        if (n < 3 && (j >= text.size() || text[j] != '.')) return false;
        i = j + 1;
        if (n == 3 && j != text.size()) return false;
    }
    *pMS = (parts[0] << 16) | parts[1];
    *pLS = (parts[2] << 16) | parts[3];
    return true;
}

std::optional<DWORD> ParseNamed(std::string_view text,
                                std::initializer_list<std::pair<std::string_view, DWORD>> names)
{
    for (const auto& [name, value] : names)
        if (text == name) return value;
    return std::nullopt;
}

bool ParseHex(std::string_view text, DWORD* pValue)
{
    if (text.empty() || text.size() > 8) return false;
    DWORD value = 0;
    for (const char c : text) {
        const int digit = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
        if (digit < 0) return false;
        value = (value << 4) | static_cast<DWORD>(digit);
    }
    *pValue = value;
    return true;
}

// Builds the block from the version text; empty on malformed text.
std::vector<std::byte> BuildBlock(std::string_view text)
{
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    if (!IsValidUtf8(text) || text.find('\0') != std::string_view::npos) return {};
    BlockHeader header{};
    header.dwMagic = kBlockMagic;
    header.fixed.dwSignature = VS_FFI_SIGNATURE;
    header.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    header.fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
    std::wstring strings;
    bool bFirst = true;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (bFirst) {
            if (line != kMagicLine) return {};
            bFirst = false;
            continue;
        }
        if (line.empty()) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) return {};
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        bool bOk = true;
        if (key == "FILEVERSION") {
            bOk = ParseFourPartVersion(value, &header.fixed.dwFileVersionMS, &header.fixed.dwFileVersionLS);
        } else if (key == "PRODUCTVERSION") {
            bOk = ParseFourPartVersion(value, &header.fixed.dwProductVersionMS,
                                       &header.fixed.dwProductVersionLS);
        } else if (key == "FILEOS") {
            const auto os =
                ParseNamed(value, {{"VOS_UNKNOWN", VOS_UNKNOWN}, {"VOS__WINDOWS32", VOS__WINDOWS32}});
            bOk = os.has_value();
            header.fixed.dwFileOS = os.value_or(0);
        } else if (key == "FILETYPE") {
            const auto type =
                ParseNamed(value, {{"VFT_UNKNOWN", VFT_UNKNOWN}, {"VFT_APP", VFT_APP}, {"VFT_DLL", VFT_DLL}});
            bOk = type.has_value();
            header.fixed.dwFileType = type.value_or(0);
        } else if (key == "\\VarFileInfo\\Translation") {
            DWORD translation = 0;
            bOk = value.size() == 8 && ParseHex(value, &translation);
            header.wLanguage = static_cast<WORD>(translation >> 16);
            header.wCodePage = static_cast<WORD>(translation & 0xFFFF);
        } else if (key.starts_with("\\StringFileInfo\\")) {
            strings += WideFromUtf8(key);
            strings += L'\0';
            strings += WideFromUtf8(value);
            strings += L'\0';
        } else {
            bOk = false;
        }
        if (!bOk) return {};
    }
    if (bFirst) return {};
    strings += L'\0';
    const std::size_t cbStrings = strings.size() * sizeof(wchar_t);
    header.cbTotal = static_cast<DWORD>(sizeof(BlockHeader) + cbStrings);
    std::vector<std::byte> block(header.cbTotal);
    std::memcpy(block.data(), &header, sizeof(header));
    std::memcpy(block.data() + sizeof(header), strings.data(), cbStrings);
    return block;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

// The block for a file, with the last error set on failure.
std::vector<std::byte> BlockForFile(LPCWSTR lptstrFilename)
{
    if (lptstrFilename == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    std::string text;
    std::string error;
    const std::string path = Utf8FromWide(lptstrFilename);
    if (!ReadVersionText(path, &text, &error)) {
        std::ifstream probe(path, std::ios::binary);
        SetLastError(!probe                          ? ERROR_FILE_NOT_FOUND
                     : error.find("no version") == 0 ? ERROR_RESOURCE_TYPE_NOT_FOUND
                                                     : ERROR_BAD_FORMAT);
        return {};
    }
    std::vector<std::byte> block = BuildBlock(text);
    if (block.empty()) SetLastError(ERROR_BAD_FORMAT);
    return block;
}

}  // namespace

bool ReadVersionText(const std::string& path, std::string* pText, std::string* pError)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *pError = "cannot open the file";
        return false;
    }
    Elf64_Ehdr eh{};
    if (!ReadAt(file, 0, &eh, sizeof(eh)) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
        eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) {
        *pError = "not a 64-bit ELF module";
        return false;
    }
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (!ReadAt(file, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
        *pError = "the section table is cut short";
        return false;
    }
    const Elf64_Shdr& names = sections[eh.e_shstrndx];
    constexpr std::uint64_t kMaxNames = 1u << 20;
    if (names.sh_size == 0 || names.sh_size > kMaxNames) {
        *pError = "the section names are malformed";
        return false;
    }
    std::string nameTable(names.sh_size, '\0');
    if (!ReadAt(file, names.sh_offset, nameTable.data(), nameTable.size())) {
        *pError = "the section names are cut short";
        return false;
    }
    constexpr std::string_view kSection = ORVALEN_VERSION_SECTION;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_name >= nameTable.size()) continue;
        const char* pName = nameTable.c_str() + section.sh_name;
        if (kSection != pName) continue;
        constexpr std::uint64_t kMaxVersion = 64 * 1024;
        if (section.sh_type != SHT_PROGBITS || section.sh_size == 0 || section.sh_size > kMaxVersion) {
            *pError = "the version section is malformed";
            return false;
        }
        std::string text(section.sh_size, '\0');
        if (!ReadAt(file, section.sh_offset, text.data(), text.size())) {
            *pError = "the version section is cut short";
            return false;
        }
        *pText = std::move(text);
        return true;
    }
    *pError = "no version resource in the module";
    return false;
}

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, DWORD* lpdwHandle)
{
    if (lpdwHandle) *lpdwHandle = 0;
    return static_cast<DWORD>(BlockForFile(lptstrFilename).size());
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD /*dwHandle*/, DWORD dwLen, LPVOID lpData)
{
    const std::vector<std::byte> block = BlockForFile(lptstrFilename);
    if (block.empty()) return FALSE;
    if (lpData == nullptr || dwLen < block.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpData, block.data(), block.size());
    return TRUE;
}

BOOL VerQueryValueW(const void* pBlock, LPCWSTR lpSubBlock, void** lplpBuffer, UINT* puLen)
{
    if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr) return FALSE;
    auto* pHeader = static_cast<BlockHeader*>(const_cast<void*>(pBlock));
    if (pHeader->dwMagic != kBlockMagic) return FALSE;
    const std::wstring_view path(lpSubBlock);
    if (path == L"\\") {
        *lplpBuffer = &pHeader->fixed;
        if (puLen) *puLen = sizeof(VS_FIXEDFILEINFO);
        return TRUE;
    }
    if (EqualsNoCase(path, L"\\VarFileInfo\\Translation")) {
        *lplpBuffer = &pHeader->wLanguage;
        if (puLen) *puLen = 2 * sizeof(WORD);
        return TRUE;
    }
    auto* p = reinterpret_cast<wchar_t*>(reinterpret_cast<std::byte*>(pHeader) + sizeof(BlockHeader));
    while (*p != L'\0') {
        const std::wstring_view key(p);
        wchar_t* pValue = p + key.size() + 1;
        const std::size_t nValue = std::wcslen(pValue);
        if (EqualsNoCase(key, path)) {
            *lplpBuffer = pValue;
            if (puLen) *puLen = static_cast<UINT>(nValue + 1);
            return TRUE;
        }
        p = pValue + nValue + 1;
    }
    return FALSE;
}
