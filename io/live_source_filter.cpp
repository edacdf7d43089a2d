#include "io/live_source_filter.h"

#include <algorithm>
#include <cstring>

#include "io/video_format.h"

#if ORVALEN_HAVE_FFMPEG && ORVALEN_HAVE_AVDEVICE
extern "C" {
#include <libavdevice/avdevice.h>
}
#endif

namespace {

constexpr const char* kNetworkSchemes[] = {"srt://",  "udp://",  "rtp://",  "rtsp://",
                                           "rtmp://", "http://", "https://"};

void RegisterCaptureDevices()
{
#if ORVALEN_HAVE_FFMPEG && ORVALEN_HAVE_AVDEVICE
    static std::once_flag once;
    std::call_once(once, [] { avdevice_register_all(); });
#endif
}

// Opens the reader, interrupting it once `limit` has passed: a peer that accepts and then says
// nothing, or a UDP port nobody sends to, would otherwise hold the open until the process stops.
HRESULT OpenWithin(CVideoFileReader* pReader, const LiveSourceArgs& args, std::chrono::milliseconds limit)
{
    std::mutex mx;
    std::condition_variable cv;
    bool bDone = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mx);
        if (!cv.wait_for(lock, limit, [&] { return bDone; })) pReader->Interrupt();
    });
    pReader->SetDemuxer(args.demuxer, args.options);
    const HRESULT hr = pReader->Open(args.url, args.format);
    {
        std::lock_guard lock(mx);
        bDone = true;
    }
    cv.notify_all();
    watchdog.join();
    return hr;
}

bool SameLayout(const VideoFormat& a, const VideoFormat& b)
{
    return a.format == b.format && a.nWidth == b.nWidth && a.nHeight == b.nHeight && a.bTopDown == b.bTopDown;
}

// The pin: the held picture at the stream's rate, live.
class CLiveStreamPin final : public CSourceStream {
public:
    CLiveStreamPin(HRESULT* phr, CLiveStreamSource* pSource)
        : CSourceStream(nullptr, phr, pSource, L"Out"), m_pLive(pSource)
    {
    }

    HRESULT GetMediaType(CMediaType* pmt) override
    {
        if (pmt == nullptr) return E_POINTER;
        AM_MEDIA_TYPE mt;
        const HRESULT hr = MediaTypeFromVideoFormat(m_pLive->Format(), &mt);
        if (FAILED(hr)) return hr;
        *pmt = mt;
        FreeMediaType(mt);
        return pmt->Format() != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override
    {
        if (pAlloc == nullptr || pRequest == nullptr) return E_POINTER;
        const auto cb = static_cast<LONG>(PackedFrameBytes(m_pLive->Format()));
        ALLOCATOR_PROPERTIES want = *pRequest;
        want.cBuffers = std::max<LONG>(want.cBuffers, 2);
        want.cbBuffer = std::max<LONG>(want.cbBuffer, cb);
        if (want.cbAlign <= 0) want.cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = pAlloc->SetProperties(&want, &actual);
        if (FAILED(hr)) return hr;
        return actual.cbBuffer < cb || actual.cBuffers < 1 ? E_FAIL : S_OK;
    }

    HRESULT FillBuffer(IMediaSample* pSample) override
    {
        BYTE* p = nullptr;
        HRESULT hr = pSample->GetPointer(&p);
        if (FAILED(hr)) return hr;
        const std::size_t cb = PackedFrameBytes(m_pLive->Format());
        if (static_cast<std::size_t>(pSample->GetSize()) < cb) return VFW_E_BUFFER_OVERFLOW;
        (void)m_pLive->TakePicture(p, cb);
        return pSample->SetActualDataLength(static_cast<LONG>(cb));
    }

protected:
    HRESULT OnThreadCreate() override
    {
        m_pLive->StartReceiving();
        return S_OK;
    }
    HRESULT OnThreadDestroy() override
    {
        m_pLive->StopReceiving();
        return S_OK;
    }

private:
    CLiveStreamSource* m_pLive;
};

}  // namespace

bool IsLiveSourceName(const std::string& name)
{
    for (const char* scheme : kNetworkSchemes) {
        const std::size_t n = std::strlen(scheme);
        if (name.size() > n && std::equal(scheme, scheme + n, name.begin(), [](char a, char b) {
                return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
            }))
            return true;
    }
    return name.rfind("/dev/video", 0) == 0;
}

CLiveStreamSource::CLiveStreamSource(HRESULT* phr)
    : CSource(L"live stream", nullptr, CLSID_OrvalenLiveSource, phr)
{
}

CLiveStreamSource::~CLiveStreamSource()
{
    StopReceiving();
}

ComPtr<CLiveStreamSource> CLiveStreamSource::Create(const LiveSourceArgs& args, HRESULT* phr,
                                                    std::string* pError)
{
    RegisterCaptureDevices();
    HRESULT hr = S_OK;
    ComPtr<CLiveStreamSource> source(new CLiveStreamSource(&hr));
    // The pin registers itself; the source owns it.
    CLiveStreamPin* pPin = SUCCEEDED(hr) ? new CLiveStreamPin(&hr, source.Get()) : nullptr;
    if (FAILED(hr)) {
        *phr = hr;
        *pError = "cannot create the live source";
        return nullptr;
    }
    source->m_args = args;
    auto reader = std::make_unique<CVideoFileReader>();
    hr = OpenWithin(reader.get(), args, kOpenLimit);
    if (FAILED(hr)) {
        *phr = hr;
        *pError = reader->LastError();
        return nullptr;
    }
    source->m_vf = reader->Format();
    source->m_strDescription = reader->SourceDescription() + ", live";
    source->m_picture.assign(PackedFrameBytes(source->m_vf), 0);
    pPin->SetFrameLength(source->m_vf.rtFrame);
    source->m_pFirstReader = std::move(reader);
    *phr = S_OK;
    return source;
}

CLiveStreamSource::State CLiveStreamSource::CurrentState() const
{
    std::lock_guard lock(m_mx);
    return m_state;
}

std::string CLiveStreamSource::StateText() const
{
    std::lock_guard lock(m_mx);
    if (m_state == State::Playing) return "playing";
    return "lost (reconnecting: " + m_strLostWhy + ")";
}

bool CLiveStreamSource::TakePicture(BYTE* pDest, std::size_t cb)
{
    std::lock_guard lock(m_mx);
    std::memcpy(pDest, m_picture.data(), std::min(cb, m_picture.size()));
    const bool bNew = m_bNewPicture;
    m_bNewPicture = false;
    if (!bNew) m_nHeld.fetch_add(1);
    // A stream that stopped sending without closing is lost all the same: its reader is
    // interrupted, which ends the read it waits in, and the receiver connects again.
    if (m_state == State::Playing && std::chrono::steady_clock::now() - m_lastPicture > kStallLimit) {
        m_state = State::Lost;
        m_strLostWhy = "no picture for " + std::to_string(kStallLimit.count() / 1000) + " s";
        m_nLosses.fetch_add(1);
        if (m_pReading != nullptr) m_pReading->Interrupt();
    }
    return bNew;
}

void CLiveStreamSource::SetLost(const std::string& why)
{
    std::lock_guard lock(m_mx);
    if (m_state == State::Playing) m_nLosses.fetch_add(1);
    m_state = State::Lost;
    m_strLostWhy = why;
}

void CLiveStreamSource::StartReceiving()
{
    std::lock_guard lock(m_mx);
    if (m_receiver.joinable()) return;
    m_bStop = false;
    m_lastPicture = std::chrono::steady_clock::now();
    m_receiver = std::thread([this] { ReceiveLoop(); });
}

void CLiveStreamSource::StopReceiving()
{
    std::thread receiver;
    {
        std::lock_guard lock(m_mx);
        m_bStop = true;
        if (m_pReading != nullptr) m_pReading->Interrupt();
        receiver = std::move(m_receiver);
    }
    m_cv.notify_all();
    if (receiver.joinable()) receiver.join();
}

bool CLiveStreamSource::WaitUnlessStopping(std::chrono::milliseconds d)
{
    std::unique_lock lock(m_mx);
    return !m_cv.wait_for(lock, d, [this] { return m_bStop; });
}

std::unique_ptr<CVideoFileReader> CLiveStreamSource::OpenReader(std::string* pError)
{
    auto reader = std::make_unique<CVideoFileReader>();
    {
        std::lock_guard lock(m_mx);
        if (m_bStop) return nullptr;
        m_pReading = reader.get();
    }
    const HRESULT hr = OpenWithin(reader.get(), m_args, kOpenLimit);
    if (SUCCEEDED(hr) && !SameLayout(reader->Format(), m_vf)) {
        *pError =
            "it came back as " + DescribeVideoFormat(reader->Format()) + ", not " + DescribeVideoFormat(m_vf);
        reader.reset();
    } else if (FAILED(hr)) {
        *pError = reader->LastError();
        reader.reset();
    }
    std::lock_guard lock(m_mx);
    m_pReading = reader.get();
    if (m_bStop) {
        m_pReading = nullptr;
        return nullptr;
    }
    return reader;
}

void CLiveStreamSource::ReceiveLoop()
{
    std::unique_ptr<CVideoFileReader> reader = std::move(m_pFirstReader);
    if (reader) {
        std::lock_guard lock(m_mx);
        m_pReading = reader.get();
    }
    std::vector<BYTE> frame(PackedFrameBytes(m_vf));
    std::chrono::milliseconds retry = kFirstRetry;
    for (;;) {
        std::string why;
        if (!reader) {
            reader = OpenReader(&why);
            if (!reader) {
                {
                    std::lock_guard lock(m_mx);
                    if (m_bStop) return;
                }
                SetLost(why);
                if (!WaitUnlessStopping(retry)) return;
                retry = std::min(retry * 2, kLongestRetry);
                continue;
            }
        }
        HRESULT hr = S_OK;
        for (;;) {
            REFERENCE_TIME rtStart = 0, rtStop = 0;
            hr = reader->ReadFrameInto(frame.data(), frame.size(), &rtStart, &rtStop);
            if (hr != S_OK) break;
            m_nReceived.fetch_add(1);
            std::lock_guard lock(m_mx);
            if (m_bStop) break;
            m_picture.swap(frame);
            m_bNewPicture = true;
            m_lastPicture = std::chrono::steady_clock::now();
            m_state = State::Playing;
            retry = kFirstRetry;
        }
        {
            std::lock_guard lock(m_mx);
            m_pReading = nullptr;
            if (m_bStop) return;
        }
        why = hr == S_FALSE ? "the stream ended" : reader->LastError();
        reader.reset();
        {
            // A stall already said why; the read it ended says only that it was interrupted.
            std::lock_guard lock(m_mx);
            if (m_state == State::Playing) {
                m_state = State::Lost;
                m_strLostWhy = why;
                m_nLosses.fetch_add(1);
            }
        }
        if (!WaitUnlessStopping(retry)) return;
        retry = std::min(retry * 2, kLongestRetry);
    }
}
