#include "platform/media/test_pattern.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr DWORD kFourccYuy2 = 0x32595559;  // 'YUY2'

struct Bgr {
    BYTE b, g, r;
};

int BytesPerPixel(const GUID& subtype)
{
    if (subtype == MEDIASUBTYPE_RGB32) return 4;
    if (subtype == MEDIASUBTYPE_RGB24) return 3;
    if (subtype == MEDIASUBTYPE_RGB565 || subtype == MEDIASUBTYPE_YUY2) return 2;
    return 0;
}

LONGLONG FrameBytes(const TestPatternConfig& c)
{
    return static_cast<LONGLONG>(c.width) * c.height * BytesPerPixel(c.subtype);
}

Bgr FromRgb(DWORD rgb)
{
    return Bgr{static_cast<BYTE>(rgb & 0xFF), static_cast<BYTE>((rgb >> 8) & 0xFF),
               static_cast<BYTE>((rgb >> 16) & 0xFF)};
}

LONG PositiveMod(LONGLONG a, LONG m)
{
    return static_cast<LONG>(((a % m) + m) % m);
}

// Position along a back-and-forth path of the given span (0 .. span-1).
LONG Bounce(LONGLONG t, LONG span)
{
    if (span <= 1) return 0;
    const LONG period = 2 * (span - 1);
    const LONG p = PositiveMod(t, period);
    return p < span ? p : period - p;
}

// Row y of the picture (0 is the top row), one Bgr per pixel, into row[0 .. width-1]. A frame is
// drawn a row at a time so that making it needs one row of memory beside the frame itself.
void DrawPictureRow(const TestPatternConfig& c, LONGLONG n, LONG y, Bgr* row)
{
    const LONG w = c.width;
    const LONG h = c.height;
    switch (c.pattern) {
        case TestPattern::Bars: {
            static const DWORD kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                           0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
            for (LONG x = 0; x < w; ++x) {
                const LONG sx = PositiveMod(static_cast<LONGLONG>(x) - 2 * n, w);
                row[x] = FromRgb(kBars[static_cast<std::size_t>(static_cast<LONGLONG>(sx) * 8 / w)]);
            }
            break;
        }
        case TestPattern::Gradient:
            for (LONG x = 0; x < w; ++x) {
                const BYTE r = static_cast<BYTE>(w > 1 ? x * 255 / (w - 1) : 0);
                const BYTE g = static_cast<BYTE>(h > 1 ? y * 255 / (h - 1) : 0);
                const BYTE b = static_cast<BYTE>((n * 4) & 0xFF);
                row[x] = Bgr{b, g, r};
            }
            break;
        case TestPattern::Checker: {
            const LONG side = std::max<LONG>(1, std::min(w, h) / 8);
            for (LONG x = 0; x < w; ++x) {
                const LONGLONG cx = (x + n) / side;
                const LONGLONG cy = (y + n) / side;
                row[x] = ((cx + cy) & 1) ? Bgr{0xFF, 0xFF, 0xFF} : Bgr{0x20, 0x20, 0x20};
            }
            break;
        }
        case TestPattern::Ball: {
            const LONG radius = std::max<LONG>(1, std::min(w, h) / 8);
            const LONG cx = radius + Bounce(3 * n, std::max<LONG>(1, w - 2 * radius));
            const LONG cy = radius + Bounce(2 * n, std::max<LONG>(1, h - 2 * radius));
            for (LONG x = 0; x < w; ++x) {
                const LONGLONG dx = x - cx;
                const LONGLONG dy = y - cy;
                row[x] = dx * dx + dy * dy <= static_cast<LONGLONG>(radius) * radius ? Bgr{0xFF, 0xFF, 0xFF}
                                                                                     : Bgr{0x60, 0x10, 0x10};
            }
            break;
        }
        case TestPattern::Solid:
            std::fill(row, row + w, FromRgb(c.rgbSolid));
            break;
    }
}

BYTE Clamp255(int v)
{
    return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

bool ParseTestPattern(std::string_view text, TestPattern* pPattern, DWORD* pRgbSolid)
{
    if (pPattern == nullptr || pRgbSolid == nullptr) return false;
    if (text == "bars") return *pPattern = TestPattern::Bars, true;
    if (text == "gradient") return *pPattern = TestPattern::Gradient, true;
    if (text == "checker") return *pPattern = TestPattern::Checker, true;
    if (text == "ball") return *pPattern = TestPattern::Ball, true;
    constexpr std::string_view kSolid = "solid=";
    if (text.substr(0, kSolid.size()) != kSolid) return false;
    const std::string_view hex = text.substr(kSolid.size());
    if (hex.size() != 6) return false;
    DWORD value = 0;
    for (char ch : hex) {
        int digit = 0;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else
            return false;
        value = value << 4 | static_cast<DWORD>(digit);
    }
    *pPattern = TestPattern::Solid;
    *pRgbSolid = value;
    return true;
}

HRESULT ValidateTestPatternConfig(const TestPatternConfig& c)
{
    if (BytesPerPixel(c.subtype) == 0) return E_INVALIDARG;
    if (c.width <= 0 || c.height <= 0 || c.AvgTimePerFrame <= 0) return E_INVALIDARG;
    if (c.subtype == MEDIASUBTYPE_YUY2 && (c.width % 2) != 0) return E_INVALIDARG;
    if (FrameBytes(c) > std::numeric_limits<LONG>::max()) return E_INVALIDARG;
    return S_OK;
}

HRESULT MakeTestPatternMediaType(const TestPatternConfig& c, CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    HRESULT hr = ValidateTestPatternConfig(c);
    if (FAILED(hr)) return hr;
    const bool bRgb565 = c.subtype == MEDIASUBTYPE_RGB565;
    const ULONG cbFormat = sizeof(VIDEOINFOHEADER) + (bRgb565 ? 3 * sizeof(DWORD) : 0);
    *pmt = CMediaType();
    BYTE* pFormat = pmt->AllocFormatBuffer(cbFormat);
    if (pFormat == nullptr) return E_OUTOFMEMORY;

    const DWORD cbImage = static_cast<DWORD>(FrameBytes(c));
    VIDEOINFOHEADER vih{};
    vih.rcSource = RECT{0, 0, c.width, c.height};
    vih.rcTarget = vih.rcSource;
    vih.AvgTimePerFrame = c.AvgTimePerFrame;
    const double fps = static_cast<double>(UNITS) / static_cast<double>(c.AvgTimePerFrame);
    const double bitRate = static_cast<double>(cbImage) * 8.0 * fps;
    vih.dwBitRate = bitRate > 4294967295.0 ? 0xFFFFFFFFu : static_cast<DWORD>(bitRate);
    BITMAPINFOHEADER& bih = vih.bmiHeader;
    bih.biSize = sizeof(BITMAPINFOHEADER);
    bih.biWidth = c.width;
    const bool bTopDown = c.bTopDown && c.subtype != MEDIASUBTYPE_YUY2;
    bih.biHeight = bTopDown ? -c.height : c.height;
    bih.biPlanes = 1;
    bih.biBitCount = static_cast<WORD>(BytesPerPixel(c.subtype) * 8);
    bih.biCompression = c.subtype == MEDIASUBTYPE_YUY2 ? kFourccYuy2 : bRgb565 ? BI_BITFIELDS : BI_RGB;
    bih.biSizeImage = cbImage;
    std::memcpy(pFormat, &vih, sizeof vih);
    if (bRgb565) {
        const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
        std::memcpy(pFormat + sizeof vih, masks, sizeof masks);
    }

    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&c.subtype);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetSampleSize(cbImage);
    return S_OK;
}

void RenderTestPatternFrame(const TestPatternConfig& c, LONGLONG n, BYTE* dst)
{
    const LONG w = c.width;
    const LONG h = c.height;
    const int bpp = BytesPerPixel(c.subtype);
    const std::size_t stride = static_cast<std::size_t>(w) * static_cast<std::size_t>(bpp);
    const bool bYuy2 = c.subtype == MEDIASUBTYPE_YUY2;
    // Memory row r shows picture row r when top-down (and for YUY2), picture row h-1-r when bottom-up.
    const bool bTopDown = bYuy2 || c.bTopDown;
    std::vector<Bgr> pictureRow(static_cast<std::size_t>(w));
    Bgr* const src = pictureRow.data();
    for (LONG r = 0; r < h; ++r) {
        const LONG y = bTopDown ? r : h - 1 - r;
        DrawPictureRow(c, n, y, src);
        BYTE* row = dst + static_cast<std::size_t>(r) * stride;
        if (c.subtype == MEDIASUBTYPE_RGB32) {
            for (LONG x = 0; x < w; ++x) {
                row[4 * x] = src[x].b;
                row[4 * x + 1] = src[x].g;
                row[4 * x + 2] = src[x].r;
                row[4 * x + 3] = 0xFF;
            }
        } else if (c.subtype == MEDIASUBTYPE_RGB24) {
            for (LONG x = 0; x < w; ++x) {
                row[3 * x] = src[x].b;
                row[3 * x + 1] = src[x].g;
                row[3 * x + 2] = src[x].r;
            }
        } else if (c.subtype == MEDIASUBTYPE_RGB565) {
            for (LONG x = 0; x < w; ++x) {
                const WORD p =
                    static_cast<WORD>((src[x].r >> 3) << 11 | (src[x].g >> 2) << 5 | (src[x].b >> 3));
                row[2 * x] = static_cast<BYTE>(p & 0xFF);
                row[2 * x + 1] = static_cast<BYTE>(p >> 8);
            }
        } else if (bYuy2) {
            // BT.601 studio range; the pair shares the average of its chroma.
            for (LONG x = 0; x + 1 < w; x += 2) {
                const Bgr& a = src[x];
                const Bgr& b = src[x + 1];
                auto luma = [](const Bgr& p) {
                    return Clamp255(((66 * p.r + 129 * p.g + 25 * p.b + 128) >> 8) + 16);
                };
                const int rr = (a.r + b.r + 1) / 2, gg = (a.g + b.g + 1) / 2, bb = (a.b + b.b + 1) / 2;
                const BYTE u = Clamp255(((-38 * rr - 74 * gg + 112 * bb + 128) >> 8) + 128);
                const BYTE v = Clamp255(((112 * rr - 94 * gg - 18 * bb + 128) >> 8) + 128);
                row[2 * x] = luma(a);
                row[2 * x + 1] = u;
                row[2 * x + 2] = luma(b);
                row[2 * x + 3] = v;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

class CTestPatternStream : public CSourceStream {
public:
    CTestPatternStream(HRESULT* phr, CTestPatternSource* pSource, const TestPatternConfig& config)
        : CSourceStream(nullptr, phr, pSource, L"Out"), m_config(config)
    {
        SetFrameLength(config.AvgTimePerFrame);
        SetLive(config.bLive);
        SetFrameLimit(config.nFrameLimit);
    }

    HRESULT GetMediaType(CMediaType* pmt) override { return MakeTestPatternMediaType(m_config, pmt); }

    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override
    {
        if (pAlloc == nullptr || pRequest == nullptr) return E_POINTER;
        const LONG cbFrame = static_cast<LONG>(FrameBytes(m_config));
        ALLOCATOR_PROPERTIES want = *pRequest;
        want.cBuffers = std::max<LONG>(want.cBuffers, 2);
        want.cbBuffer = std::max<LONG>(want.cbBuffer, cbFrame);
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = pAlloc->SetProperties(&want, &actual);
        if (FAILED(hr)) return hr;
        return actual.cbBuffer < cbFrame || actual.cBuffers < 1 ? E_FAIL : S_OK;
    }

    HRESULT FillBuffer(IMediaSample* pSample) override
    {
        BYTE* p = nullptr;
        HRESULT hr = pSample->GetPointer(&p);
        if (FAILED(hr)) return hr;
        const LONG cbFrame = static_cast<LONG>(FrameBytes(m_config));
        if (pSample->GetSize() < cbFrame) return VFW_E_BUFFER_OVERFLOW;
        RenderTestPatternFrame(m_config, m_nFrame++, p);
        return pSample->SetActualDataLength(cbFrame);
    }

protected:
    HRESULT OnThreadCreate() override
    {
        m_nFrame = FirstFrame();
        return S_OK;
    }

private:
    TestPatternConfig m_config;
    LONGLONG m_nFrame = 0;  // streaming thread only
};

}  // namespace

CTestPatternSource::CTestPatternSource(const TestPatternConfig& config, HRESULT* phr)
    : CSource(L"test pattern", nullptr, CLSID_TestPatternSource, phr), m_config(config)
{
    new CTestPatternStream(phr, this, config);  // registers itself; the source owns it
}

HRESULT CTestPatternSource::Create(const TestPatternConfig& config, ComPtr<CTestPatternSource>* ppSource)
{
    if (ppSource == nullptr) return E_POINTER;
    const HRESULT hr = ValidateTestPatternConfig(config);
    if (FAILED(hr)) return hr;
    *ppSource = ComPtr<CTestPatternSource>(new CTestPatternSource(config, nullptr));
    return S_OK;
}

IPin* CTestPatternSource::OutputPin()
{
    return Stream();
}

CSourceStream* CTestPatternSource::Stream()
{
    CAutoLock lock(&m_cStateLock);
    return m_paStreams.empty() ? nullptr : m_paStreams.front();
}
