#include "platform/win/win.h"

#include <gtest/gtest.h>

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
    LARGE_INTEGER f = 0, a = 0, b = 0;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_GT(f, 0);
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    EXPECT_GE(b, a);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(PerformanceCounter, TestClockIsSetAdvancedAndMadeToFail)
{
    {
        CTestClockScope clock(1000, 30);
        LARGE_INTEGER f = 0, t = 0;
        ASSERT_TRUE(QueryPerformanceFrequency(&f));
        EXPECT_EQ(f, 30);
        ASSERT_TRUE(QueryPerformanceCounter(&t));
        EXPECT_EQ(t, 1000);
        clock.Advance(-7);
        ASSERT_TRUE(QueryPerformanceCounter(&t));
        EXPECT_EQ(t, 993);
        clock.SetFails(true);
        t = 42;
        EXPECT_FALSE(QueryPerformanceCounter(&t));
        EXPECT_EQ(t, 42) << "a failed read writes nothing";
        clock.SetFails(false);
        clock.Set(5, 0);
        EXPECT_FALSE(QueryPerformanceFrequency(&f)) << "no counter";
        EXPECT_EQ(f, 0);
    }
    LARGE_INTEGER f = 0, t = 0;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f, 1'000'000'000) << "the steady clock is back";
    EXPECT_TRUE(QueryPerformanceCounter(&t));
}

}  // namespace
