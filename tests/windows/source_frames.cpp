#include "tests/windows/source_frames.h"

#include <algorithm>
#include <new>

DWORD SourcePixel(SourcePicture picture, LONG width, LONG height, LONG x, LONG y, LONGLONG n)
{
    switch (picture) {
        case SourcePicture::Gradient: {
            const DWORD r = static_cast<DWORD>(x * 31 / std::max<LONG>(width - 1, 1));
            const DWORD g = static_cast<DWORD>(y * 63 / std::max<LONG>(height - 1, 1));
            return FromRgb565(static_cast<WORD>(r << 11 | g << 5 | 12));
        }
        case SourcePicture::Checker:
            return ((x / 8 + y / 8) % 2) ? FromRgb565(0xFE60) : FromRgb565(0x6180);
        case SourcePicture::FrameColour:
            return FromRgb565(static_cast<WORD>((n % 32) << 11 | 40 << 5 | 20));
    }
    return 0;
}

WORD ToRgb565(DWORD rgb)
{
    const DWORD r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return static_cast<WORD>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

DWORD FromRgb565(WORD v)
{
    const DWORD r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

namespace {

LONG BytesPerPixel(const GUID& subtype)
{
    return subtype == MEDIASUBTYPE_RGB565 ? 2 : 4;
}

class CFrameStream final : public CSeekingSourceStream {
public:
    CFrameStream(HRESULT* phr, CFrameSource* pSource, const FrameSourceConfig& config)
        : CSeekingSourceStream(nullptr, phr, pSource, L"Out"), m_config(config)
    {
        SetFrameLength(config.rtFrameLength);
        SetLive(true);
        SetFrameCount(config.nFrames);
    }

    HRESULT GetMediaType(CMediaType* pmt) override
    {
        if (pmt == nullptr) return E_POINTER;
        const bool bRgb565 = m_config.subtype == MEDIASUBTYPE_RGB565;
        const ULONG cbFormat = sizeof(VIDEOINFOHEADER) + (bRgb565 ? 3 * sizeof(DWORD) : 0);
        *pmt = CMediaType();
        BYTE* pFormat = pmt->AllocFormatBuffer(cbFormat);
        if (pFormat == nullptr) return E_OUTOFMEMORY;
        VIDEOINFOHEADER vih{};
        vih.rcSource = RECT{0, 0, m_config.width, m_config.height};
        vih.rcTarget = vih.rcSource;
        vih.AvgTimePerFrame = m_config.rtFrameLength;
        BITMAPINFOHEADER& bih = vih.bmiHeader;
        bih.biSize = sizeof(BITMAPINFOHEADER);
        bih.biWidth = m_config.width;
        bih.biHeight = m_config.height;
        bih.biPlanes = 1;
        bih.biBitCount = static_cast<WORD>(BytesPerPixel(m_config.subtype) * 8);
        bih.biCompression = bRgb565 ? BI_BITFIELDS : BI_RGB;
        bih.biSizeImage = static_cast<DWORD>(FrameBytes());
        std::copy_n(reinterpret_cast<const BYTE*>(&vih), sizeof vih, pFormat);
        if (bRgb565) {
            const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
            std::copy_n(reinterpret_cast<const BYTE*>(masks), sizeof masks, pFormat + sizeof vih);
        }
        pmt->SetType(&MEDIATYPE_Video);
        pmt->SetSubtype(&m_config.subtype);
        pmt->SetFormatType(&FORMAT_VideoInfo);
        pmt->SetTemporalCompression(FALSE);
        pmt->SetSampleSize(static_cast<ULONG>(FrameBytes()));
        return S_OK;
    }

    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override
    {
        if (pAlloc == nullptr || pRequest == nullptr) return E_POINTER;
        ALLOCATOR_PROPERTIES want = *pRequest;
        want.cBuffers = std::max<LONG>(want.cBuffers, 2);
        want.cbBuffer = std::max<LONG>(want.cbBuffer, FrameBytes());
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = pAlloc->SetProperties(&want, &actual);
        if (FAILED(hr)) return hr;
        return actual.cbBuffer < FrameBytes() || actual.cBuffers < 1 ? E_FAIL : S_OK;
    }

    HRESULT FillBuffer(IMediaSample* pSample) override
    {
        BYTE* p = nullptr;
        const HRESULT hr = pSample->GetPointer(&p);
        if (FAILED(hr)) return hr;
        if (pSample->GetSize() < FrameBytes()) return VFW_E_BUFFER_OVERFLOW;
        const LONG bpp = BytesPerPixel(m_config.subtype);
        const LONG w = m_config.width, h = m_config.height;
        for (LONG row = 0; row < h; ++row) {
            const LONG y = h - 1 - row;  // bottom-up
            BYTE* out = p + static_cast<std::size_t>(row) * static_cast<std::size_t>(w * bpp);
            for (LONG x = 0; x < w; ++x) {
                const DWORD rgb = SourcePixel(m_config.picture, w, h, x, y, m_nFrame);
                if (bpp == 2) {
                    const WORD v = ToRgb565(rgb);
                    out[2 * x] = static_cast<BYTE>(v & 0xFF);
                    out[2 * x + 1] = static_cast<BYTE>(v >> 8);
                } else {
                    out[4 * x] = static_cast<BYTE>(rgb & 0xFF);
                    out[4 * x + 1] = static_cast<BYTE>((rgb >> 8) & 0xFF);
                    out[4 * x + 2] = static_cast<BYTE>((rgb >> 16) & 0xFF);
                    out[4 * x + 3] = 0xFF;
                }
            }
        }
        static_cast<CFrameSource*>(m_pSource)->RecordFill(m_nFrame);
        ++m_nFrame;
        return pSample->SetActualDataLength(FrameBytes());
    }

protected:
    HRESULT OnThreadCreate() override
    {
        m_nFrame = FirstFrame();
        return S_OK;
    }

private:
    LONG FrameBytes() const { return m_config.width * m_config.height * BytesPerPixel(m_config.subtype); }

    const FrameSourceConfig m_config;
    LONGLONG m_nFrame = 0;  // streaming thread only
};

}  // namespace

CFrameSource::CFrameSource(const FrameSourceConfig& config, HRESULT* phr)
    : CSource(L"frame source", nullptr, GUID_NULL, phr), m_config(config)
{
    new CFrameStream(phr, this, config);  // registers itself; the source owns it
}

HRESULT CFrameSource::Create(const FrameSourceConfig& config, ComPtr<CFrameSource>* ppSource)
{
    if (ppSource == nullptr) return E_POINTER;
    if ((config.subtype != MEDIASUBTYPE_RGB565 && config.subtype != MEDIASUBTYPE_RGB32) ||
        config.width <= 0 || config.height <= 0 || config.width > 4096 || config.height > 4096 ||
        config.rtFrameLength <= 0 || config.nFrames <= 0)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    ComPtr<CFrameSource> source(new (std::nothrow) CFrameSource(config, &hr));
    if (source == nullptr) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    *ppSource = std::move(source);
    return S_OK;
}

CSeekingSourceStream* CFrameSource::Stream()
{
    CAutoLock lock(&m_cStateLock);
    return m_paStreams.empty() ? nullptr : static_cast<CSeekingSourceStream*>(m_paStreams.front());
}

std::map<LONGLONG, CFrameSource::Clock::time_point> CFrameSource::FillTimes()
{
    std::lock_guard<std::mutex> lock(m_csTimes);
    return m_fillTimes;
}

void CFrameSource::RecordFill(LONGLONG n)
{
    std::lock_guard<std::mutex> lock(m_csTimes);
    m_fillTimes[n] = Clock::now();
}

FrameSourceConfig SourceSceneInput(int index)
{
    FrameSourceConfig config;
    config.nFrames = 5;
    if (index == 0) {
        config.subtype = MEDIASUBTYPE_RGB565;
        config.width = kSourceSceneWidth;
        config.height = kSourceSceneHeight;
        config.picture = SourcePicture::Gradient;
    } else {
        config.subtype = MEDIASUBTYPE_RGB32;
        config.width = 32;
        config.height = 24;
        config.picture = SourcePicture::Checker;
    }
    return config;
}

HRESULT ApplySourceScene(IOrvalenControl* pControl)
{
    if (pControl == nullptr) return E_POINTER;
    HRESULT hr = pControl->SetBackgroundColor(0x604020);  // COLORREF: 0x00BBGGRR
    if (SUCCEEDED(hr)) hr = pControl->SetScaling(1, 0.75f, 0.75f);
    if (SUCCEEDED(hr)) hr = pControl->SetRotation(1, 0.0f, 0.0f, 0.3f);
    if (SUCCEEDED(hr)) hr = pControl->SetAlpha(1, 0.5f);
    return hr;
}

std::vector<BYTE> Rgb565FrameToBgrx(const BYTE* pFrame, int width, int height)
{
    std::vector<BYTE> bgrx(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        const BYTE* row =
            pFrame + static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(width) * 2;
        for (int x = 0; x < width; ++x) {
            const DWORD rgb = FromRgb565(static_cast<WORD>(row[2 * x] | row[2 * x + 1] << 8));
            BYTE* out = &bgrx[(static_cast<std::size_t>(y) * width + x) * 4];
            out[0] = static_cast<BYTE>(rgb & 0xFF);
            out[1] = static_cast<BYTE>((rgb >> 8) & 0xFF);
            out[2] = static_cast<BYTE>((rgb >> 16) & 0xFF);
            out[3] = 0;
        }
    }
    return bgrx;
}
