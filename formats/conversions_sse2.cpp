// SSE2 row kernels. SSE2 is part of every x86-64 processor, so these need no run-time check.
// Each works on 4 or 8 pixels per step and leaves the rest of a run to the scalar kernels.
#include <emmintrin.h>

#include "formats/conversion_kernels.h"

namespace conversion_kernels {

namespace {

inline __m128i Load(const BYTE* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(BYTE* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// 4 pixels per step. SSE2 has no byte shuffle, so the 3-byte pixels are moved into 32-bit lanes
// with whole-register byte shifts. A step loads 16 bytes for the 12 it converts, so steps stop
// while at least 6 pixels (18 bytes) remain.
void Rgb24ToBgraSse2(const BYTE* src, BYTE* dst, std::size_t count)
{
    const __m128i bgrMask = _mm_set1_epi32(0x00FFFFFF);
    std::size_t i = 0;
    for (; i + 6 <= count; i += 4) {
        const __m128i v = Load(src + 3 * i);
        const __m128i p01 = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
        const __m128i p23 = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
        const __m128i bgr = _mm_and_si128(_mm_unpacklo_epi64(p01, p23), bgrMask);
        BYTE* d = dst + 4 * i;
        // The fourth byte of each pixel keeps what the destination holds.
        Store(d, _mm_or_si128(bgr, _mm_andnot_si128(bgrMask, Load(d))));
    }
    Rgb24ToBgraScalar(src + 3 * i, dst + 4 * i, count - i);
}

// 4 pixels per step into 12 bytes. A step stores 16 bytes; the last 4 belong to the next pixels
// and are written again by the next step or the scalar tail, so steps stop while at least 6
// pixels remain and nothing past the run is written.
void BgraToRgb24Sse2(const BYTE* src, BYTE* dst, std::size_t count)
{
    const __m128i first = _mm_set1_epi64x(0x0000000000FFFFFF);
    const __m128i second = _mm_set1_epi64x(0x0000FFFFFF000000);
    std::size_t i = 0;
    for (; i + 6 <= count; i += 4) {
        const __m128i a = Load(src + 4 * i);
        // Each 64-bit half: pixel 0 in bytes 0-2, pixel 1 moved down to bytes 3-5.
        const __m128i halves =
            _mm_or_si128(_mm_and_si128(a, first), _mm_and_si128(_mm_srli_epi64(a, 8), second));
        Store(dst + 3 * i,
              _mm_or_si128(_mm_move_epi64(halves), _mm_slli_si128(_mm_srli_si128(halves, 8), 6)));
    }
    BgraToRgb24Scalar(src + 4 * i, dst + 3 * i, count - i);
}

void Rgb565ToBgraSse2(const BYTE* src, BYTE* dst, std::size_t count)
{
    const __m128i blueMask = _mm_set1_epi16(0x00F8);
    const __m128i greenMask = _mm_set1_epi16(static_cast<short>(0xFC00));
    const __m128i opaque = _mm_set1_epi16(static_cast<short>(0xFF00));
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i p = Load(src + 2 * i);
        // Low word of each pixel: blue << 3 | (green << 2) << 8; high word: red << 3 | 255 << 8.
        const __m128i bg = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(p, 3), blueMask),
                                        _mm_and_si128(_mm_slli_epi16(p, 5), greenMask));
        const __m128i rx = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 8), blueMask), opaque);
        Store(dst + 4 * i, _mm_unpacklo_epi16(bg, rx));
        Store(dst + 4 * i + 16, _mm_unpackhi_epi16(bg, rx));
    }
    Rgb565ToBgraScalar(src + 2 * i, dst + 4 * i, count - i);
}

// Keeps the compiler from seeing the value, so that multiplications by it stay single pmullw
// instructions instead of being unrolled into longer shift-and-add chains.
inline __m128i Opaque(__m128i v)
{
    asm("" : "+x"(v));
    return v;
}

// BT.601 in 16-bit lanes. Each product is split so that its part that is a multiple of 256
// leaves the shift as a whole number, for instance for red
//   (298C + 409E + 128) >> 8 = C + E + ((42C + 153E + 128) >> 8),
// and the remainders (42C + 153E + 128, 42C - 100D + 48E + 128, 42C + 4D + 128) stay within
// -20128..29597 for every Y, U, V, so they and the sums around them fit 16 bits exactly. The
// final saturating pack to bytes is the clamp to 0..255.
void Yuy2RowToBgraSse2(const BYTE* src, BYTE* dst, std::size_t width)
{
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    const __m128i lowWord = _mm_set1_epi32(0x0000FFFF);
    const __m128i opaque = _mm_set1_epi16(255);
    const __m128i k42 = Opaque(_mm_set1_epi16(42)), k153 = Opaque(_mm_set1_epi16(153));
    const __m128i k100 = Opaque(_mm_set1_epi16(100)), k48 = Opaque(_mm_set1_epi16(48));
    std::size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i s = Load(src + 2 * x);
        const __m128i c = _mm_sub_epi16(_mm_and_si128(s, lowByte), _mm_set1_epi16(16));
        // Words U V U V ... minus 128, then each spread over both pixels of its macropixel.
        const __m128i de = _mm_sub_epi16(_mm_srli_epi16(s, 8), _mm_set1_epi16(128));
        const __m128i d = _mm_or_si128(_mm_and_si128(de, lowWord), _mm_slli_epi32(de, 16));
        const __m128i e = _mm_or_si128(_mm_andnot_si128(lowWord, de), _mm_srli_epi32(de, 16));
        const __m128i c42 = _mm_add_epi16(_mm_mullo_epi16(c, k42), _mm_set1_epi16(128));

        const __m128i rRest = _mm_add_epi16(c42, _mm_mullo_epi16(e, k153));
        const __m128i r = _mm_add_epi16(_mm_add_epi16(c, e), _mm_srai_epi16(rRest, 8));
        const __m128i gRest =
            _mm_add_epi16(_mm_sub_epi16(c42, _mm_mullo_epi16(d, k100)), _mm_mullo_epi16(e, k48));
        const __m128i g = _mm_add_epi16(_mm_sub_epi16(c, e), _mm_srai_epi16(gRest, 8));
        const __m128i bRest = _mm_add_epi16(c42, _mm_slli_epi16(d, 2));
        const __m128i b = _mm_add_epi16(_mm_add_epi16(c, _mm_add_epi16(d, d)), _mm_srai_epi16(bRest, 8));

        const __m128i br = _mm_packus_epi16(b, r);
        const __m128i gx = _mm_packus_epi16(g, opaque);
        const __m128i bg = _mm_unpacklo_epi8(br, gx);
        const __m128i rx = _mm_unpackhi_epi8(br, gx);
        Store(dst + 4 * x, _mm_unpacklo_epi16(bg, rx));
        Store(dst + 4 * x + 16, _mm_unpackhi_epi16(bg, rx));
    }
    Yuy2ToBgraTail(src, dst, x, width);
}

void Yuy2ToBgraSse2(const BYTE* src, BYTE* dst, std::ptrdiff_t dstStep, std::size_t width, std::size_t height)
{
    Yuy2FrameByRows(Yuy2RowToBgraSse2, src, dst, dstStep, width, height);
}

inline __m128i PackWord565(__m128i p)
{
    const __m128i b = _mm_and_si128(_mm_srli_epi32(p, 3), _mm_set1_epi32(0x001F));
    const __m128i g = _mm_and_si128(_mm_srli_epi32(p, 5), _mm_set1_epi32(0x07E0));
    const __m128i r = _mm_and_si128(_mm_srli_epi32(p, 8), _mm_set1_epi32(0xF800));
    // Sign-extend the 16-bit word so that the signed pack below keeps its bits.
    return _mm_srai_epi32(_mm_slli_epi32(_mm_or_si128(_mm_or_si128(b, g), r), 16), 16);
}

void BgraToRgb565Sse2(const BYTE* src, BYTE* dst, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
        Store(dst + 2 * i,
              _mm_packs_epi32(PackWord565(Load(src + 4 * i)), PackWord565(Load(src + 4 * i + 16))));
    BgraToRgb565Scalar(src + 4 * i, dst + 2 * i, count - i);
}

// One 32-bit lane per pixel: Y in bits 0-7, and the pair's U (first pixel) or V (second pixel)
// in bits 8-15. The madd constants carry the rounding term and the +16 / +128 offsets through a
// word fixed at 2 beside green: 2 x 2112 = 128 + 16 x 256, 2 x 16448 = 128 + 128 x 256. Adding
// a multiple of 256 before the arithmetic shift equals adding its quotient after it.
inline __m128i BgraToYuy2Lanes(__m128i p)
{
    const __m128i br = _mm_and_si128(p, _mm_set1_epi32(0x00FF00FF));
    const __m128i g2 =
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 8), _mm_set1_epi32(0xFF)), _mm_set1_epi32(0x20000));
    const __m128i y = _mm_add_epi32(_mm_madd_epi16(br, _mm_set1_epi32(66 << 16 | 25)),
                                    _mm_madd_epi16(g2, _mm_set1_epi32(2112 << 16 | 129)));
    // Both lanes of a pair take the first pixel's colour: U from the even lane, V from the odd one.
    const __m128i brFirst = _mm_shuffle_epi32(br, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128i g2First = _mm_shuffle_epi32(g2, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128i uvBr = _mm_set_epi16(112, -18, -38, 112, 112, -18, -38, 112);
    const __m128i uvG2 = _mm_set_epi16(16448, -94, 16448, -74, 16448, -94, 16448, -74);
    const __m128i c = _mm_add_epi32(_mm_madd_epi16(brFirst, uvBr), _mm_madd_epi16(g2First, uvG2));
    return _mm_or_si128(_mm_srli_epi32(y, 8), _mm_and_si128(c, _mm_set1_epi32(0xFF00)));
}

inline __m128i SignExtendWords(__m128i v)
{
    return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
}

void BgraToYuy2Sse2(const BYTE* src, BYTE* dst, std::size_t width)
{
    std::size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i a = SignExtendWords(BgraToYuy2Lanes(Load(src + 4 * x)));
        const __m128i b = SignExtendWords(BgraToYuy2Lanes(Load(src + 4 * x + 16)));
        Store(dst + 2 * x, _mm_packs_epi32(a, b));
    }
    BgraToYuy2Tail(src, dst, x, width);
}

}  // namespace

// Block copies stay with the C library's memcpy, which picks its own best form.
const RowKernels kSse2Kernels{
    CopyBytes,       Rgb24ToBgraSse2,  Rgb565ToBgraSse2, Yuy2ToBgraSse2,
    BgraToRgb24Sse2, BgraToRgb565Sse2, BgraToYuy2Sse2,
};

}  // namespace conversion_kernels
