#include "io/ffmpeg_writer.h"

#include <cstring>
#include <vector>

#if ORVALEN_HAVE_FFMPEG

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "io/ffmpeg_util.h"

struct CFFmpegWriter::Impl {
    AVFormatContext* pFormat = nullptr;
    AVCodecContext* pCodec = nullptr;
    AVStream* pStream = nullptr;
    SwsContext* pSws = nullptr;
    AVFrame* pFrame = nullptr;
    // The caller's packed frame, copied into a frame FFmpeg allocates: swscale's wide loads read
    // past the end of a row, so it gets rows with FFmpeg's own padding and alignment.
    AVFrame* pSource = nullptr;
    AVPacket* pPacket = nullptr;
    bool bHeaderWritten = false;

    ~Impl()
    {
        sws_freeContext(pSws);
        av_frame_free(&pSource);
        av_frame_free(&pFrame);
        av_packet_free(&pPacket);
        avcodec_free_context(&pCodec);
        if (pFormat != nullptr) {
            if ((pFormat->oformat->flags & AVFMT_NOFILE) == 0) avio_closep(&pFormat->pb);
            avformat_free_context(pFormat);
        }
    }

    // Sends one frame (or null to flush) and writes every packet the encoder gives back.
    int Encode(AVFrame* f)
    {
        int err = avcodec_send_frame(pCodec, f);
        if (err < 0) return err;
        for (;;) {
            err = avcodec_receive_packet(pCodec, pPacket);
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return 0;
            if (err < 0) return err;
            av_packet_rescale_ts(pPacket, pCodec->time_base, pStream->time_base);
            pPacket->stream_index = pStream->index;
            err = av_interleaved_write_frame(pFormat, pPacket);
            if (err < 0) return err;
        }
    }
};

CFFmpegWriter::CFFmpegWriter() = default;
CFFmpegWriter::~CFFmpegWriter()
{
    (void)Close();
}

bool CFFmpegWriter::IsAvailable()
{
    return true;
}

HRESULT CFFmpegWriter::Open(const std::string& path, const VideoFormat& vf)
{
    if (m_pImpl || m_bClosed) return Fail(E_UNEXPECTED, "the writer is already in use");
    const bool bMkv = HasExtension(path, ".mkv");
    const bool bMp4 = HasExtension(path, ".mp4");
    if (!bMkv && !bMp4) return Fail(E_INVALIDARG, "cannot tell the container of " + path);
    if (vf.nWidth <= 0 || vf.nHeight <= 0)
        return Fail(E_INVALIDARG, "cannot encode " + DescribeVideoFormat(vf));

    auto impl = std::make_unique<Impl>();
    int err =
        avformat_alloc_output_context2(&impl->pFormat, nullptr, bMkv ? "matroska" : "mp4", path.c_str());
    if (err < 0 || impl->pFormat == nullptr)
        return Fail(E_FAIL, "FFmpeg cannot write " + std::string(bMkv ? "Matroska" : "MP4") + " files");
    // The same frames make the same file: no random identifiers or dates in the container.
    impl->pFormat->flags |= AVFMT_FLAG_BITEXACT;

    const FrameRate rate = RateFromFrameTime(vf.rtFrame);
    const AVRational timeBase{static_cast<int>(rate.den), static_cast<int>(rate.num)};
    const bool bEven = vf.nWidth % 2 == 0 && vf.nHeight % 2 == 0;

    // The candidates in order of preference; the first that opens is used.
    struct Candidate {
        const AVCodec* pCodec;
        AVPixelFormat pix;
    };
    std::vector<Candidate> candidates;
    if (bMkv) {
        // FFV1 keeps every value: RGB as BGR0 (RGB565 and RGB24 widen exactly), YUY2 as planar 4:2:2.
        candidates.push_back({avcodec_find_encoder(AV_CODEC_ID_FFV1),
                              vf.format == PixelLayout::Yuy2 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_BGR0});
    } else {
        const AVPixelFormat pix264 = bEven ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV444P;
        if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264"))
            candidates.push_back({x264, pix264});
        void* it = nullptr;
        while (const AVCodec* c = av_codec_iterate(&it)) {
            if (c->id == AV_CODEC_ID_H264 && av_codec_is_encoder(c) && std::string(c->name) != "libx264" &&
                bEven)
                candidates.push_back({c, AV_PIX_FMT_YUV420P});
        }
        if (bEven) candidates.push_back({avcodec_find_encoder(AV_CODEC_ID_MPEG4), AV_PIX_FMT_YUV420P});
    }

    std::string lastError = "no suitable encoder";
    for (const Candidate& c : candidates) {
        if (c.pCodec == nullptr) continue;
        AVCodecContext* ctx = avcodec_alloc_context3(c.pCodec);
        if (ctx == nullptr) return Fail(E_OUTOFMEMORY, "out of memory");
        ctx->width = vf.nWidth;
        ctx->height = vf.nHeight;
        ctx->pix_fmt = c.pix;
        ctx->time_base = timeBase;
        ctx->framerate = AVRational{timeBase.den, timeBase.num};
        ctx->gop_size = 12;
        if ((impl->pFormat->oformat->flags & AVFMT_GLOBALHEADER) != 0)
            ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (std::string(c.pCodec->name) == "libx264") {
            av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
            av_opt_set(ctx->priv_data, "crf", "18", 0);
        } else if (c.pCodec->id == AV_CODEC_ID_MPEG4) {
            ctx->bit_rate = 8'000'000;
        } else if (c.pCodec->id == AV_CODEC_ID_FFV1) {
            av_opt_set_int(ctx->priv_data, "level", 3, 0);
        }
        err = avcodec_open2(ctx, c.pCodec, nullptr);
        if (err >= 0) {
            impl->pCodec = ctx;
            break;
        }
        lastError = std::string(c.pCodec->name) + ": " + AvErrorText(err);
        avcodec_free_context(&ctx);
    }
    if (impl->pCodec == nullptr)
        return Fail(E_FAIL, "FFmpeg has no encoder for " + DescribeVideoFormat(vf) + " in " + path + " (" +
                                lastError + ")");

    impl->pStream = avformat_new_stream(impl->pFormat, nullptr);
    if (impl->pStream == nullptr) return Fail(E_OUTOFMEMORY, "out of memory");
    impl->pStream->time_base = impl->pCodec->time_base;
    impl->pStream->avg_frame_rate = impl->pCodec->framerate;
    err = avcodec_parameters_from_context(impl->pStream->codecpar, impl->pCodec);
    if (err < 0) return Fail(E_FAIL, "cannot set up the stream of " + path + ": " + AvErrorText(err));

    err = avio_open(&impl->pFormat->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (err < 0) return Fail(HResultFromAvError(err), "cannot create " + path + ": " + AvErrorText(err));
    // MP4 is written fragmented (an empty index up front, then a fragment at each key frame),
    // and every packet goes to the file as it is muxed: a run that ends abnormally leaves a
    // file that plays up to its last fragment, where a plain MP4 without its closing index
    // would not play at all.
    AVDictionary* pOptions = nullptr;
    if (bMp4) {
        av_dict_set(&pOptions, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        impl->pFormat->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    }
    err = avformat_write_header(impl->pFormat, &pOptions);
    av_dict_free(&pOptions);
    if (err < 0) return Fail(E_FAIL, "cannot write the header of " + path + ": " + AvErrorText(err));
    impl->bHeaderWritten = true;

    impl->pFrame = av_frame_alloc();
    impl->pPacket = av_packet_alloc();
    if (impl->pFrame == nullptr || impl->pPacket == nullptr) return Fail(E_OUTOFMEMORY, "out of memory");
    impl->pFrame->format = impl->pCodec->pix_fmt;
    impl->pFrame->width = vf.nWidth;
    impl->pFrame->height = vf.nHeight;
    err = av_frame_get_buffer(impl->pFrame, 0);
    if (err < 0) return Fail(E_OUTOFMEMORY, "out of memory");
    impl->pSource = av_frame_alloc();
    if (impl->pSource == nullptr) return Fail(E_OUTOFMEMORY, "out of memory");
    impl->pSource->format = AvPixelFormatOf(vf.format);
    impl->pSource->width = vf.nWidth;
    impl->pSource->height = vf.nHeight;
    if (av_frame_get_buffer(impl->pSource, 0) < 0) return Fail(E_OUTOFMEMORY, "out of memory");
    impl->pSws = sws_getContext(vf.nWidth, vf.nHeight, AvPixelFormatOf(vf.format), vf.nWidth, vf.nHeight,
                                impl->pCodec->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (impl->pSws == nullptr) return Fail(E_FAIL, "cannot convert frames for the encoder");

    m_strDescription =
        std::string(impl->pCodec->codec->id == AV_CODEC_ID_FFV1 ? "FFV1 (lossless) in Matroska" : "MP4") +
        " through " + impl->pCodec->codec->name;
    if (!bMkv)
        m_strDescription = std::string(impl->pCodec->codec->name) + " (" +
                           avcodec_get_name(impl->pCodec->codec->id) + ") in MP4";
    m_vf = vf;
    m_strPath = path;
    m_pImpl = std::move(impl);
    return S_OK;
}

HRESULT CFFmpegWriter::WriteFrame(const BYTE* pFrame, std::size_t cb)
{
    if (!m_pImpl || m_bClosed) return Fail(E_UNEXPECTED, "the writer is not open");
    if (pFrame == nullptr) return Fail(E_POINTER, "no frame data");
    if (cb != PackedFrameBytes(m_vf))
        return Fail(E_INVALIDARG, "a frame of " + std::to_string(cb) + " bytes does not match " +
                                      DescribeVideoFormat(m_vf));
    Impl& d = *m_pImpl;
    int err = av_frame_make_writable(d.pFrame);
    if (err < 0) return Fail(E_OUTOFMEMORY, "out of memory");
    // The picture's top row is the last one in memory when the frame is bottom-up.
    const std::size_t cbStride = PackedStride(m_vf);
    const auto nRows = static_cast<std::size_t>(m_vf.nHeight);
    for (std::size_t y = 0; y < nRows; ++y) {
        const std::size_t row = IsBottomUp(m_vf) ? nRows - 1 - y : y;
        std::memcpy(d.pSource->data[0] + y * static_cast<std::size_t>(d.pSource->linesize[0]),
                    pFrame + row * cbStride, cbStride);
    }
    sws_scale(d.pSws, d.pSource->data, d.pSource->linesize, 0, m_vf.nHeight, d.pFrame->data,
              d.pFrame->linesize);
    d.pFrame->pts = m_nFrames;
    err = d.Encode(d.pFrame);
    if (err < 0)
        return Fail(HResultFromAvError(err), "cannot encode into " + m_strPath + ": " + AvErrorText(err));
    ++m_nFrames;
    return S_OK;
}

HRESULT CFFmpegWriter::Close()
{
    if (m_bClosed || !m_pImpl) return m_hrClose;
    m_bClosed = true;
    Impl& d = *m_pImpl;
    int err = d.Encode(nullptr);
    const int errTrailer = av_write_trailer(d.pFormat);
    if (err >= 0) err = errTrailer;
    if (err < 0)
        m_hrClose = Fail(HResultFromAvError(err), "cannot finish " + m_strPath + ": " + AvErrorText(err));
    m_pImpl.reset();
    return m_hrClose;
}

#else  // no FFmpeg in this build

struct CFFmpegWriter::Impl {};

CFFmpegWriter::CFFmpegWriter() = default;
CFFmpegWriter::~CFFmpegWriter() = default;

bool CFFmpegWriter::IsAvailable()
{
    return false;
}

HRESULT CFFmpegWriter::Open(const std::string& path, const VideoFormat&)
{
    return Fail(E_NOTIMPL,
                "cannot write " + path + ": this build has no FFmpeg, so it writes only .avi and raw frames");
}

HRESULT CFFmpegWriter::WriteFrame(const BYTE*, std::size_t)
{
    return Fail(E_UNEXPECTED, "the writer is not open");
}
HRESULT CFFmpegWriter::Close()
{
    return S_OK;
}

#endif
