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
#include <string>
#include <vector>

#include "tests/windows/device_scenes.h"

namespace {

// Histogram buckets of a pixel's difference: 0, 1, 2, 3-4, 5-8, 9-16, 17-32, 33-64, 65-128, 129-255.
constexpr std::array<int, 10> kBucketTops = {0, 1, 2, 4, 8, 16, 32, 64, 128, 255};

struct Comparison {
    std::array<int, kBucketTops.size()> buckets{};      // each pixel against the same pixel of ours
    std::array<int, kBucketTops.size()> nearBuckets{};  // against the closest of our 3 x 3 around it
    int nAbove = 0;  // pixels differing by more than kRoundingBound from all of our 3 x 3 around them
    int nLargest = 0;
};

// Differences that blending and texture filtering may show on any device: the rounding of
// colour x alpha + old x (1 - alpha) and of bilinear weights to 8 bits, one step each way per
// layer drawn over a pixel, up to three layers.
constexpr int kRoundingBound = 3;
// Where devices may differ by a whole pixel: an edge pixel whose centre lies on a layer's edge
// (rasterisation rules), and the texel a pixel takes when its centre lies on a texel boundary
// (the texel centre convention, which decides between neighbouring texels, or with wrapped
// addressing between the picture's opposite edges). A pixel counts as the same when a pixel of
// ours next to it is within the rounding bound; what remains is held under this share of the
// frame, as measured under Wine on llvmpipe. Most of it comes from the pixel centres: Direct3D 9
// samples a pixel at its integer coordinates, our device half a pixel further right and down, so
// every picture differs by half a pixel (drawn through our device with its positions moved by that
// half pixel, the perspective and clipping scenes match the system's to within 3 everywhere).
constexpr double kMismatchShare = 0.15;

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
    EXPECT_LE(c.nAbove, static_cast<int>(kMismatchShare * kSceneWidth * kSceneHeight))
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
