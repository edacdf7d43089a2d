#include "io/video_file_reader.h"

#if ORVALEN_HAVE_FFMPEG

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <deque>
#include <limits>
#include <optional>

#include "io/ffmpeg_io.h"
#include "io/ffmpeg_util.h"
#include "io/planar_to_yuy2.h"

namespace {

constexpr AVRational kReferenceTimeBase{1, static_cast<int>(UNITS)};

// The one of the five formats that keeps most of a stream's pixel format: a picture with alpha of
// its own (RGBA, YUVA, a palette, which may hold alpha) becomes ARGB32, other RGB stays RGB at the
// nearest depth, YUV becomes YUY2 (4:2:2 needs an even width, else RGB32).
PixelLayout ClosestFormat(AVPixelFormat pix, int width)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pix);
    if (desc == nullptr) return PixelLayout::Rgb32;
    if ((desc->flags & (AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_PAL)) != 0) return PixelLayout::Argb32;
    if ((desc->flags & AV_PIX_FMT_FLAG_RGB) != 0) {
        if (pix == AV_PIX_FMT_RGB565LE || pix == AV_PIX_FMT_RGB565BE || pix == AV_PIX_FMT_BGR565LE ||
            pix == AV_PIX_FMT_BGR565BE)
            return PixelLayout::Rgb565;
        if (desc->nb_components == 3 && av_get_padded_bits_per_pixel(desc) == 24) return PixelLayout::Rgb24;
        return PixelLayout::Rgb32;
    }
    return width % 2 == 0 ? PixelLayout::Yuy2 : PixelLayout::Rgb32;
}

REFERENCE_TIME SaturatingAdd(REFERENCE_TIME a, REFERENCE_TIME b)
{
    REFERENCE_TIME sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<REFERENCE_TIME>::max() : std::numeric_limits<REFERENCE_TIME>::min();
}

// FFmpeg's error of opening or reading the file: a failure of the system's that names no
// particular cause (a refused connection, a device error) is a read fault.
HRESULT ReadFailure(int averror)
{
    const HRESULT hr = HResultFromAvError(averror);
    return hr == STG_E_WRITEFAULT ? STG_E_READFAULT : hr;
}

bool IsPlausibleRate(AVRational rate)
{
    // From one frame an hour to a thousand a second: anything outside comes from damaged times.
    return rate.num > 0 && rate.den > 0 && av_cmp_q(rate, AVRational{1, 3600}) >= 0 &&
           av_cmp_q(rate, AVRational{1000, 1}) <= 0;
}

// The rate the stream's frames are made at: its base frame rate (what FFmpeg derives from the
// typical step between the first frames' times), else the codec's own. The average (frames over
// the stream's length) is not trusted, since one jump in the times ruins it; it is taken only
// where it is exactly half the base rate, as in a stream whose times count fields, and as the
// last resort.
AVRational StatedFrameRate(const AVStream* pStream, const AVCodecContext* pCodec)
{
    const AVRational base = pStream->r_frame_rate, average = pStream->avg_frame_rate;
    if (IsPlausibleRate(base)) {
        const bool bFields =
            IsPlausibleRate(average) && std::abs(av_q2d(average) * 2 - av_q2d(base)) <= av_q2d(base) / 100;
        return bFields ? average : base;
    }
    if (IsPlausibleRate(pCodec->framerate)) return pCodec->framerate;
    if (IsPlausibleRate(average)) return average;
    return AVRational{0, 1};
}

}  // namespace

struct CVideoFileReader::Impl {
    AVFormatContext* pFormat = nullptr;
    AVCodecContext* pCodec = nullptr;
    SwsContext* pSws = nullptr;
    AVPacket* pPacket = nullptr;
    AVFrame* pFrame = nullptr;
    // The converter's output: a frame FFmpeg allocates, so its rows carry the padding and
    // alignment swscale's wide stores need (narrow frames overrun an exactly sized row by up to
    // a few dozen bytes). The rows are then copied out packed.
    AVFrame* pScaled = nullptr;
    int nStream = -1;
    AVRational timeBase{1, 1};
    std::int64_t firstPts = AV_NOPTS_VALUE;
    REFERENCE_TIME rtLoopOffset = 0;  // added to every time after a rewind
    REFERENCE_TIME rtLastStop = 0;    // end of the last frame given out, on the looped timeline
    REFERENCE_TIME rtNextGuess = 0;   // start of a frame that carries no time
    std::vector<BYTE> held;           // a repeated still's last picture, once read
    REFERENCE_TIME rtJumpOffset = 0;  // added to every time of this pass: the jumps taken out
    bool bTimed = false;              // a frame of this pass has been given its times
    bool bDraining = false;
    // Frames a seek has decoded ahead and timed, given out before decoding goes on.
    struct TimedFrame {
        AVFrame* pFrame;
        REFERENCE_TIME rtStart, rtStop;
    };
    std::deque<TimedFrame> seeked;
    std::optional<REFERENCE_TIME> rtHeldStart;  // a seeked still's first repeat starts here

    ~Impl()
    {
        for (TimedFrame& t : seeked) av_frame_free(&t.pFrame);
        sws_freeContext(pSws);
        av_frame_free(&pScaled);
        av_frame_free(&pFrame);
        av_packet_free(&pPacket);
        avcodec_free_context(&pCodec);
        CloseInterruptibleInput(&pFormat);
    }
};

CVideoFileReader::CVideoFileReader() : m_pInterrupt(std::make_shared<CIoInterrupt>(true)) {}
CVideoFileReader::~CVideoFileReader() = default;

bool CVideoFileReader::IsAvailable()
{
    return true;
}

void CVideoFileReader::Interrupt()
{
    m_pInterrupt->Interrupt();
}

HRESULT CVideoFileReader::Fail(HRESULT hr, std::string message)
{
    m_strError = std::move(message);
    return hr;
}

HRESULT CVideoFileReader::Open(const std::string& path, std::optional<PixelLayout> format,
                               int nDecoderThreads)
{
    auto impl = std::make_unique<Impl>();
    AVDictionary* pOptions = nullptr;
    for (const auto& [key, value] : m_demuxerOptions) av_dict_set(&pOptions, key.c_str(), value.c_str(), 0);
    int err = OpenInterruptibleInput(&impl->pFormat, path, m_pInterrupt.get(), m_strDemuxer, &pOptions);
    // What the demuxer or protocol did not take is a mistake in the name's options.
    const AVDictionaryEntry* pUnused = av_dict_get(pOptions, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    const std::string unused = pUnused != nullptr ? pUnused->key : "";
    av_dict_free(&pOptions);
    if (err < 0) return Fail(ReadFailure(err), "cannot open " + path + ": " + AvErrorText(err));
    if (!unused.empty()) return Fail(E_INVALIDARG, "cannot open " + path + ": it takes no option " + unused);
    err = avformat_find_stream_info(impl->pFormat, nullptr);
    if (err < 0) return Fail(ReadFailure(err), "cannot read " + path + ": " + AvErrorText(err));

    const AVCodec* pDecoder = nullptr;
    err = av_find_best_stream(impl->pFormat, AVMEDIA_TYPE_VIDEO, -1, -1, &pDecoder, 0);
    if (err == AVERROR_STREAM_NOT_FOUND) return Fail(VFW_E_UNSUPPORTED_STREAM, path + " has no video stream");
    if (err < 0 || pDecoder == nullptr)
        return Fail(VFW_E_UNSUPPORTED_STREAM, "no decoder for the video stream of " + path);
    impl->nStream = err;
    AVStream* pStream = impl->pFormat->streams[impl->nStream];
    impl->timeBase = pStream->time_base;

    impl->pCodec = avcodec_alloc_context3(pDecoder);
    if (impl->pCodec == nullptr) return Fail(E_OUTOFMEMORY, "out of memory opening " + path);
    err = avcodec_parameters_to_context(impl->pCodec, pStream->codecpar);
    impl->pCodec->thread_count = std::max(1, nDecoderThreads);
    impl->pCodec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (err >= 0) err = avcodec_open2(impl->pCodec, pDecoder, nullptr);
    if (err < 0)
        return Fail(VFW_E_UNSUPPORTED_STREAM,
                    "cannot decode the video stream of " + path + ": " + AvErrorText(err));
    m_nDecoderThreads = std::max(1, impl->pCodec->thread_count);
    impl->pPacket = av_packet_alloc();
    impl->pFrame = av_frame_alloc();
    impl->pScaled = av_frame_alloc();
    if (impl->pPacket == nullptr || impl->pFrame == nullptr || impl->pScaled == nullptr)
        return Fail(E_OUTOFMEMORY, "out of memory");

    const int width = pStream->codecpar->width;
    const int height = pStream->codecpar->height;
    if (width <= 0 || height <= 0) return Fail(VFW_E_UNSUPPORTED_STREAM, path + " has no frame size");
    const auto pix = static_cast<AVPixelFormat>(pStream->codecpar->format);
    VideoFormat vf;
    vf.format = format.value_or(ClosestFormat(pix, width));
    if (vf.format == PixelLayout::Yuy2 && width % 2 != 0)
        return Fail(E_INVALIDARG, "YUY2 needs an even width, and " + path + " is " + std::to_string(width) +
                                      " pixels wide");
    vf.nWidth = width;
    vf.nHeight = height;
    vf.bTopDown = false;
    // Its buffer comes with the first frame read, so that opening a file costs no picture.
    impl->pScaled->format = AvPixelFormatOf(vf.format);
    impl->pScaled->width = width;
    impl->pScaled->height = height;
    const AVRational rate = StatedFrameRate(pStream, impl->pCodec);
    vf.rtFrame = rate.num > 0 ? FrameTimeFromRate(rate.num, rate.den) : UNITS / 25;

    const char* pixName = av_get_pix_fmt_name(pix);
    m_strSource = std::string(pDecoder->name) + ", " + (pixName != nullptr ? pixName : "unknown pixels");
    const std::string demuxer = impl->pFormat->iformat != nullptr ? impl->pFormat->iformat->name : "";
    m_bStill = demuxer.find("image2") != std::string::npos ||
               (demuxer.size() > 5 && demuxer.compare(demuxer.size() - 5, 5, "_pipe") == 0) ||
               pStream->nb_frames == 1;
    m_rtDuration = 0;
    m_nStatedFrames = std::max<std::int64_t>(pStream->nb_frames, 0);
    if (pStream->duration != AV_NOPTS_VALUE && pStream->duration > 0)
        m_rtDuration = av_rescale_q(pStream->duration, pStream->time_base, kReferenceTimeBase);
    else if (impl->pFormat->duration != AV_NOPTS_VALUE && impl->pFormat->duration > 0)
        m_rtDuration = av_rescale_q(impl->pFormat->duration, AVRational{1, AV_TIME_BASE}, kReferenceTimeBase);
    m_vf = vf;
    m_pImpl = std::move(impl);
    m_strError.clear();
    return S_OK;
}

HRESULT CVideoFileReader::ReadFrame(DecodedFrame* pOut)
{
    if (pOut == nullptr) return E_POINTER;
    if (!m_pImpl) return Fail(E_UNEXPECTED, "no file is open");
    std::vector<BYTE> data(PackedFrameBytes(m_vf));
    REFERENCE_TIME rtStart = 0, rtStop = 0;
    const HRESULT hr = ReadFrameInto(data.data(), data.size(), &rtStart, &rtStop);
    if (hr == S_OK) {
        pOut->data = std::move(data);
        pOut->rtStart = rtStart;
        pOut->rtStop = rtStop;
    }
    return hr;
}

HRESULT CVideoFileReader::ReadFrameInto(BYTE* pDest, std::size_t cbDest, REFERENCE_TIME* prtStart,
                                        REFERENCE_TIME* prtStop)
{
    if (pDest == nullptr || prtStart == nullptr || prtStop == nullptr) return E_POINTER;
    if (!m_pImpl) return Fail(E_UNEXPECTED, "no file is open");
    if (cbDest < PackedFrameBytes(m_vf)) return Fail(E_INVALIDARG, "the buffer cannot hold a frame");
    Impl& d = *m_pImpl;
    if (!d.seeked.empty()) {
        Impl::TimedFrame next = d.seeked.front();
        d.seeked.pop_front();
        const HRESULT hr = ConvertFrame(next.pFrame, pDest);
        av_frame_free(&next.pFrame);
        if (FAILED(hr)) return hr;
        *prtStart = next.rtStart;
        *prtStop = next.rtStop;
        if (m_bRepeatStill) d.held.assign(pDest, pDest + PackedFrameBytes(m_vf));
        return S_OK;
    }
    HRESULT hr = ReceiveFrame();
    if (hr == S_FALSE) return RepeatHeldStill(pDest, prtStart, prtStop);
    if (FAILED(hr)) return hr;
    AVFrame* f = d.pFrame;
    hr = ConvertFrame(f, pDest);
    if (FAILED(hr)) {
        av_frame_unref(f);
        return hr;
    }
    SetFrameTimes(f, prtStart, prtStop);
    av_frame_unref(f);
    if (m_bRepeatStill) d.held.assign(pDest, pDest + PackedFrameBytes(m_vf));
    return S_OK;
}

HRESULT CVideoFileReader::ReceiveFrame()
{
    Impl& d = *m_pImpl;
    for (;;) {
        int err = avcodec_receive_frame(d.pCodec, d.pFrame);
        if (err == AVERROR_EOF) return S_FALSE;
        if (err >= 0) return S_OK;
        if (err != AVERROR(EAGAIN))
            return Fail(VFW_E_INVALID_FILE_FORMAT, "cannot decode: " + AvErrorText(err));
        if (d.bDraining) return S_FALSE;
        err = av_read_frame(d.pFormat, d.pPacket);
        if (err < 0) {
            // The end of the file (or a read error, which ends the stream just the same): let
            // the decoder give out the frames it still holds.
            d.bDraining = true;
            (void)avcodec_send_packet(d.pCodec, nullptr);
            continue;
        }
        if (d.pPacket->stream_index == d.nStream) {
            // A damaged packet is dropped; the decoder recovers at the next key frame.
            (void)avcodec_send_packet(d.pCodec, d.pPacket);
        }
        av_packet_unref(d.pPacket);
    }
}

HRESULT CVideoFileReader::ConvertFrame(AVFrame* f, BYTE* pDest)
{
    const VideoFormat& vf = m_vf;
    if (f->width != vf.nWidth || f->height != vf.nHeight)
        return Fail(VFW_E_INVALID_FILE_FORMAT, "the frame size changes within the file");
    if (f->format == AV_PIX_FMT_YUV420P && vf.format == PixelLayout::Yuy2 && vf.nHeight % 2 == 0) {
        // The usual case of a video file: straight into the caller's buffer, with the bytes
        // swscale would give and without its padded frame and the copy out of it. (Of an odd
        // height, swscale interpolates the chroma rows instead of repeating them.)
        const PlanarYuv420 planes{f->data[0],     f->data[1],     f->data[2],
                                  f->linesize[0], f->linesize[1], f->linesize[2]};
        PlanarYuv420ToYuy2(planes, pDest, vf.nWidth, vf.nHeight);
        return S_OK;
    }
    return ConvertWithSwscale(f, pDest);
}

HRESULT CVideoFileReader::SeekTo(REFERENCE_TIME rt)
{
    if (!m_pImpl) return Fail(E_UNEXPECTED, "no file is open");
    Impl& d = *m_pImpl;
    if (rt <= 0) return S_OK;
    if (m_bRepeatStill) return SeekStillTo(rt);
    // The first frame fixes where the timeline starts (its times count from it).
    HRESULT hr = ReceiveFrame();
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;  // no frame at all: the reads say so
    REFERENCE_TIME rtStart = 0, rtStop = 0;
    SetFrameTimes(d.pFrame, &rtStart, &rtStop);
    auto hold = [&d](AVFrame* pFrom, REFERENCE_TIME rtFrom, REFERENCE_TIME rtTo) {
        AVFrame* pCopy = av_frame_alloc();
        if (pCopy == nullptr) return false;
        av_frame_move_ref(pCopy, pFrom);
        d.seeked.push_back({pCopy, rtFrom, rtTo});
        return true;
    };
    if (!hold(d.pFrame, rtStart, rtStop)) return Fail(E_OUTOFMEMORY, "out of memory");
    if (rtStop > rt) return StartHeldFrameAt(rt);  // rt lies in the first frame

    // To the key frame at or before rt, on the stream's own time base; the decoder starts afresh.
    if (d.firstPts != AV_NOPTS_VALUE) {
        const std::int64_t target = d.firstPts + av_rescale_q(rt, kReferenceTimeBase, d.timeBase);
        if (av_seek_frame(d.pFormat, d.nStream, target, AVSEEK_FLAG_BACKWARD) >= 0) {
            avcodec_flush_buffers(d.pCodec);
            d.bDraining = false;
            // The step from the first frame to the key frame is a seek, not a jump in the times.
            d.bTimed = false;
        }
    }
    // Decodes on, keeping the newest frame that starts at or before rt, until one starts after it
    // (which is kept too: it comes next) or the stream ends. A seek that landed after rt (a file
    // without an index) has the frames from the first one instead.
    for (;;) {
        hr = ReceiveFrame();
        if (FAILED(hr)) return hr;
        if (hr == S_FALSE) return StartHeldFrameAt(rt);
        SetFrameTimes(d.pFrame, &rtStart, &rtStop);
        if (rtStart <= rt) {
            for (Impl::TimedFrame& t : d.seeked) av_frame_free(&t.pFrame);
            d.seeked.clear();
        }
        if (!hold(d.pFrame, rtStart, rtStop)) return Fail(E_OUTOFMEMORY, "out of memory");
        if (rtStart > rt) return StartHeldFrameAt(rt);
    }
}

HRESULT CVideoFileReader::StartHeldFrameAt(REFERENCE_TIME rt)
{
    // The picture shown at rt began earlier; it is stamped rt, so that a stream started there has
    // nothing before its start (the picture is the same, and it shows from rt on either way).
    Impl& d = *m_pImpl;
    if (d.seeked.empty() || d.seeked.front().rtStart >= rt) return S_OK;
    Impl::TimedFrame& first = d.seeked.front();
    first.rtStart = rt;
    first.rtStop = std::max(first.rtStop, rt + 1);
    return S_OK;
}

HRESULT CVideoFileReader::SeekStillTo(REFERENCE_TIME rt)
{
    Impl& d = *m_pImpl;
    std::vector<BYTE> first(PackedFrameBytes(m_vf));
    REFERENCE_TIME rtStart = 0, rtStop = 0;
    const HRESULT hr = ReadFrameInto(first.data(), first.size(), &rtStart, &rtStop);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    // The repeats follow at rtFrame each from the first frame's end: the one that covers rt
    // comes next (the first frame's own place is taken by a repeat of one frame time when rt
    // lies in it).
    if (rtStop > rt) {
        d.rtNextGuess = rtStart;
    } else if (m_vf.rtFrame > 0) {
        d.rtNextGuess = rtStop + (rt - rtStop) / m_vf.rtFrame * m_vf.rtFrame;
    }
    // As StartHeldFrameAt: the repeat that covers rt is stamped rt; the next ones keep the grid.
    if (d.rtNextGuess < rt) d.rtHeldStart = rt;
    return S_OK;
}

HRESULT CVideoFileReader::RepeatHeldStill(BYTE* pDest, REFERENCE_TIME* prtStart, REFERENCE_TIME* prtStop)
{
    Impl& d = *m_pImpl;
    if (!m_bRepeatStill || d.held.empty()) return S_FALSE;
    std::memcpy(pDest, d.held.data(), d.held.size());
    *prtStart = d.rtHeldStart.value_or(d.rtNextGuess);
    *prtStop = SaturatingAdd(d.rtNextGuess, m_vf.rtFrame);
    d.rtHeldStart.reset();
    d.rtLastStop = std::max(d.rtLastStop, *prtStop);
    d.rtNextGuess = *prtStop;
    return S_OK;
}

HRESULT CVideoFileReader::ConvertWithSwscale(AVFrame* f, BYTE* pDest)
{
    Impl& d = *m_pImpl;
    const VideoFormat& vf = m_vf;
    // Frames are never resized here, only converted. With the fast bilinear flags swscale takes
    // its unscaled converters (4:2:0 to YUY2 in a twentieth of the time the bicubic flags cost at
    // 1080p: the chroma rows are repeated instead of filtered), which is most of a file input's
    // cost after decoding.
    d.pSws = sws_getCachedContext(d.pSws, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                  vf.nWidth, vf.nHeight, AvPixelFormatOf(vf.format), SWS_FAST_BILINEAR,
                                  nullptr, nullptr, nullptr);
    if (d.pSws == nullptr)
        return Fail(VFW_E_UNSUPPORTED_STREAM,
                    "cannot convert the file's pixels to " + std::string(PixelFormatName(vf.format)));
    AVFrame* scaled = d.pScaled;
    if (scaled->buf[0] == nullptr && av_frame_get_buffer(scaled, 0) < 0)
        return Fail(E_OUTOFMEMORY, "out of memory for a frame of " + DescribeVideoFormat(vf));
    sws_scale(d.pSws, f->data, f->linesize, 0, f->height, scaled->data, scaled->linesize);
    // RGB frames are delivered bottom-up: the first picture row goes at the end of the buffer.
    const std::size_t cbStride = PackedStride(vf);
    const auto nRows = static_cast<std::size_t>(vf.nHeight);
    for (std::size_t y = 0; y < nRows; ++y) {
        const std::size_t row = IsBottomUp(vf) ? nRows - 1 - y : y;
        std::memcpy(pDest + row * cbStride,
                    scaled->data[0] + y * static_cast<std::size_t>(scaled->linesize[0]), cbStride);
    }
    return S_OK;
}

void CVideoFileReader::SetFrameTimes(const AVFrame* f, REFERENCE_TIME* prtStart, REFERENCE_TIME* prtStop)
{
    Impl& d = *m_pImpl;
    const VideoFormat& vf = m_vf;
    // A damaged file can carry any time stamp: times that do not fit are guessed from the
    // frame before, and sums are held at the end of the time line instead of wrapping.
    const std::int64_t pts = f->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE && d.firstPts == AV_NOPTS_VALUE) d.firstPts = pts;
    std::int64_t ptsFromFirst = 0;
    REFERENCE_TIME rtStart = d.rtNextGuess;
    if (pts != AV_NOPTS_VALUE && !__builtin_sub_overflow(pts, d.firstPts, &ptsFromFirst)) {
        const std::int64_t rtFromFirst = av_rescale_q(ptsFromFirst, d.timeBase, kReferenceTimeBase);
        if (rtFromFirst != std::numeric_limits<std::int64_t>::min())  // the rescale's overflow mark
            rtStart = SaturatingAdd(SaturatingAdd(d.rtLoopOffset, d.rtJumpOffset), rtFromFirst);
    }
    const REFERENCE_TIME rtJumpLimit = UNITS + 4 * vf.rtFrame;
    if (d.bTimed) {
        const REFERENCE_TIME rtStep = rtStart - d.rtNextGuess;
        if (rtStep > rtJumpLimit || rtStep < -vf.rtFrame) {
            SkipTimeJump(d.rtNextGuess, rtStep);
            rtStart = d.rtNextGuess;
        }
    }
    REFERENCE_TIME rtDuration =
        f->pkt_duration > 0 ? av_rescale_q(f->pkt_duration, d.timeBase, kReferenceTimeBase) : vf.rtFrame;
    if (rtDuration <= 0) rtDuration = vf.rtFrame;
    if (rtDuration > rtJumpLimit) {
        // A frame that lasts for hours: the jump lies in its length (some containers store
        // lengths, not times), and the next frame's time will carry it.
        SkipTimeJump(SaturatingAdd(rtStart, vf.rtFrame), rtDuration - vf.rtFrame);
        rtDuration = vf.rtFrame;
    }
    d.bTimed = true;
    *prtStart = rtStart;
    *prtStop = SaturatingAdd(rtStart, rtDuration);
    d.rtLastStop = std::max(d.rtLastStop, *prtStop);
    d.rtNextGuess = *prtStop;
}

void CVideoFileReader::SkipTimeJump(REFERENCE_TIME rtAt, REFERENCE_TIME rtBy)
{
    Impl& d = *m_pImpl;
    d.rtJumpOffset = SaturatingAdd(d.rtJumpOffset, -rtBy);
    // A stated length that spans the file's times holds a jump forward, which is taken out (on
    // the first pass: a looped file meets its jumps again). One back tells nothing of it.
    if (d.rtLoopOffset == 0 && rtBy > 0) {
        const REFERENCE_TIME rtStated = m_rtDuration.load();
        if (rtStated > 0) m_rtDuration = std::max<REFERENCE_TIME>(rtStated - rtBy, 0);
    }
    const std::lock_guard<std::mutex> lock(m_mxJump);
    if (!m_firstJump) m_firstJump = TimeJump{rtAt, rtBy};
}

std::optional<TimeJump> CVideoFileReader::FirstTimeJump() const
{
    const std::lock_guard<std::mutex> lock(m_mxJump);
    return m_firstJump;
}

HRESULT CVideoFileReader::Rewind()
{
    if (!m_pImpl) return Fail(E_UNEXPECTED, "no file is open");
    Impl& d = *m_pImpl;
    AVStream* pStream = d.pFormat->streams[d.nStream];
    const std::int64_t target = pStream->start_time != AV_NOPTS_VALUE ? pStream->start_time : 0;
    const int err = av_seek_frame(d.pFormat, d.nStream, target, AVSEEK_FLAG_BACKWARD);
    if (err < 0) return Fail(ReadFailure(err), "cannot go back to the start: " + AvErrorText(err));
    avcodec_flush_buffers(d.pCodec);
    d.bDraining = false;
    d.rtLoopOffset = d.rtLastStop;
    d.rtNextGuess = d.rtLastStop;
    d.rtJumpOffset = 0;
    d.bTimed = false;
    return S_OK;
}

#else  // no FFmpeg in this build

struct CVideoFileReader::Impl {};

CVideoFileReader::CVideoFileReader() = default;
CVideoFileReader::~CVideoFileReader() = default;

bool CVideoFileReader::IsAvailable()
{
    return false;
}

void CVideoFileReader::Interrupt() {}

HRESULT CVideoFileReader::Fail(HRESULT hr, std::string message)
{
    m_strError = std::move(message);
    return hr;
}

std::optional<TimeJump> CVideoFileReader::FirstTimeJump() const
{
    return std::nullopt;
}

HRESULT CVideoFileReader::Open(const std::string& path, std::optional<PixelLayout>, int)
{
    return Fail(E_NOTIMPL, "cannot read " + path + ": this build has no FFmpeg, so it reads no video files");
}

HRESULT CVideoFileReader::ReadFrame(DecodedFrame*)
{
    return Fail(E_UNEXPECTED, "no file is open");
}

HRESULT CVideoFileReader::ReadFrameInto(BYTE*, std::size_t, REFERENCE_TIME*, REFERENCE_TIME*)
{
    return Fail(E_UNEXPECTED, "no file is open");
}
HRESULT CVideoFileReader::Rewind()
{
    return Fail(E_UNEXPECTED, "no file is open");
}
HRESULT CVideoFileReader::SeekTo(REFERENCE_TIME)
{
    return Fail(E_UNEXPECTED, "no file is open");
}

HRESULT CVideoFileReader::RepeatHeldStill(BYTE*, REFERENCE_TIME*, REFERENCE_TIME*)
{
    return S_FALSE;
}

#endif
