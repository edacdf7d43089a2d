// AVX2 row kernels. Every function here is compiled for AVX2 by its own target attribute (the
// file is built with the project's baseline flags), and is only reached through kAvx2Kernels,
// which the dispatcher picks only where the processor reports AVX2. Rgb24ToBgraAvx512 is compiled
// for AVX-512BW/VL as well and Yuy2ToBgraAvx512 for AVX-512BW/VL/VBMI, and each is reached only
// where the processor reports those.
#include <immintrin.h>

#include <atomic>
#include <cstdint>

#include "formats/conversion_kernels.h"

#define ORVALEN_AVX2 __attribute__((target("avx2")))

namespace conversion_kernels {

std::atomic<bool> g_bAvx512Allowed{true};

namespace {

ORVALEN_AVX2 inline __m256i Load(const BYTE* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
ORVALEN_AVX2 inline void Store(BYTE* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
ORVALEN_AVX2 inline __m128i Load128(const BYTE* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Copies of a row or more go to the processor's string move (every AVX2 processor has the fast
// kind), which writes whole cache lines without reading them first: at 1080p it measured as
// fast as libyuv's copy from main memory and in cache, where the 256-bit loop below was 1.1 to
// 1.2x slower from main memory. Shorter copies take the loop: plain 256-bit loads and stores,
// 128 bytes per step.
constexpr std::size_t kRepMovsbBytes = 4096;
ORVALEN_AVX2 void CopyAvx2(const BYTE* src, BYTE* dst, std::size_t bytes)
{
    if (bytes >= kRepMovsbBytes) {
        asm volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(bytes) : : "memory");
        return;
    }
    std::size_t i = 0;
    for (; i + 128 <= bytes; i += 128) {
        const __m256i a = Load(src + i), b = Load(src + i + 32), c = Load(src + i + 64),
                      d = Load(src + i + 96);
        Store(dst + i, a);
        Store(dst + i + 32, b);
        Store(dst + i + 64, c);
        Store(dst + i + 96, d);
    }
    CopyBytes(src + i, dst + i, bytes - i);
}

// 8 pixels per step, 24 source bytes into 32 destination bytes. The fourth byte of each
// destination pixel is kept by merging with what the destination holds.
ORVALEN_AVX2 inline void MergeBgr(BYTE* d, __m256i bgr, __m256i keepX)
{
    Store(d, _mm256_or_si256(bgr, _mm256_and_si256(Load(d), keepX)));
}

#define ORVALEN_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
// Loads bytes 0..15 and 8..23 of the step into the two lanes, so that nothing past the step's
// 24 bytes (or before them) is read; the upper lane's pixels sit at offsets 4..15.
ORVALEN_AVX2 inline void Rgb24ToBgra8(const BYTE* s, BYTE* d, __m256i keepX)
{
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    const __m256i raw = _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(s)), Load128(s + 8), 1);
    MergeBgr(d, _mm256_shuffle_epi8(raw, spread), keepX);
}

// One 32-byte load from 4 bytes before the step: lane 0 holds the step's bytes 0..11 at offsets
// 4..15, lane 1 bytes 12..23 at 0..11. Reads 4 bytes on either side of the step, so the caller
// guarantees that they belong to the run.
ORVALEN_AVX2 inline void Rgb24ToBgra8Inner(const BYTE* s, BYTE* d, __m256i keepX)
{
    const __m256i spread = _mm256_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1,  //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    MergeBgr(d, _mm256_shuffle_epi8(Load(s - 4), spread), keepX);
}

// 64 pixels per step after the first 8. No software prefetch: the loads of the destination (for
// its fourth bytes) already bring its lines in ahead of the stores, and asking for them 2 KiB
// ahead as well measured 1.1x slower in cache and from main memory (at 640x480 and 1080p, with
// the AVX-512 code off); without it this form is as fast as libyuv's RGB24ToARGB in both.
ORVALEN_AVX2 void Rgb24ToBgraAvx2(const BYTE* src, BYTE* dst, std::size_t count)
{
    const __m256i keepX = _mm256_set1_epi32(static_cast<int>(0xFF000000));
    std::size_t i = 0;
    if (count >= 8) {
        Rgb24ToBgra8(src, dst, keepX);
        i = 8;
    }
    // Steps after the first with at least 2 more pixels behind the block may read 4 bytes on
    // either side.
    for (; i + 66 <= count; i += 64) {
        const BYTE* s = src + 3 * i;
        BYTE* d = dst + 4 * i;
        for (int k = 0; k < 8; ++k) Rgb24ToBgra8Inner(s + 24 * k, d + 32 * k, keepX);
    }
    for (; i + 8 <= count; i += 8) Rgb24ToBgra8(src + 3 * i, dst + 4 * i, keepX);
    Rgb24ToBgraScalar(src + 3 * i, dst + 4 * i, count - i);
}

ORVALEN_AVX512 inline void Rgb24ToBgra8Masked(const BYTE* s, BYTE* d, __m256i spread)
{
    const __m256i raw = _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(s)), Load128(s + 8), 1);
    _mm256_mask_storeu_epi8(d, static_cast<__mmask32>(0x77777777u), _mm256_shuffle_epi8(raw, spread));
}

// The same with a byte-masked store, which writes the three colour bytes of each pixel and
// leaves the fourth alone without reading it (AVX-512BW/VL processors): at 1080p it measured
// 0.8x libyuv's time in cache and 1.0x from main memory, and 0.9 to 0.97x the time of merging
// with the destination (Rgb24ToBgraAvx2) at 640x480 and 1080p. Nothing reads the destination
// here, so its lines are asked for ahead: without that it was 1.4x slower from main memory.
ORVALEN_AVX512 void Rgb24ToBgraAvx512(const BYTE* src, BYTE* dst, std::size_t count)
{
    const __m256i spreadFirst = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                                 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    const __m256i spreadInner = _mm256_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1,  //
                                                 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    constexpr auto kColour = static_cast<__mmask32>(0x77777777u);
    std::size_t i = 0;
    if (count >= 8) {
        Rgb24ToBgra8Masked(src, dst, spreadFirst);
        i = 8;
    }
    for (; i + 34 <= count; i += 32) {
        const BYTE* s = src + 3 * i;
        BYTE* d = dst + 4 * i;
        __builtin_prefetch(d + 2048, 1, 3);
        __builtin_prefetch(d + 2112, 1, 3);
        for (int k = 0; k < 4; ++k)
            _mm256_mask_storeu_epi8(d + 32 * k, kColour,
                                    _mm256_shuffle_epi8(Load(s + 24 * k - 4), spreadInner));
    }
    for (; i + 8 <= count; i += 8) Rgb24ToBgra8Masked(src + 3 * i, dst + 4 * i, spreadFirst);
    Rgb24ToBgraScalar(src + 3 * i, dst + 4 * i, count - i);
}

// The masked store where the processor has it, else the merge.
ORVALEN_AVX2 void Rgb24ToBgraBest(const BYTE* src, BYTE* dst, std::size_t count)
{
    static const bool s_bMasked = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    if (s_bMasked && g_bAvx512Allowed.load(std::memory_order_relaxed))
        Rgb24ToBgraAvx512(src, dst, count);
    else
        Rgb24ToBgraAvx2(src, dst, count);
}

ORVALEN_AVX2 void Rgb565ToBgraAvx2(const BYTE* src, BYTE* dst, std::size_t count)
{
    const __m256i blueMask = _mm256_set1_epi16(0x00F8);
    const __m256i greenMask = _mm256_set1_epi16(static_cast<short>(0xFC00));
    const __m256i opaque = _mm256_set1_epi16(static_cast<short>(0xFF00));
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // Quarters reordered 0 2 1 3 so that the in-lane unpacks below produce pixels in order.
        const __m256i p = _mm256_permute4x64_epi64(Load(src + 2 * i), _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i bg = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(p, 3), blueMask),
                                           _mm256_and_si256(_mm256_slli_epi16(p, 5), greenMask));
        const __m256i rx = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(p, 8), blueMask), opaque);
        Store(dst + 4 * i, _mm256_unpacklo_epi16(bg, rx));
        Store(dst + 4 * i + 32, _mm256_unpackhi_epi16(bg, rx));
    }
    Rgb565ToBgraScalar(src + 2 * i, dst + 4 * i, count - i);
}

// BT.601 in 16-bit lanes, exactly as YuvToBgra computes it. Written in Y, U and V, each channel is
// (N + 128) >> 8 with N + 128 = 256 * H + L, for instance for blue
//   298(Y - 16) + 516(U - 128) + 128 = 256 * (Y - 128 + 2(U - 128)) + (42Y + 4U + 27616),
// so the channel is H + (L >> 8) exactly (floor division, L taken as unsigned). H and L are sums
// of two bytes times small factors, which one vpmaddubsw each gives from a vector of (Y, U) or
// (Y, V) byte pairs, one pair per pixel: L from the bytes as they are, H from the bytes less 128
// (as signed bytes), which brings H's constant with it. For every Y, U and V, H stays within
// -384..381 and L within 9284..57734 (green, whose L has three terms and takes two
// multiplications) or less, so nothing saturates and L fits 16 bits unsigned. The final
// saturating pack to bytes is the clamp to 0..255.
//   Blue:  H = (Y-128) + 2(U-128),  L = 42Y + 4U + 27616
//   Green: H = Y - V,               L = 42Y + 48V - 100U + 34784
//   Red:   H = (Y-128) + 2(V-128),  L = 42Y - 103V + 41312
ORVALEN_AVX2 inline __m256i BytePairs(int low, int high)
{
    return _mm256_set1_epi16(static_cast<short>((low & 0xFF) | (high & 0xFF) << 8));
}

// h + (l >> 8) in 16-bit lanes, l unsigned.
ORVALEN_AVX2 inline __m256i HighPlusLowShifted(__m256i h, __m256i l)
{
    return _mm256_add_epi16(h, _mm256_srli_epi16(l, 8));
}

// Per 16-bit pixel lane the pixel's Y, then the U (or V) of its macropixel; the same in every
// 16-byte lane.
constexpr std::int8_t kPairYU[16] = {0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13};
constexpr std::int8_t kPairYV[16] = {0, 3, 2, 3, 4, 7, 6, 7, 8, 11, 10, 11, 12, 15, 14, 15};

ORVALEN_AVX2 inline __m256i LaneShuffle(const std::int8_t (&indices)[16])
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(indices)));
}

// The factors of the AVX2 kernel, made once a frame and kept in registers (or folded into the
// instructions as memory operands) across its steps.
struct Yuy2Factors {
    ORVALEN_AVX2 Yuy2Factors()
        : pairYU(LaneShuffle(kPairYU)),
          pairYV(LaneShuffle(kPairYV)),
          // per lane: blue and green bytes of 8 pixels (from the pack) into blue-green words
          blueGreenWords(_mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,  //
                                          0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15)),
          toSigned(_mm256_set1_epi8(static_cast<char>(0x80))),
          hBlue(BytePairs(1, 2)),
          lBlue(BytePairs(42, 4)),
          kBlue(_mm256_set1_epi16(static_cast<short>(27616 - 65536))),
          hGreen(BytePairs(1, -1)),
          lGreenYV(BytePairs(42, 48)),
          lGreenU(BytePairs(0, -100)),
          kGreen(_mm256_set1_epi16(static_cast<short>(34784 - 65536))),
          hRed(BytePairs(1, 2)),
          lRed(BytePairs(42, -103)),
          kRed(_mm256_set1_epi16(static_cast<short>(41312 - 65536))),
          redOffset(_mm256_set1_epi16(384)),
          opaque(_mm256_set1_epi16(static_cast<short>(0xFF00)))
    {
    }
    __m256i pairYU, pairYV, blueGreenWords, toSigned;
    __m256i hBlue, lBlue, kBlue, hGreen, lGreenYV, lGreenU, kGreen, hRed, lRed, kRed;
    __m256i redOffset, opaque;
};

// Source vectors hold 16 pixels in quarters 0 2 1 3: lane 0 pixels 0-3 and 8-11, lane 1 pixels
// 4-7 and 12-15, so that the final in-lane unpacks put them back in order.
ORVALEN_AVX2 inline __m256i LoadYuy2Quarters(const BYTE* p)
{
    return _mm256_permute4x64_epi64(Load(p), _MM_SHUFFLE(3, 1, 2, 0));
}

// 16 pixels from a vector of LoadYuy2Quarters into 64 destination bytes. Blue and green are
// computed as above and packed; red takes H from the unsigned (Y, V) bytes, Y + 2V, which is the
// signed form's H plus 384, so that its value comes out as red + 384 >= 0 and two saturating
// word operations give the clamped red with X = 255 above it: less 384 floored at 0, plus 0xFF00
// capped at 0xFFFF. That saves the signed copy of the (Y, V) pairs and half the unpacks of a pack
// of all three channels.
ORVALEN_AVX2 inline void Yuy2ToBgra16(const Yuy2Factors& f, __m256i s, BYTE* d)
{
    const __m256i yu = _mm256_shuffle_epi8(s, f.pairYU);
    const __m256i yv = _mm256_shuffle_epi8(s, f.pairYV);
    const __m256i yuSigned = _mm256_xor_si256(yu, f.toSigned);
    const __m256i gL =
        _mm256_add_epi16(_mm256_maddubs_epi16(yv, f.lGreenYV), _mm256_maddubs_epi16(yu, f.lGreenU));
    const __m256i b = HighPlusLowShifted(_mm256_maddubs_epi16(f.hBlue, yuSigned),
                                         _mm256_add_epi16(_mm256_maddubs_epi16(yu, f.lBlue), f.kBlue));
    const __m256i g = HighPlusLowShifted(_mm256_maddubs_epi16(yv, f.hGreen), _mm256_add_epi16(gL, f.kGreen));
    const __m256i redPlus384 = HighPlusLowShifted(_mm256_maddubs_epi16(yv, f.hRed),
                                                  _mm256_add_epi16(_mm256_maddubs_epi16(yv, f.lRed), f.kRed));
    const __m256i rx = _mm256_adds_epu16(_mm256_subs_epu16(redPlus384, f.redOffset), f.opaque);
    const __m256i bg = _mm256_shuffle_epi8(_mm256_packus_epi16(b, g), f.blueGreenWords);
    // Asking for the destination ahead measured faster on frames in main memory.
    __builtin_prefetch(d + 2048, 1, 3);
    Store(d, _mm256_unpacklo_epi16(bg, rx));
    Store(d + 32, _mm256_unpackhi_epi16(bg, rx));
}

// 32 pixels per step, whose sources are loaded one step ahead: the conversion of 16 pixels is a
// long chain of dependent instructions, and with the load and its cross-lane permute at the head
// of each chain the processor's scheduler filled with waiting instructions before the next
// loads were issued. Against 16 pixels per step loaded in place (and a pack of all three
// channels) this measured 1.1x faster in cache at 640x480 and 1080p.
ORVALEN_AVX2 inline void Yuy2RowToBgraAvx2(const Yuy2Factors& f, const BYTE* src, BYTE* dst,
                                           std::size_t width)
{
    std::size_t x = 0;
    if (width >= 32) {
        __m256i first = LoadYuy2Quarters(src), second = LoadYuy2Quarters(src + 32);
        for (; x + 64 <= width; x += 32) {
            const __m256i nowFirst = first, nowSecond = second;
            first = LoadYuy2Quarters(src + 2 * x + 64);
            second = LoadYuy2Quarters(src + 2 * x + 96);
            Yuy2ToBgra16(f, nowFirst, dst + 4 * x);
            Yuy2ToBgra16(f, nowSecond, dst + 4 * x + 64);
        }
        Yuy2ToBgra16(f, first, dst + 4 * x);
        Yuy2ToBgra16(f, second, dst + 4 * x + 64);
        x += 32;
    }
    if (x + 16 <= width) {
        Yuy2ToBgra16(f, LoadYuy2Quarters(src + 2 * x), dst + 4 * x);
        x += 16;
    }
    Yuy2ToBgraTail(src, dst, x, width);
}

ORVALEN_AVX2 void Yuy2ToBgraAvx2(const BYTE* src, BYTE* dst, std::ptrdiff_t dstStep, std::size_t width,
                                 std::size_t height)
{
    const Yuy2Factors f;
    for (std::size_t row = 0; row < height; ++row, src += 2 * width, dst += dstStep) {
        PrefetchNextYuy2Row(dst, dstStep, row, width, height);
        Yuy2RowToBgraAvx2(f, src, dst, width);
    }
}

#define ORVALEN_AVX512_VBMI __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")))

ORVALEN_AVX512_VBMI inline __m512i BytePairs512(int low, int high)
{
    return _mm512_set1_epi16(static_cast<short>((low & 0xFF) | (high & 0xFF) << 8));
}

ORVALEN_AVX512_VBMI inline __m512i HighPlusLowShifted512(__m512i h, __m512i l)
{
    return _mm512_add_epi16(h, _mm512_srli_epi16(l, 8));
}

// Destination byte k of 16 pixels from br (8 blues then 8 reds per 16-byte lane) and gx (8
// greens then 8 times 255, indices 64 and up), pixel j sitting at byte j % 8 of lane j / 8.
struct Yuy2PixelIndices {
    constexpr Yuy2PixelIndices() : bytes()
    {
        for (int j = 0; j < 16; ++j) {
            const int at = j / 8 * 16 + j % 8;
            bytes[4 * j] = static_cast<std::uint8_t>(at);
            bytes[4 * j + 1] = static_cast<std::uint8_t>(64 + at);
            bytes[4 * j + 2] = static_cast<std::uint8_t>(at + 8);
            bytes[4 * j + 3] = 64 + 8;
        }
    }
    std::uint8_t bytes[64];
};
constexpr Yuy2PixelIndices kYuy2PixelIndices;

// A 16-byte lane pattern repeated over the four lanes of a 512-bit vector.
struct FourLanes {
    constexpr explicit FourLanes(const std::int8_t (&lane)[16]) : bytes()
    {
        for (int i = 0; i < 64; ++i) bytes[i] = lane[i % 16];
    }
    std::int8_t bytes[64];
};
constexpr FourLanes kPairYUx4(kPairYU), kPairYVx4(kPairYV);

struct Yuy2Factors512 {
    ORVALEN_AVX512_VBMI Yuy2Factors512()
        : pairYU(_mm512_loadu_si512(kPairYUx4.bytes)),
          pairYV(_mm512_loadu_si512(kPairYVx4.bytes)),
          toSigned(_mm512_set1_epi8(static_cast<char>(0x80))),
          hBlueRed(BytePairs512(1, 2)),
          lBlue(BytePairs512(42, 4)),
          kBlue(_mm512_set1_epi16(static_cast<short>(27616 - 65536))),
          hGreen(BytePairs512(1, -1)),
          lGreenYV(BytePairs512(42, 48)),
          lGreenU(BytePairs512(0, -100)),
          kGreen(_mm512_set1_epi16(static_cast<short>(34784 - 65536))),
          lRed(BytePairs512(42, -103)),
          kRed(_mm512_set1_epi16(static_cast<short>(41312 - 65536))),
          opaque(_mm512_set1_epi16(255)),
          pixels0to15(_mm512_loadu_si512(kYuy2PixelIndices.bytes)),
          pixels16to31(_mm512_add_epi8(pixels0to15, _mm512_set1_epi8(32)))
    {
    }
    __m512i pairYU, pairYV, toSigned;
    __m512i hBlueRed, lBlue, kBlue, hGreen, lGreenYV, lGreenU, kGreen, lRed, kRed;
    __m512i opaque, pixels0to15, pixels16to31;
};

// 32 pixels (64 source bytes) into the two 64-byte halves of their destination.
ORVALEN_AVX512_VBMI inline void Yuy2ToBgra32(const Yuy2Factors512& f, __m512i s, __m512i& out0, __m512i& out1)
{
    const __m512i yu = _mm512_shuffle_epi8(s, f.pairYU);
    const __m512i yv = _mm512_shuffle_epi8(s, f.pairYV);
    const __m512i yuSigned = _mm512_xor_si512(yu, f.toSigned);
    const __m512i yvSigned = _mm512_xor_si512(yv, f.toSigned);
    const __m512i gL =
        _mm512_add_epi16(_mm512_maddubs_epi16(yv, f.lGreenYV), _mm512_maddubs_epi16(yu, f.lGreenU));
    const __m512i b = HighPlusLowShifted512(_mm512_maddubs_epi16(f.hBlueRed, yuSigned),
                                            _mm512_add_epi16(_mm512_maddubs_epi16(yu, f.lBlue), f.kBlue));
    const __m512i g =
        HighPlusLowShifted512(_mm512_maddubs_epi16(yv, f.hGreen), _mm512_add_epi16(gL, f.kGreen));
    const __m512i r = HighPlusLowShifted512(_mm512_maddubs_epi16(f.hBlueRed, yvSigned),
                                            _mm512_add_epi16(_mm512_maddubs_epi16(yv, f.lRed), f.kRed));
    const __m512i br = _mm512_packus_epi16(b, r);
    const __m512i gx = _mm512_packus_epi16(g, f.opaque);
    out0 = _mm512_permutex2var_epi8(br, f.pixels0to15, gx);
    out1 = _mm512_permutex2var_epi8(br, f.pixels16to31, gx);
}

// The first `bytes` bytes of a 64-byte vector.
ORVALEN_AVX512_VBMI inline __mmask64 FirstBytes(std::size_t bytes)
{
    return bytes >= 64 ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1;
}

// The arithmetic above (with the signed H for red as well, and red packed with blue) over 32
// pixels in 512-bit vectors, whose packed bytes two two-table byte permutes
// (AVX-512 VBMI), which take bytes across lanes, lay out as pixels: no cross-lane load and no
// unpacks. Pixels short of a whole step take one masked step (loads and stores of their bytes
// only), the last pixel of an odd row the scalar tail. At 640x480 and 1080p in cache it measured
// 1.6 to 1.7x faster than the 256-bit form with the same byte permutes that it replaces (0.58 to
// 0.64x the time of libyuv's YUY2ToARGB on the same core, where that form took 1.01 to 1.04x).
ORVALEN_AVX512_VBMI inline void Yuy2RowToBgraAvx512(const Yuy2Factors512& f, const BYTE* src, BYTE* dst,
                                                    std::size_t width)
{
    __m512i out0, out1;
    std::size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        Yuy2ToBgra32(f, _mm512_loadu_si512(src + 2 * x), out0, out1);
        __builtin_prefetch(dst + 4 * x + 2048, 1, 3);
        __builtin_prefetch(dst + 4 * x + 2112, 1, 3);
        _mm512_storeu_si512(dst + 4 * x, out0);
        _mm512_storeu_si512(dst + 4 * x + 64, out1);
    }
    // Fewer than 32 pixels left: 2 source and 4 destination bytes per pixel.
    const std::size_t paired = (width - x) & ~std::size_t{1};
    if (paired > 0) {
        Yuy2ToBgra32(f, _mm512_maskz_loadu_epi8(FirstBytes(2 * paired), src + 2 * x), out0, out1);
        _mm512_mask_storeu_epi8(dst + 4 * x, FirstBytes(4 * paired), out0);
        if (paired > 16) _mm512_mask_storeu_epi8(dst + 4 * x + 64, FirstBytes(4 * paired - 64), out1);
        x += paired;
    }
    Yuy2ToBgraTail(src, dst, x, width);
}

ORVALEN_AVX512_VBMI void Yuy2ToBgraAvx512(const BYTE* src, BYTE* dst, std::ptrdiff_t dstStep,
                                          std::size_t width, std::size_t height)
{
    const Yuy2Factors512 f;
    for (std::size_t row = 0; row < height; ++row, src += 2 * width, dst += dstStep) {
        PrefetchNextYuy2Row(dst, dstStep, row, width, height);
        Yuy2RowToBgraAvx512(f, src, dst, width);
    }
}

// The 512-bit byte permutes where the processor has them, else the 256-bit unpacks.
ORVALEN_AVX2 void Yuy2ToBgraBest(const BYTE* src, BYTE* dst, std::ptrdiff_t dstStep, std::size_t width,
                                 std::size_t height)
{
    static const bool s_bVbmi = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vl");
    if (s_bVbmi && g_bAvx512Allowed.load(std::memory_order_relaxed))
        Yuy2ToBgraAvx512(src, dst, dstStep, width, height);
    else
        Yuy2ToBgraAvx2(src, dst, dstStep, width, height);
}

// 32 pixels (128 bytes) per step into 96 bytes: each 8-pixel vector is squeezed to 12 bytes per
// lane, then the four 24-byte pieces are laid end to end with dword permutes and blends.
ORVALEN_AVX2 void BgraToRgb24Avx2(const BYTE* src, BYTE* dst, std::size_t count)
{
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // Dword k of a squeezed vector: 0-2 from lane 0, 4-6 from lane 1 (3 and 7 are empty).
    const __m256i first = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 1);   // a0..a5 b0 b1
    const __m256i second = _mm256_setr_epi32(2, 4, 5, 6, 0, 1, 2, 4);  // b2..b5 c0..c3
    const __m256i third = _mm256_setr_epi32(5, 6, 0, 1, 2, 4, 5, 6);   // c4 c5 d0..d5
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const BYTE* s = src + 4 * i;
        const __m256i a = _mm256_shuffle_epi8(Load(s), squeeze);
        const __m256i b = _mm256_shuffle_epi8(Load(s + 32), squeeze);
        const __m256i c = _mm256_shuffle_epi8(Load(s + 64), squeeze);
        const __m256i d = _mm256_shuffle_epi8(Load(s + 96), squeeze);
        BYTE* o = dst + 3 * i;
        Store(o, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, first),
                                    _mm256_permutevar8x32_epi32(b, first), 0xC0));
        Store(o + 32, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(b, second),
                                         _mm256_permutevar8x32_epi32(c, second), 0xF0));
        Store(o + 64, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(c, third),
                                         _mm256_permutevar8x32_epi32(d, third), 0xFC));
    }
    BgraToRgb24Scalar(src + 4 * i, dst + 3 * i, count - i);
}

ORVALEN_AVX2 inline __m256i PackWord565(__m256i p)
{
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(p, 3), _mm256_set1_epi32(0x001F));
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 5), _mm256_set1_epi32(0x07E0));
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(p, 8), _mm256_set1_epi32(0xF800));
    return _mm256_or_si256(_mm256_or_si256(b, g), r);
}

ORVALEN_AVX2 void BgraToRgb565Avx2(const BYTE* src, BYTE* dst, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // The words are 0..65535, which the unsigned pack keeps; the in-lane pack leaves the
        // quarters in the order 0 2 1 3.
        const __m256i packed =
            _mm256_packus_epi32(PackWord565(Load(src + 4 * i)), PackWord565(Load(src + 4 * i + 32)));
        Store(dst + 2 * i, _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    BgraToRgb565Scalar(src + 4 * i, dst + 2 * i, count - i);
}

// See the SSE2 kernel for the constants: Y in bits 0-7 of each lane, the pair's U (even lane) or
// V (odd lane) in bits 8-15.
ORVALEN_AVX2 inline __m256i BgraToYuy2Lanes(__m256i p)
{
    const __m256i br = _mm256_and_si256(p, _mm256_set1_epi32(0x00FF00FF));
    const __m256i g2 = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(p, 8), _mm256_set1_epi32(0xFF)),
                                       _mm256_set1_epi32(0x20000));
    const __m256i y = _mm256_add_epi32(_mm256_madd_epi16(br, _mm256_set1_epi32(66 << 16 | 25)),
                                       _mm256_madd_epi16(g2, _mm256_set1_epi32(2112 << 16 | 129)));
    const __m256i brFirst = _mm256_shuffle_epi32(br, _MM_SHUFFLE(2, 2, 0, 0));
    const __m256i g2First = _mm256_shuffle_epi32(g2, _MM_SHUFFLE(2, 2, 0, 0));
    const __m256i uvBr =
        _mm256_setr_epi16(112, -38, -18, 112, 112, -38, -18, 112, 112, -38, -18, 112, 112, -38, -18, 112);
    const __m256i uvG2 = _mm256_setr_epi16(-74, 16448, -94, 16448, -74, 16448, -94, 16448, -74, 16448, -94,
                                           16448, -74, 16448, -94, 16448);
    const __m256i c = _mm256_add_epi32(_mm256_madd_epi16(brFirst, uvBr), _mm256_madd_epi16(g2First, uvG2));
    return _mm256_or_si256(_mm256_srli_epi32(y, 8), _mm256_and_si256(c, _mm256_set1_epi32(0xFF00)));
}

ORVALEN_AVX2 void BgraToYuy2Avx2(const BYTE* src, BYTE* dst, std::size_t width)
{
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i packed =
            _mm256_packus_epi32(BgraToYuy2Lanes(Load(src + 4 * x)), BgraToYuy2Lanes(Load(src + 4 * x + 32)));
        Store(dst + 2 * x, _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    BgraToYuy2Tail(src, dst, x, width);
}

}  // namespace

const RowKernels kAvx2Kernels{
    CopyAvx2,        Rgb24ToBgraBest,  Rgb565ToBgraAvx2, Yuy2ToBgraBest,
    BgraToRgb24Avx2, BgraToRgb565Avx2, BgraToYuy2Avx2,
};

}  // namespace conversion_kernels
