#include "platform/com/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <thread>
#include <vector>

namespace {

// Turns injected failures off whatever the test did.
class TaskMemTest : public ::testing::Test {
protected:
    void TearDown() override { SetTaskMemFailureForTesting(0); }
};

std::uint32_t PrefixOf(BSTR b)
{
    std::uint32_t cb = 0;
    std::memcpy(&cb, reinterpret_cast<const unsigned char*>(b) - sizeof cb, sizeof cb);
    return cb;
}

TEST_F(TaskMemTest, AllocatesAndFrees)
{
    void* p = CoTaskMemAlloc(64);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 64);
    CoTaskMemFree(p);
    void* empty = CoTaskMemAlloc(0);
    EXPECT_NE(empty, nullptr);
    CoTaskMemFree(empty);
    CoTaskMemFree(nullptr);
}

TEST_F(TaskMemTest, InjectedFailuresAreCountedAndThenStop)
{
    SetTaskMemFailureForTesting(2);
    EXPECT_EQ(CoTaskMemAlloc(16), nullptr);
    EXPECT_EQ(CoTaskMemAlloc(16), nullptr);
    void* p = CoTaskMemAlloc(16);
    EXPECT_NE(p, nullptr);
    CoTaskMemFree(p);

    SetTaskMemFailureForTesting(5);
    SetTaskMemFailureForTesting(0);
    p = CoTaskMemAlloc(16);
    EXPECT_NE(p, nullptr);
    CoTaskMemFree(p);

    SetTaskMemFailureForTesting(-3);  // treated as none
    p = CoTaskMemAlloc(16);
    EXPECT_NE(p, nullptr);
    CoTaskMemFree(p);
}

TEST_F(TaskMemTest, InjectedFailuresAreSharedExactlyAcrossThreads)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    constexpr int kFailures = 300;
    SetTaskMemFailureForTesting(kFailures);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&failed] {
            for (int i = 0; i < kPerThread; ++i) {
                void* p = CoTaskMemAlloc(8);
                if (p == nullptr) ++failed;
                CoTaskMemFree(p);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failed.load(), kFailures);
}

TEST_F(TaskMemTest, BstrCarriesItsByteLengthAndATerminator)
{
    BSTR b = SysAllocString(L"Input0");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 6u);
    EXPECT_EQ(SysStringByteLen(b), 6u * sizeof(OLECHAR));
    EXPECT_EQ(PrefixOf(b), 6u * sizeof(OLECHAR));
    EXPECT_EQ(std::wcscmp(b, L"Input0"), 0);
    EXPECT_EQ(b[6], L'\0');
    SysFreeString(b);
}

TEST_F(TaskMemTest, BstrKeepsEmbeddedNulls)
{
    const OLECHAR text[] = {L'a', L'\0', L'b', L'\0', L'c'};
    BSTR b = SysAllocStringLen(text, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(std::memcmp(b, text, sizeof text), 0);
    EXPECT_EQ(b[5], L'\0');
    // SysAllocString stops at the first null, as a C string does.
    BSTR c = SysAllocString(text);
    EXPECT_EQ(SysStringLen(c), 1u);
    SysFreeString(c);
    SysFreeString(b);
}

TEST_F(TaskMemTest, BstrFromNullCharactersIsSizedAndTerminated)
{
    BSTR b = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 4u);
    EXPECT_EQ(b[4], L'\0');
    for (int i = 0; i < 4; ++i) b[i] = L'x';  // the four characters are the caller's to write
    SysFreeString(b);

    BSTR empty = SysAllocStringLen(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], L'\0');
    SysFreeString(empty);
}

TEST_F(TaskMemTest, BstrNullCases)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST_F(TaskMemTest, BstrAllocationFailsWithTaskMemory)
{
    SetTaskMemFailureForTesting(2);
    EXPECT_EQ(SysAllocString(L"abc"), nullptr);
    EXPECT_EQ(SysAllocStringLen(nullptr, 3), nullptr);
    BSTR b = SysAllocString(L"abc");
    ASSERT_NE(b, nullptr);
    SysFreeString(b);
}

}  // namespace
