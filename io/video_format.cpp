#include "io/video_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>

#include "platform/com/memory.h"

int BitsPerPixel(PixelLayout format)
{
    switch (format) {
        case PixelLayout::Rgb32:
            return 32;
        case PixelLayout::Rgb24:
            return 24;
        case PixelLayout::Rgb565:
            return 16;
        case PixelLayout::Yuy2:
            return 16;
        case PixelLayout::Argb32:
            return 32;
    }
    return 32;
}

const char* PixelFormatName(PixelLayout format)
{
    switch (format) {
        case PixelLayout::Rgb32:
            return "rgb32";
        case PixelLayout::Rgb24:
            return "rgb24";
        case PixelLayout::Rgb565:
            return "rgb565";
        case PixelLayout::Yuy2:
            return "yuy2";
        case PixelLayout::Argb32:
            return "argb32";
    }
    return "?";
}

std::optional<PixelLayout> ParsePixelFormat(std::string_view name)
{
    // ARGB32 is what the file reader gives pictures with alpha; nothing asks for it by name.
    for (PixelLayout f : {PixelLayout::Rgb32, PixelLayout::Rgb24, PixelLayout::Rgb565, PixelLayout::Yuy2})
        if (name == PixelFormatName(f)) return f;
    return std::nullopt;
}

const GUID& SubtypeOf(PixelLayout format)
{
    switch (format) {
        case PixelLayout::Rgb32:
            return MEDIASUBTYPE_RGB32;
        case PixelLayout::Rgb24:
            return MEDIASUBTYPE_RGB24;
        case PixelLayout::Rgb565:
            return MEDIASUBTYPE_RGB565;
        case PixelLayout::Yuy2:
            return MEDIASUBTYPE_YUY2;
        case PixelLayout::Argb32:
            return MEDIASUBTYPE_ARGB32;
    }
    return MEDIASUBTYPE_RGB32;
}

std::size_t PackedStride(const VideoFormat& vf)
{
    return static_cast<std::size_t>(BitsPerPixel(vf.format) / 8) * static_cast<std::size_t>(vf.nWidth);
}

std::size_t PackedFrameBytes(const VideoFormat& vf)
{
    return PackedStride(vf) * static_cast<std::size_t>(vf.nHeight);
}

bool IsBottomUp(const VideoFormat& vf)
{
    return vf.format != PixelLayout::Yuy2 && !vf.bTopDown;
}

FrameRate RateFromFrameTime(REFERENCE_TIME rtFrame)
{
    if (rtFrame <= 0) return {};
    // A whole rate n has a duration of UNITS / n rounded or truncated to 100 ns, and an NTSC rate
    // n * 1000 / 1001 one of UNITS * 1001 / (n * 1000): try the rate the duration is nearest to.
    for (std::int64_t den : {1, 1001}) {
        const std::int64_t mul = den == 1 ? 1 : 1000;
        const double rate = static_cast<double>(UNITS) * static_cast<double>(den) /
                            (static_cast<double>(rtFrame) * static_cast<double>(mul));
        const std::int64_t n = static_cast<std::int64_t>(rate + 0.5);
        if (n <= 0) continue;
        const std::int64_t exact = UNITS * den / (n * mul);
        if (std::llabs(exact - rtFrame) <= 1) return {n * mul, den};
    }
    const std::int64_t g = std::gcd(UNITS, rtFrame);
    return {UNITS / g, rtFrame / g};
}

std::int64_t AudioSampleAtFrame(std::int64_t nFrame, REFERENCE_TIME rtFrame, int nSampleRate)
{
    __extension__ using Int128 = __int128;
    const FrameRate rate = RateFromFrameTime(rtFrame);
    // Frame nFrame starts nFrame x den / num seconds in; the sample that instant falls in, in
    // 128 bits.
    const Int128 scaled = static_cast<Int128>(nFrame) * rate.den * nSampleRate;
    return static_cast<std::int64_t>(scaled / rate.num);
}

REFERENCE_TIME FrameTimeFromRate(std::int64_t num, std::int64_t den)
{
    if (num <= 0 || den <= 0) return UNITS / 30;
    // Exact in 64 bits for every ordinary rate; the long double quotient (64-bit mantissa)
    // covers fractions whose terms are too large for that.
    constexpr std::int64_t kExactLimit = std::numeric_limits<std::int64_t>::max() / 2 / UNITS;
    REFERENCE_TIME rt = 0;
    if (den <= kExactLimit && num <= kExactLimit) {
        rt = (UNITS * den + num / 2) / num;
    } else {
        const long double exact = static_cast<long double>(UNITS) * den / num;
        rt = exact >= kLongestFrameTime ? kLongestFrameTime : std::llround(exact);
    }
    return std::clamp<REFERENCE_TIME>(rt, 1, kLongestFrameTime);
}

HRESULT VideoFormatFromMediaType(const AM_MEDIA_TYPE& mt, VideoFormat* pvf)
{
    if (pvf == nullptr) return E_POINTER;
    if (mt.majortype != MEDIATYPE_Video || mt.formattype != FORMAT_VideoInfo || mt.pbFormat == nullptr ||
        mt.cbFormat < sizeof(VIDEOINFOHEADER))
        return VFW_E_INVALIDMEDIATYPE;
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt.pbFormat, sizeof vih);
    VideoFormat vf;
    if (mt.subtype == MEDIASUBTYPE_RGB32) {
        vf.format = PixelLayout::Rgb32;
    } else if (mt.subtype == MEDIASUBTYPE_RGB24) {
        vf.format = PixelLayout::Rgb24;
    } else if (mt.subtype == MEDIASUBTYPE_RGB565) {
        vf.format = PixelLayout::Rgb565;
    } else if (mt.subtype == MEDIASUBTYPE_YUY2) {
        vf.format = PixelLayout::Yuy2;
    } else if (mt.subtype == MEDIASUBTYPE_ARGB32) {
        vf.format = PixelLayout::Argb32;
    } else {
        return VFW_E_INVALIDSUBTYPE;
    }
    const LONG height = vih.bmiHeader.biHeight;
    if (vih.bmiHeader.biWidth <= 0 || height == 0 || height == INT32_MIN) return E_INVALIDARG;
    if (vf.format == PixelLayout::Yuy2 && (vih.bmiHeader.biWidth % 2) != 0) return E_INVALIDARG;
    vf.nWidth = vih.bmiHeader.biWidth;
    vf.nHeight = height < 0 ? -height : height;
    vf.bTopDown = vf.format != PixelLayout::Yuy2 && height < 0;
    vf.rtFrame = vih.AvgTimePerFrame > 0 ? vih.AvgTimePerFrame : UNITS / 30;
    *pvf = vf;
    return S_OK;
}

HRESULT MediaTypeFromVideoFormat(const VideoFormat& vf, AM_MEDIA_TYPE* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    auto* pvih = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    if (pvih == nullptr) return E_OUTOFMEMORY;
    std::memset(pvih, 0, sizeof *pvih);
    pvih->rcSource = {0, 0, vf.nWidth, vf.nHeight};
    pvih->rcTarget = pvih->rcSource;
    pvih->AvgTimePerFrame = vf.rtFrame;
    BITMAPINFOHEADER& bih = pvih->bmiHeader;
    bih.biSize = sizeof(BITMAPINFOHEADER);
    bih.biWidth = vf.nWidth;
    bih.biHeight = vf.bTopDown && vf.format != PixelLayout::Yuy2 ? -vf.nHeight : vf.nHeight;
    bih.biPlanes = 1;
    bih.biBitCount = static_cast<WORD>(BitsPerPixel(vf.format));
    bih.biCompression = vf.format == PixelLayout::Yuy2     ? 0x32595559u  // 'YUY2'
                        : vf.format == PixelLayout::Rgb565 ? BI_BITFIELDS
                                                           : BI_RGB;
    bih.biSizeImage = static_cast<DWORD>(PackedFrameBytes(vf));
    pvih->dwBitRate = static_cast<DWORD>(std::min<std::int64_t>(
        UINT32_MAX,
        static_cast<std::int64_t>(bih.biSizeImage) * 8 * UNITS / std::max<REFERENCE_TIME>(1, vf.rtFrame)));

    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = SubtypeOf(vf.format);
    mt.bFixedSizeSamples = TRUE;
    mt.bTemporalCompression = FALSE;
    mt.lSampleSize = bih.biSizeImage;
    mt.formattype = FORMAT_VideoInfo;
    mt.pUnk = nullptr;
    mt.cbFormat = sizeof(VIDEOINFOHEADER);
    mt.pbFormat = reinterpret_cast<BYTE*>(pvih);
    *pmt = mt;
    return S_OK;
}

std::string DescribeVideoFormat(const VideoFormat& vf)
{
    const FrameRate rate = RateFromFrameTime(vf.rtFrame);
    char text[128];
    if (rate.den == 1)
        std::snprintf(text, sizeof text, "%s %dx%d %s %lld fps", PixelFormatName(vf.format), vf.nWidth,
                      vf.nHeight, IsBottomUp(vf) ? "bottom-up" : "top-down",
                      static_cast<long long>(rate.num));
    else
        std::snprintf(text, sizeof text, "%s %dx%d %s %.3f fps", PixelFormatName(vf.format), vf.nWidth,
                      vf.nHeight, IsBottomUp(vf) ? "bottom-up" : "top-down",
                      static_cast<double>(rate.num) / static_cast<double>(rate.den));
    return text;
}

void FlipRows(const BYTE* src, BYTE* dst, std::size_t cbStride, int nRows)
{
    for (int r = 0; r < nRows; ++r)
        std::memcpy(dst + static_cast<std::size_t>(nRows - 1 - r) * cbStride,
                    src + static_cast<std::size_t>(r) * cbStride, cbStride);
}
