#include "platform/win/win.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/win_testing.h"

namespace {

TEST(Window, HiddenStaticWindowHasTheGivenClientSize)
{
    const int before = LiveWindowCountForTesting();
    HWND h = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, 641, 3, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    RECT rc{9, 9, 9, 9};
    ASSERT_TRUE(GetClientRect(h, &rc));
    EXPECT_EQ(rc.left, 0);
    EXPECT_EQ(rc.top, 0);
    EXPECT_EQ(rc.right, 641);
    EXPECT_EQ(rc.bottom, 3);
    EXPECT_TRUE(IsWindow(h));
    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(DestroyWindow(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(GetClientRect(h, &rc));
    EXPECT_EQ(LiveWindowCountForTesting(), before);

    HWND h2 = CreateWindowExW(0, L"static", nullptr, WS_POPUP, 0, 0, CW_USEDEFAULT, -5, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(h2, nullptr);
    EXPECT_NE(h2, h) << "a destroyed handle is not handed out again";
    ASSERT_TRUE(GetClientRect(h2, &rc));
    EXPECT_EQ(rc.right, 0);
    EXPECT_EQ(rc.bottom, 0);
    EXPECT_TRUE(DestroyWindow(h2));
}

TEST(Window, CreationFailuresReportTheirError)
{
    EXPECT_EQ(CreateWindowExW(0, L"BUTTONX", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
    EXPECT_EQ(CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);
    const int before = LiveWindowCountForTesting();
    {
        CWindowFaultScope fault(ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(
            CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    }
    EXPECT_EQ(LiveWindowCountForTesting(), before);
    HWND h = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(h, nullptr) << "the fault ends with its scope";
    DestroyWindow(h);
}

TEST(PerformanceCounter, SteadyClockMovesForward)
{
    LARGE_INTEGER f{}, a{}, b{};
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_GT(f.QuadPart, 0);
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    EXPECT_GE(b.QuadPart, a.QuadPart);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(PerformanceCounter, TestClockIsSetAdvancedAndMadeToFail)
{
    {
        CTestClockScope clock(1000, 30);
        LARGE_INTEGER f{}, t{};
        ASSERT_TRUE(QueryPerformanceFrequency(&f));
        EXPECT_EQ(f.QuadPart, 30);
        ASSERT_TRUE(QueryPerformanceCounter(&t));
        EXPECT_EQ(t.QuadPart, 1000);
        clock.Advance(-7);
        ASSERT_TRUE(QueryPerformanceCounter(&t));
        EXPECT_EQ(t.QuadPart, 993);
        clock.SetFails(true);
        t.QuadPart = 42;
        EXPECT_FALSE(QueryPerformanceCounter(&t));
        EXPECT_EQ(t.QuadPart, 42) << "a failed read writes nothing";
        clock.SetFails(false);
        clock.Set(5, 0);
        EXPECT_FALSE(QueryPerformanceFrequency(&f)) << "no counter";
        EXPECT_EQ(f.QuadPart, 0);
    }
    LARGE_INTEGER f{}, t{};
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 1'000'000'000) << "the steady clock is back";
    EXPECT_TRUE(QueryPerformanceCounter(&t));
}

}  // namespace

// ShellExecuteW starts the opener with the address as its one argument, never through a shell.
class ShellOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/orvalen-shell-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        m_dir = dir;
        m_script = m_dir + "/opener";
        m_out = m_dir + "/argv";
        std::FILE* f = std::fopen(m_script.c_str(), "w");
        ASSERT_NE(nullptr, f);
        // Writes its argument count and each argument on a line of its own, then renames the
        // file into place so that the test never reads half of it.
        std::fprintf(f,
                     "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '%s.tmp'\nmv "
                     "'%s.tmp' '%s'\n",
                     m_out.c_str(), m_out.c_str(), m_out.c_str());
        std::fclose(f);
        chmod(m_script.c_str(), 0700);
        SetShellOpenerForTesting(m_script.c_str());
    }
    void TearDown() override
    {
        SetShellOpenerForTesting(nullptr);
        std::remove(m_out.c_str());
        std::remove(m_script.c_str());
        rmdir(m_dir.c_str());
    }
    // The opener's argument lines, once it has run (empty after five seconds).
    std::vector<std::string> Seen()
    {
        for (int i = 0; i < 500; ++i) {
            if (std::FILE* f = std::fopen(m_out.c_str(), "r")) {
                std::vector<std::string> lines;
                char line[512];
                while (std::fgets(line, sizeof line, f)) {
                    std::string s(line);
                    if (!s.empty() && s.back() == '\n') s.pop_back();
                    lines.push_back(s);
                }
                std::fclose(f);
                return lines;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    static std::intptr_t Code(HINSTANCE h) { return reinterpret_cast<std::intptr_t>(h); }
    std::string m_dir, m_script, m_out;
};

TEST_F(ShellOpenTest, TheAddressIsOneArgumentWhateverItHolds)
{
    const wchar_t* address = L"https://example.org/a b;$(touch x)`id`|c";
    EXPECT_GT(Code(ShellExecuteW(nullptr, L"open", address, nullptr, nullptr, SW_SHOWNORMAL)), 32);
    const std::vector<std::string> seen = Seen();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("1", seen[0]);
    EXPECT_EQ("https://example.org/a b;$(touch x)`id`|c", seen[1]);
}

TEST_F(ShellOpenTest, OnlyWebAddressesWithTheOpenVerbAreOpened)
{
    EXPECT_EQ(SE_ERR_NOASSOC,
              Code(ShellExecuteW(nullptr, L"edit", L"https://example.org", nullptr, nullptr, 1)));
    EXPECT_EQ(SE_ERR_FNF, Code(ShellExecuteW(nullptr, L"open", L"/etc/passwd", nullptr, nullptr, 1)));
    EXPECT_EQ(SE_ERR_FNF,
              Code(ShellExecuteW(nullptr, L"open", L"-x https://example.org", nullptr, nullptr, 1)));
    EXPECT_EQ(SE_ERR_FNF, Code(ShellExecuteW(nullptr, L"open", nullptr, nullptr, nullptr, 1)));
    // Without a desktop the real opener is not started at all.
    SetShellOpenerForTesting(nullptr);
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string savedDisplay = display ? display : "";
    const std::string savedWayland = wayland ? wayland : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(SE_ERR_ACCESSDENIED,
              Code(ShellExecuteW(nullptr, L"open", L"https://example.org", nullptr, nullptr, 1)));
    if (display) setenv("DISPLAY", savedDisplay.c_str(), 1);
    if (wayland) setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
}
