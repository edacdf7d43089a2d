#include "platform/win/module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/win/version.h"

namespace {

const wchar_t kHello[] = L"Hello, page";  // NOLINT(cppcoreguidelines-avoid-c-arrays)
const unsigned char kDialog[] = {1, 2, 3, 4, 5};
const RESOURCE_ENTRY kTable[] = {
    {kRtDialog, 101, kDialog, sizeof(kDialog)},
    {kRtString, 102, kHello, 11 * sizeof(wchar_t)},
};

class ModuleResources : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(RegisterModuleResources(m_hModule, kTable, 2)); }
    void TearDown() override { UnregisterModuleResources(m_hModule); }
    HMODULE m_hModule = reinterpret_cast<HMODULE>(0x7000);
};

TEST_F(ModuleResources, AResourceIsFoundByTypeAndNumber)
{
    HRSRC hRes = FindResourceW(m_hModule, MAKEINTRESOURCEW(101), RT_DIALOG);
    ASSERT_NE(hRes, nullptr);
    EXPECT_EQ(SizeofResource(m_hModule, hRes), sizeof(kDialog));
    EXPECT_EQ(LockResource(LoadResource(m_hModule, hRes)), kDialog);
}

TEST_F(ModuleResources, MissingResourcesSayWhatIsMissing)
{
    const struct {
        HMODULE hModule;
        LPCWSTR lpName;
        LPCWSTR lpType;
        DWORD dwError;
    } cases[] = {
        {reinterpret_cast<HMODULE>(0x7010), MAKEINTRESOURCEW(101), RT_DIALOG, ERROR_RESOURCE_DATA_NOT_FOUND},
        {m_hModule, MAKEINTRESOURCEW(104), RT_BITMAP, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {m_hModule, MAKEINTRESOURCEW(102), RT_DIALOG, ERROR_RESOURCE_NAME_NOT_FOUND},
        {m_hModule, L"DIALOG101", RT_DIALOG, ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(FindResourceW(c.hModule, c.lpName, c.lpType), nullptr);
        EXPECT_EQ(GetLastError(), c.dwError);
    }
}

TEST_F(ModuleResources, LoadStringCopiesCutsShortOrPointsAtTheString)
{
    wchar_t buffer[32];
    EXPECT_EQ(LoadStringW(m_hModule, 102, buffer, 32), 11);
    EXPECT_STREQ(buffer, L"Hello, page");
    EXPECT_EQ(LoadStringW(m_hModule, 102, buffer, 6), 5);
    EXPECT_STREQ(buffer, L"Hello");
    EXPECT_EQ(LoadStringW(m_hModule, 102, buffer, 1), 0);
    EXPECT_STREQ(buffer, L"");
    LPCWSTR pReadOnly = nullptr;
    EXPECT_EQ(LoadStringW(m_hModule, 102, reinterpret_cast<LPWSTR>(&pReadOnly), 0), 11);
    EXPECT_EQ(pReadOnly, kHello);
    EXPECT_EQ(LoadStringW(m_hModule, 103, buffer, 32), 0);
    EXPECT_EQ(LoadStringW(m_hModule, 102, nullptr, 32), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ModulePath, TheProgramsPathAndCutShortCopies)
{
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe));
    ASSERT_GT(n, 0);
    const std::string expected(exe, static_cast<std::size_t>(n));
    EXPECT_EQ(ModuleFilePath(nullptr), expected);
    wchar_t path[PATH_MAX];
    EXPECT_EQ(GetModuleFileNameW(nullptr, path, PATH_MAX), expected.size());
    EXPECT_EQ(GetModuleFileNameW(nullptr, path, 4), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::wstring(path).size(), 3u);
}

// Version blocks: a file without the section, a file that is not a module, a missing file.
TEST(VersionInfo, FilesWithoutAVersionAreRefusedWithTheReason)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::filesystem::path text = dir / ("orvalen-version-" + std::to_string(getpid()) + ".txt");
    std::ofstream(text) << "not a module\n";
    const struct {
        std::wstring path;
        DWORD dwError;
    } cases[] = {
        {std::filesystem::path(ModuleFilePath(nullptr)).wstring(), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {text.wstring(), ERROR_BAD_FORMAT},
        {(dir / "orvalen-no-such-file.so").wstring(), ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeW(c.path.c_str(), nullptr), 0u);
        EXPECT_EQ(GetLastError(), c.dwError);
    }
    std::filesystem::remove(text);
}

}  // namespace
