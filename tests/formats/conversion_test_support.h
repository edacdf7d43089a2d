// Shared pieces of the conversion tests: a destination buffer with guard bytes on both sides,
// and a fixture that runs a test once on every conversion path the processor can run.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "formats/conversions.h"

namespace formats_test {

// `size` bytes surrounded by kGuard bytes of a fixed pattern; everything starts as `fill`.
class GuardedBuffer {
public:
    static constexpr std::size_t kGuard = 64;
    static constexpr BYTE kPattern = 0xA5;

    explicit GuardedBuffer(std::size_t size, BYTE fill = 0xA5) : m_cb(size)
    {
        // Built guard, body, guard: GCC 12 at -O3 takes a fill over the middle of one vector of
        // size + 2 * kGuard for one that may wrap, and warns of a memset past the object's size.
        m_storage.reserve(size + 2 * kGuard);
        m_storage.insert(m_storage.end(), kGuard, kPattern);
        m_storage.insert(m_storage.end(), size, fill);
        m_storage.insert(m_storage.end(), kGuard, kPattern);
    }

    BYTE* data() { return m_storage.data() + kGuard; }
    const BYTE* data() const { return m_storage.data() + kGuard; }
    std::size_t size() const { return m_cb; }
    const std::vector<BYTE>& all() const { return m_storage; }
    std::vector<BYTE>& all() { return m_storage; }

    bool GuardsIntact() const
    {
        for (std::size_t i = 0; i < kGuard; ++i)
            if (m_storage[i] != kPattern || m_storage[kGuard + m_cb + i] != kPattern) return false;
        return true;
    }

private:
    std::size_t m_cb;
    std::vector<BYTE> m_storage;
};

inline std::vector<ConversionPath> SupportedPaths()
{
    std::vector<ConversionPath> paths;
    for (ConversionPath path : {ConversionPath::Reference, ConversionPath::Sse2, ConversionPath::Avx2})
        if (IsConversionPathSupported(path)) paths.push_back(path);
    return paths;
}

inline std::string PathParamName(const ::testing::TestParamInfo<ConversionPath>& info)
{
    return ConversionPathName(info.param);
}

// Runs each test of a TEST_P suite once per path, the path forced for the test's duration.
class OnEveryPath : public ::testing::TestWithParam<ConversionPath> {
protected:
    void SetUp() override { ASSERT_TRUE(SetConversionPathForTesting(GetParam())); }
    void TearDown() override { ResetConversionPathForTesting(); }
};

}  // namespace formats_test
