// The decoder's 4:2:0 planes straight into a packed YUY2 frame, the one conversion every
// ordinary video file input runs.
//
// For an even height it gives exactly the bytes of swscale's 4:2:0 to YUY2 conversion with the
// fast bilinear flags, which the reader used before: each output row takes its luma row and the
// chroma row of its pair (row y the chroma row y / 2), with no filtering. (Of an odd height
// swscale interpolates the chroma rows; this function still repeats them.) Unlike that
// converter it writes into a buffer of exactly width x 2 bytes a row, without the padding
// swscale's wide stores need, so the reader converts into the sample's buffer directly instead
// of through a padded frame and a copy.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlanarYuv420 {
    const std::uint8_t* pY = nullptr;
    const std::uint8_t* pU = nullptr;
    const std::uint8_t* pV = nullptr;
    std::ptrdiff_t nStrideY = 0;  // bytes from one row to the next, in each plane
    std::ptrdiff_t nStrideU = 0;
    std::ptrdiff_t nStrideV = 0;
};

// Writes width x height pixels (width even, at least 2; height at least 1) as YUY2 (Y0 U Y1 V)
// into pDest, rows of width x 2 bytes without gaps, top row first. Reads width luma bytes of each
// row and width / 2 bytes of each chroma row, nothing beyond.
void PlanarYuv420ToYuy2(const PlanarYuv420& src, std::uint8_t* pDest, int width, int height);
