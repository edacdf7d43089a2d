// Pixel conversions between the four sample formats and the 32-bit blue-green-red-X layout that
// the compositor works in.
//
// Input conversions fill a staging frame: width x height pixels of four bytes (blue, green, red,
// X), bottom row first, rows width x 4 bytes apart. Output conversions turn a read-back frame of
// the same pixel layout into an output sample, keeping the row order.
//
// All of them are exact integer arithmetic (BT.601 limited range for YUY2), allocate nothing,
// take no lock and cannot fail; they may run on any thread at once. Sizes are pixels, pitches and
// strides bytes; width and height are never negative, and a zero width or height writes nothing.
// They read only the pixels they convert and write only the bytes of the pixels they produce:
// bytes between the end of a row's pixels and the start of the next row are never touched.
//
// Every conversion has a plain reference implementation and SIMD implementations (SSE2, and AVX2
// where the processor has it) that give the same bytes. The fastest available one is used unless
// the environment variable ORVALEN_NO_SIMD is set to a value other than "0" when the first
// conversion runs, or a test forces a path.
#pragma once

#include <cstddef>

#include "platform/com/types.h"

// RGB24 rows (blue, green, red) into staging pixels, rows in the same order. Source rows start
// srcPitch bytes apart (the pin passes width x 3). The fourth byte of every staging pixel keeps
// what it held.
void Rgb24ToBgra(const BYTE* src, LONG srcPitch, BYTE* dst, LONG dstPitch, LONG width, LONG height);

// RGB565 rows (little-endian words, red in bits 15-11, green 10-5, blue 4-0) into staging pixels,
// rows in the same order; the low bits of each channel are zero and X is 255. The source pitch is
// used as a whole number of 16-bit pixels: rows start 2 x (srcPitch / 2) bytes apart.
void Rgb565ToBgra(const BYTE* src, LONG srcPitch, BYTE* dst, LONG dstPitch, LONG width, LONG height);

// A top-down YUY2 frame (macropixels Y0 U Y1 V, rows width x 2 bytes apart without gaps) into
// staging pixels with X = 255, rows reversed: source row 0 becomes staging row height - 1.
// With an odd width the row ends in a half macropixel (Y, U) for the last pixel; that pixel takes
// the V of the macropixel to its left (128 when the row has no whole macropixel).
void Yuy2ToBgra(const BYTE* src, BYTE* dst, LONG dstPitch, LONG width, LONG height);

// RGB32 samples already have the staging layout and row order: one block copy of
// width x height x 4 bytes, the fourth byte included.
void Rgb32ToBgra(const BYTE* src, BYTE* dst, LONG width, LONG height);

// Output conversions: height rows of width pixels from a blue-green-red-X frame whose rows start
// srcPitch bytes apart (at least width x 4) into rows dstStride bytes apart.
// BgraToRgb32 copies the four bytes of every pixel.
void BgraToRgb32(const BYTE* src, LONG srcPitch, LONG width, LONG height, BYTE* dst, LONG dstStride);
// BgraToRgb24 copies blue, green and red and drops the fourth byte.
void BgraToRgb24(const BYTE* src, LONG srcPitch, LONG width, LONG height, BYTE* dst, LONG dstStride);
// BgraToRgb565 keeps the top 5/6/5 bits of red/green/blue (no rounding, no dithering); the stride
// is used as a whole number of 16-bit pixels.
void BgraToRgb565(const BYTE* src, LONG srcPitch, LONG width, LONG height, BYTE* dst, LONG dstStride);
// BgraToYuy2 writes Y0 U Y1 V per pair of pixels, both chroma values from the pair's first pixel.
// With an odd width the last pixel of a row writes its Y and U only.
void BgraToYuy2(const BYTE* src, LONG srcPitch, LONG width, LONG height, BYTE* dst, LONG dstStride);

// Which implementation the conversions run.
enum class ConversionPath {
    Reference,  // plain per-pixel code, the definition of the results
    Sse2,       // 128-bit kernels; every x86-64 processor has SSE2
    Avx2,       // 256-bit kernels, only where the processor reports AVX2
};

const char* ConversionPathName(ConversionPath path);
bool IsConversionPathSupported(ConversionPath path);
// The path the conversions run now.
ConversionPath ActiveConversionPath();
// The path chosen from the processor and ORVALEN_NO_SIMD, the one used unless a test forces another.
ConversionPath DefaultConversionPath();

// Forces a path (tests and benchmarks). Returns false and changes nothing when the processor
// cannot run it. Not meant to be called while conversions run on other threads: a conversion
// already started finishes on the path it began with.
bool SetConversionPathForTesting(ConversionPath path);
// Returns to DefaultConversionPath().
void ResetConversionPathForTesting();
// Whether the AVX2 path's kernels that have an AVX-512 form use it where the processor has it
// (the default); false runs their AVX2 form, so that tests cover both. The same caveat.
void SetAvx512ForTesting(bool allowed);
