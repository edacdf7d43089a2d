// Comparison of matrices and points for the layer tests, to a stated tolerance, printing the
// whole matrix on failure.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>

#include "layers/matrix4.h"

// A matrix written out row by row in a test: the platform's matrix is a union, which takes no
// flat list of sixteen values.
inline Matrix4 Rows(std::initializer_list<float> elements)
{
    EXPECT_EQ(elements.size(), 16u);
    float rows[16] = {};
    std::size_t i = 0;
    for (float e : elements)
        if (i < 16) rows[i++] = e;
    return MatrixFromRows(rows);
}

inline std::string MatrixText(const Matrix4& m)
{
    std::ostringstream s;
    for (int r = 0; r < 4; ++r) {
        s << "\n  [";
        for (int c = 0; c < 4; ++c) s << (c ? ", " : "") << m.m[r][c];
        s << "]";
    }
    return s.str();
}

// Bit for bit: for results that must come from exactly the same float operations.
inline bool SameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
inline bool MatrixBitsEqual(const Matrix4& a, const Matrix4& b)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!SameBits(a.m[r][c], b.m[r][c])) return false;
    return true;
}

// Every element within `tolerance` of the expected one, given row by row.
inline ::testing::AssertionResult MatrixNear(const Matrix4& actual, const Matrix4& expected,
                                             float tolerance = 1e-6f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(std::fabs(actual.m[r][c] - expected.m[r][c]) <= tolerance))
                return ::testing::AssertionFailure()
                       << "element _" << r + 1 << c + 1 << " is " << actual.m[r][c] << ", expected "
                       << expected.m[r][c] << "\nactual:" << MatrixText(actual)
                       << "\nexpected:" << MatrixText(expected);
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult PointNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected,
                                            float tolerance = 1e-6f)
{
    if (std::fabs(actual.x - expected.x) <= tolerance && std::fabs(actual.y - expected.y) <= tolerance &&
        std::fabs(actual.z - expected.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << actual.x << ", " << actual.y << ", " << actual.z << "), expected (" << expected.x << ", "
           << expected.y << ", " << expected.z << ")";
}
