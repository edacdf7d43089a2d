// The device scenes drawn through the system's Direct3D 9 (under Wine: its Direct3D on Mesa's
// llvmpipe) against the pictures our software device draws of them on Linux. Each scene prints
// the histogram of its per-pixel differences (the largest of the three channels' differences)
// and writes the system's picture next to the test program for a person to compare.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/windows/device_scenes.h"

namespace {

// Histogram buckets of a pixel's difference: 0, 1, 2, 3-4, 5-8, 9-16, 17-32, 33-64, 65-128, 129-255.
constexpr std::array<int, 10> kBucketTops = {0, 1, 2, 4, 8, 16, 32, 64, 128, 255};

struct Comparison {
    std::array<int, kBucketTops.size()> buckets{};      // each pixel against the same pixel of ours
    std::array<int, kBucketTops.size()> nearBuckets{};  // against the closest of our 3 x 3 around it
    int nSameAbove = 0;  // pixels differing by more than kRoundingBound from the same pixel of ours
    int nAbove = 0;      // pixels differing by more than kRoundingBound from all of our 3 x 3 around them
    int nLargest = 0;
};

// Both devices sample pixel (i, j) at its integer position and the compositor's projection puts
// each texel's centre on a pixel, so the pictures agree pixel for pixel but for three things,
// each bounded here by what Wine's Direct3D 9 on llvmpipe shows (the same on 32 and 64 bits).
//
// Rounding: the system blends colour x alpha + old x (1 - alpha) in 8 bits with its own rounding,
// and its bilinear weights are not our 8-bit ones; a pixel may differ by this much in a channel
// (measured: at most 2, in the bilinear perspective and clipping scenes and under three blended
// layers).
constexpr int kRoundingBound = 2;
// Texel ties: where a nearest-sampled layer puts a row or column of sample points exactly on texel
// edges, the exact texel coordinate is a whole number and either device may round it to either
// side. Ours takes the texel that the floor of the exact coordinate k gives, k; Wine's device, in
// the ties looked at (alpha's rows, clip_sides' first column), k - 1, as if its coordinates came
// out a little under the exact ones. A tie moves a whole row or column of texels by one pixel,
// so it is held against the same pixel loosely only in the scenes built with ties (layers of
// 1.5, 2.5, 3 and 3.5 pixels a texel, and a tie on the frame's first column): measured 8.7 % of
// the frame (alpha), 4.6 % (clip_sides), 2.5 % (texture_borders).
const std::set<std::string> kScenesWithTexelTies = {"alpha", "clip_sides", "texture_borders"};
constexpr double kTieSceneShare = 0.10;
// In every other scene a pixel differs beyond rounding from the same pixel of ours only where a
// texel edge passes within rounding of its sample point (measured: 2 pixels, in depth_off; none
// in the others). Pictures half a pixel apart, as before both devices sampled at integer
// positions, put 10 % (perspective) to 22 % (identity) of the pixels over this, and 18 to 23 %
// in the scenes with ties.
constexpr double kSameShare = 0.001;
// A tied pixel of one layer usually matches a pixel of ours next to it; it does not where the
// neighbour lies outside the frame (clip_sides: 37 pixels of its first column) or where the
// tied layer is blended over one whose texel changes on the next row, so that no pixel of ours
// holds the system's mix of the two (alpha: 32 pixels). Against the closest of our 3 x 3, at most
// this share of a frame may differ beyond rounding.
constexpr double kNearShare = 0.0025;

int PixelDifference(const BYTE* a, const BYTE* b)
{
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int{a[c]} - int{b[c]}));
    return d;
}

std::size_t Bucket(int d)
{
    return static_cast<std::size_t>(std::lower_bound(kBucketTops.begin(), kBucketTops.end(), d) -
                                    kBucketTops.begin());
}

const BYTE* PixelAt(const std::vector<BYTE>& frame, int x, int y)
{
    return &frame[(static_cast<std::size_t>(y) * kSceneWidth + x) * 4];
}

Comparison Compare(const std::vector<BYTE>& ours, const std::vector<BYTE>& system)
{
    Comparison result;
    for (int y = 0; y < kSceneHeight; ++y)
        for (int x = 0; x < kSceneWidth; ++x) {
            const BYTE* pSystem = PixelAt(system, x, y);
            const int d = PixelDifference(PixelAt(ours, x, y), pSystem);
            int nearest = d;
            for (int ny = std::max(0, y - 1); ny <= std::min(kSceneHeight - 1, y + 1); ++ny)
                for (int nx = std::max(0, x - 1); nx <= std::min(kSceneWidth - 1, x + 1); ++nx)
                    nearest = std::min(nearest, PixelDifference(PixelAt(ours, nx, ny), pSystem));
            ++result.buckets[Bucket(d)];
            ++result.nearBuckets[Bucket(nearest)];
            if (d > kRoundingBound) ++result.nSameAbove;
            if (nearest > kRoundingBound) ++result.nAbove;
            result.nLargest = std::max(result.nLargest, d);
        }
    return result;
}

std::string Histogram(const std::array<int, kBucketTops.size()>& buckets)
{
    std::string text;
    int low = 0;
    for (std::size_t i = 0; i < kBucketTops.size(); ++i) {
        char cell[48];
        if (low == kBucketTops[i])
            std::snprintf(cell, sizeof cell, " [%d]=%d", low, buckets[i]);
        else
            std::snprintf(cell, sizeof cell, " [%d-%d]=%d", low, kBucketTops[i], buckets[i]);
        text += cell;
        low = kBucketTops[i] + 1;
    }
    return text;
}

class DeviceCompare : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DeviceCompare, SystemDeviceDrawsOurPicture)
{
    const std::string& name = DeviceSceneNames()[GetParam()];
    std::vector<BYTE> system;
    ASSERT_EQ(S_OK, DrawDeviceScene(GetParam(), &system));
    std::filesystem::create_directories(ORVALEN_DEVICE_OUTPUT_DIR);
    EXPECT_TRUE(WriteScenePpm(std::string(ORVALEN_DEVICE_OUTPUT_DIR) + "/" + name + ".ppm", system,
                              kSceneWidth, kSceneHeight));
    std::vector<BYTE> ours;
    ASSERT_TRUE(ReadScenePpm(std::string(ORVALEN_DEVICE_REFERENCE_DIR) + "/" + name + ".ppm", kSceneWidth,
                             kSceneHeight, &ours))
        << "no reference picture of " << name;

    const Comparison c = Compare(ours, system);
    std::printf("%-16s same pixel:%s largest %d\n", name.c_str(), Histogram(c.buckets).c_str(), c.nLargest);
    std::printf("%-16s 3 x 3     :%s\n", name.c_str(), Histogram(c.nearBuckets).c_str());
    constexpr double kPixels = kSceneWidth * kSceneHeight;
    const double sameShare = kScenesWithTexelTies.count(name) ? kTieSceneShare : kSameShare;
    EXPECT_LE(c.nSameAbove, static_cast<int>(sameShare * kPixels))
        << name << ": " << c.nSameAbove << " pixels differ by more than " << kRoundingBound
        << " from the same pixel of ours";
    EXPECT_LE(c.nAbove, static_cast<int>(kNearShare * kPixels))
        << name << ": " << c.nAbove << " pixels differ by more than " << kRoundingBound
        << " from every pixel of ours next to them";
}

std::string SceneName(const ::testing::TestParamInfo<std::size_t>& info)
{
    return DeviceSceneNames()[info.param];
}

INSTANTIATE_TEST_SUITE_P(Scenes, DeviceCompare, ::testing::Range<std::size_t>(0, DeviceSceneNames().size()),
                         SceneName);

}  // namespace
