// Row kernels behind the frame conversions of conversions.h (internal to orvalen_formats).
//
// A frame conversion walks the rows and hands each row, or the whole frame when its rows follow
// one another without gaps on both sides, to a row kernel of the active path. The scalar kernels
// below are the reference: the SIMD kernels convert the bulk of a row in vector steps and give
// the rest of the row to these same scalar kernels, so both paths share one definition of the
// results.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/com/types.h"

namespace conversion_kernels {

// One table of row kernels per path. Counts are pixels. The RGB kernels take any run of pixels;
// BgraToYuy2 takes one row of `width` pixels, pairing pixels from the row's start (a run of
// several rows of even width also works, as no pair then crosses a row). Yuy2ToBgra takes a whole
// frame, `height` packed source rows of `width` pixels (width x 2 bytes apart) into destination
// rows dstStep bytes apart from dst on (negative: bottom up), so that a kernel sets up its
// factors once a frame rather than once a row.
struct RowKernels {
    void (*pfnCopy)(const BYTE* src, BYTE* dst, std::size_t bytes);
    void (*pfnRgb24ToBgra)(const BYTE* src, BYTE* dst, std::size_t count);
    void (*pfnRgb565ToBgra)(const BYTE* src, BYTE* dst, std::size_t count);
    void (*pfnYuy2ToBgra)(const BYTE* src, BYTE* dst, std::ptrdiff_t dstStep, std::size_t width,
                          std::size_t height);
    void (*pfnBgraToRgb24)(const BYTE* src, BYTE* dst, std::size_t count);
    void (*pfnBgraToRgb565)(const BYTE* src, BYTE* dst, std::size_t count);
    void (*pfnBgraToYuy2)(const BYTE* src, BYTE* dst, std::size_t width);
};

extern const RowKernels kReferenceKernels;
extern const RowKernels kSse2Kernels;
extern const RowKernels kAvx2Kernels;  // only to be run where the processor reports AVX2
// Whether kAvx2Kernels' kernels that have an AVX-512 form use it where the processor has it.
extern std::atomic<bool> g_bAvx512Allowed;

inline std::uint8_t ClampToByte(std::int32_t v)
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline void CopyBytes(const BYTE* src, BYTE* dst, std::size_t bytes)
{
    std::memcpy(dst, src, bytes);
}

// Blue, green, red copied; byte 3 of each destination pixel is left as it was.
inline void Rgb24ToBgraScalar(const BYTE* src, BYTE* dst, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

// Channels widened by a left shift, low bits zero (31 -> 248, 63 -> 252), X = 255.
inline void Rgb565ToBgraScalar(const BYTE* src, BYTE* dst, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, src += 2, dst += 4) {
        const std::uint32_t p = static_cast<std::uint32_t>(src[0]) | static_cast<std::uint32_t>(src[1]) << 8;
        dst[0] = static_cast<BYTE>((p & 0x1F) << 3);
        dst[1] = static_cast<BYTE>(((p >> 5) & 0x3F) << 2);
        dst[2] = static_cast<BYTE>((p >> 11) << 3);
        dst[3] = 255;
    }
}

// BT.601 limited range in 8-bit fixed point; >> on a negative int is an arithmetic shift.
inline void YuvToBgra(std::int32_t y, std::int32_t d, std::int32_t e, BYTE* dst)
{
    const std::int32_t c = y - 16;
    dst[0] = ClampToByte((298 * c + 516 * d + 128) >> 8);
    dst[1] = ClampToByte((298 * c - 100 * d - 208 * e + 128) >> 8);
    dst[2] = ClampToByte((298 * c + 409 * e + 128) >> 8);
    dst[3] = 255;
}

// Pixels [xBegin, width) of one YUY2 row; xBegin is even. An odd width leaves a half macropixel
// (Y, U) for the last pixel, which borrows V from the macropixel on its left.
inline void Yuy2ToBgraTail(const BYTE* srcRow, BYTE* dstRow, std::size_t xBegin, std::size_t width)
{
    std::size_t x = xBegin;
    for (; x + 2 <= width; x += 2) {
        const BYTE* m = srcRow + 2 * x;
        const std::int32_t d = m[1] - 128;
        const std::int32_t e = m[3] - 128;
        YuvToBgra(m[0], d, e, dstRow + 4 * x);
        YuvToBgra(m[2], d, e, dstRow + 4 * x + 4);
    }
    if (x < width) {
        const BYTE* m = srcRow + 2 * x;
        const std::int32_t v = x >= 2 ? m[-1] : 128;
        YuvToBgra(m[0], m[1] - 128, v - 128, dstRow + 4 * x);
    }
}

// Asks for the first `bytes` bytes at `p` ahead of writing them.
inline void PrefetchLinesForWrite(const BYTE* p, std::size_t bytes)
{
    constexpr std::size_t kCacheLine = 64;
    for (std::size_t i = 0; i < bytes; i += kCacheLine) __builtin_prefetch(p + i, 1, 3);
}

// Called by a YUY2 frame kernel before it converts source row `row` into `dstRow`: asks for the
// start of the next destination row, as far ahead as the SIMD kernels ask within a row. Staging
// rows go bottom up, so those requests run past a row's end into the row written before it and
// never reach the start of the next one.
inline void PrefetchNextYuy2Row(const BYTE* dstRow, std::ptrdiff_t dstStep, std::size_t row,
                                std::size_t width, std::size_t height)
{
    constexpr std::size_t kAhead = 2048;
    if (row + 1 < height) PrefetchLinesForWrite(dstRow + dstStep, 4 * width < kAhead ? 4 * width : kAhead);
}

// A YUY2 frame through a row function `convertRow(src, dst, width)`.
template <typename ConvertRow>
inline void Yuy2FrameByRows(ConvertRow convertRow, const BYTE* src, BYTE* dst, std::ptrdiff_t dstStep,
                            std::size_t width, std::size_t height)
{
    for (std::size_t row = 0; row < height; ++row, src += 2 * width, dst += dstStep) {
        PrefetchNextYuy2Row(dst, dstStep, row, width, height);
        convertRow(src, dst, width);
    }
}

inline void BgraToRgb24Scalar(const BYTE* src, BYTE* dst, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

// Truncation of each channel to its field: no rounding, no dithering.
inline void BgraToRgb565Scalar(const BYTE* src, BYTE* dst, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, src += 4, dst += 2) {
        const std::uint32_t w = (static_cast<std::uint32_t>(src[2]) >> 3) << 11 |
                                (static_cast<std::uint32_t>(src[1]) >> 2) << 5 | src[0] >> 3;
        dst[0] = static_cast<BYTE>(w);
        dst[1] = static_cast<BYTE>(w >> 8);
    }
}

inline BYTE LumaOf(const BYTE* p)
{
    return static_cast<BYTE>(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16);
}

// Pixels [xBegin, width) of one row into Y0 U Y1 V; xBegin is even. Both chroma values come from
// the first pixel of a pair; the last pixel of an odd row writes Y and U only. The results stay
// within 16..240, so nothing needs clamping.
inline void BgraToYuy2Tail(const BYTE* srcRow, BYTE* dstRow, std::size_t xBegin, std::size_t width)
{
    for (std::size_t x = xBegin; x < width; x += 2) {
        const BYTE* p = srcRow + 4 * x;
        const std::int32_t b = p[0], g = p[1], r = p[2];
        BYTE* out = dstRow + 2 * x;
        out[0] = LumaOf(p);
        out[1] = static_cast<BYTE>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
        if (x + 1 < width) {
            out[2] = LumaOf(p + 4);
            out[3] = static_cast<BYTE>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
}

}  // namespace conversion_kernels
