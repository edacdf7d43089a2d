#include "formats/conversions.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "formats/conversion_kernels.h"

namespace conversion_kernels {

namespace {
void Yuy2RowToBgraReference(const BYTE* src, BYTE* dst, std::size_t width)
{
    Yuy2ToBgraTail(src, dst, 0, width);
}
void Yuy2ToBgraReference(const BYTE* src, BYTE* dst, std::ptrdiff_t dstStep, std::size_t width,
                         std::size_t height)
{
    Yuy2FrameByRows(Yuy2RowToBgraReference, src, dst, dstStep, width, height);
}
void BgraToYuy2Reference(const BYTE* src, BYTE* dst, std::size_t width)
{
    BgraToYuy2Tail(src, dst, 0, width);
}
}  // namespace

const RowKernels kReferenceKernels{
    CopyBytes,         Rgb24ToBgraScalar,  Rgb565ToBgraScalar,  Yuy2ToBgraReference,
    BgraToRgb24Scalar, BgraToRgb565Scalar, BgraToYuy2Reference,
};

}  // namespace conversion_kernels

namespace {

using conversion_kernels::RowKernels;

bool ProcessorHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

ConversionPath ChooseDefaultPath()
{
    const char* noSimd = std::getenv("ORVALEN_NO_SIMD");
    if (noSimd != nullptr && noSimd[0] != '\0' && std::strcmp(noSimd, "0") != 0)
        return ConversionPath::Reference;
    return ProcessorHasAvx2() ? ConversionPath::Avx2 : ConversionPath::Sse2;
}

const RowKernels& KernelsOf(ConversionPath path)
{
    switch (path) {
        case ConversionPath::Reference:
            return conversion_kernels::kReferenceKernels;
        case ConversionPath::Sse2:
            return conversion_kernels::kSse2Kernels;
        case ConversionPath::Avx2:
            return conversion_kernels::kAvx2Kernels;
    }
    return conversion_kernels::kReferenceKernels;
}

// The default is settled on first use (a function-local static is initialised once, thread-safely).
ConversionPath DefaultPath()
{
    static const ConversionPath path = ChooseDefaultPath();
    return path;
}

// Read without a lock on every conversion; a forced path replaces the whole table at once.
std::atomic<const RowKernels*> g_pForcedKernels{nullptr};
std::atomic<ConversionPath> g_forcedPath{ConversionPath::Reference};

const RowKernels& ActiveKernels()
{
    const RowKernels* forced = g_pForcedKernels.load(std::memory_order_acquire);
    if (forced != nullptr) return *forced;
    static const RowKernels& defaults = KernelsOf(DefaultPath());
    return defaults;
}

// Byte offsets are computed in ptrdiff_t: row * pitch can exceed 32 bits for large frames.
inline const BYTE* RowAt(const BYTE* base, std::ptrdiff_t pitch, LONG row)
{
    return base + pitch * row;
}
inline BYTE* RowAt(BYTE* base, std::ptrdiff_t pitch, LONG row)
{
    return base + pitch * row;
}

// Runs `kernel` over every row, or once over the whole frame when neither side has gaps between
// rows, so that short rows still get long vector runs.
template <typename Kernel>
void ForEachRow(Kernel kernel, const BYTE* src, std::ptrdiff_t srcPitch, std::ptrdiff_t srcRowBytes,
                BYTE* dst, std::ptrdiff_t dstPitch, std::ptrdiff_t dstRowBytes, LONG width, LONG height,
                bool mayJoinRows)
{
    if (width <= 0 || height <= 0) return;
    if (mayJoinRows && srcPitch == srcRowBytes && dstPitch == dstRowBytes) {
        kernel(src, dst, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        return;
    }
    for (LONG row = 0; row < height; ++row)
        kernel(RowAt(src, srcPitch, row), RowAt(dst, dstPitch, row), static_cast<std::size_t>(width));
}

}  // namespace

void Rgb24ToBgra(const BYTE* src, LONG srcPitch, BYTE* dst, LONG dstPitch, LONG width, LONG height)
{
    const std::ptrdiff_t w = width;
    ForEachRow(ActiveKernels().pfnRgb24ToBgra, src, srcPitch, 3 * w, dst, dstPitch, 4 * w, width, height,
               true);
}

void Rgb565ToBgra(const BYTE* src, LONG srcPitch, BYTE* dst, LONG dstPitch, LONG width, LONG height)
{
    const std::ptrdiff_t w = width;
    // The pitch counts whole 16-bit pixels: an odd pitch loses its last byte (truncating toward zero).
    const std::ptrdiff_t srcStep = 2 * (srcPitch / 2);
    ForEachRow(ActiveKernels().pfnRgb565ToBgra, src, srcStep, 2 * w, dst, dstPitch, 4 * w, width, height,
               true);
}

void Yuy2ToBgra(const BYTE* src, BYTE* dst, LONG dstPitch, LONG width, LONG height)
{
    if (width <= 0 || height <= 0) return;
    // YUY2 rows are top-down: source row 0 is the top of the picture and goes to the last staging
    // row. Each source row is width x 2 bytes, so rows of odd width stay aligned on their pixels.
    ActiveKernels().pfnYuy2ToBgra(src, RowAt(dst, dstPitch, height - 1),
                                  -static_cast<std::ptrdiff_t>(dstPitch), static_cast<std::size_t>(width),
                                  static_cast<std::size_t>(height));
}

void Rgb32ToBgra(const BYTE* src, BYTE* dst, LONG width, LONG height)
{
    if (width <= 0 || height <= 0) return;
    ActiveKernels().pfnCopy(src, dst, static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
}

void BgraToRgb32(const BYTE* src, LONG srcPitch, LONG width, LONG height, BYTE* dst, LONG dstStride)
{
    const std::ptrdiff_t w = width;
    const auto pfnCopy = ActiveKernels().pfnCopy;
    const auto copy = [pfnCopy](const BYTE* s, BYTE* d, std::size_t count) { pfnCopy(s, d, count * 4); };
    ForEachRow(copy, src, srcPitch, 4 * w, dst, dstStride, 4 * w, width, height, true);
}

void BgraToRgb24(const BYTE* src, LONG srcPitch, LONG width, LONG height, BYTE* dst, LONG dstStride)
{
    const std::ptrdiff_t w = width;
    ForEachRow(ActiveKernels().pfnBgraToRgb24, src, srcPitch, 4 * w, dst, dstStride, 3 * w, width, height,
               true);
}

void BgraToRgb565(const BYTE* src, LONG srcPitch, LONG width, LONG height, BYTE* dst, LONG dstStride)
{
    const std::ptrdiff_t w = width;
    // Rows start a whole number of 16-bit pixels apart.
    const std::ptrdiff_t dstStep = 2 * (dstStride / 2);
    ForEachRow(ActiveKernels().pfnBgraToRgb565, src, srcPitch, 4 * w, dst, dstStep, 2 * w, width, height,
               true);
}

void BgraToYuy2(const BYTE* src, LONG srcPitch, LONG width, LONG height, BYTE* dst, LONG dstStride)
{
    const std::ptrdiff_t w = width;
    // Pairs start again on every row; with an even width no pair crosses a row, so packed rows
    // may run as one.
    ForEachRow(ActiveKernels().pfnBgraToYuy2, src, srcPitch, 4 * w, dst, dstStride, 2 * w, width, height,
               width % 2 == 0);
}

const char* ConversionPathName(ConversionPath path)
{
    switch (path) {
        case ConversionPath::Reference:
            return "reference";
        case ConversionPath::Sse2:
            return "sse2";
        case ConversionPath::Avx2:
            return "avx2";
    }
    return "unknown";
}

bool IsConversionPathSupported(ConversionPath path)
{
    switch (path) {
        case ConversionPath::Reference:
        case ConversionPath::Sse2:
            return true;
        case ConversionPath::Avx2:
            return ProcessorHasAvx2();
    }
    return false;
}

ConversionPath DefaultConversionPath()
{
    return DefaultPath();
}

ConversionPath ActiveConversionPath()
{
    return g_pForcedKernels.load(std::memory_order_acquire) != nullptr ? g_forcedPath.load() : DefaultPath();
}

bool SetConversionPathForTesting(ConversionPath path)
{
    if (!IsConversionPathSupported(path)) return false;
    g_forcedPath.store(path);
    g_pForcedKernels.store(&KernelsOf(path), std::memory_order_release);
    return true;
}

void ResetConversionPathForTesting()
{
    g_pForcedKernels.store(nullptr, std::memory_order_release);
}

void SetAvx512ForTesting(bool allowed)
{
    conversion_kernels::g_bAvx512Allowed.store(allowed, std::memory_order_relaxed);
}
