#include "io/ffmpeg_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if ORVALEN_HAVE_FFMPEG

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "io/ffmpeg_audio.h"
#include "io/ffmpeg_io.h"
#include "io/ffmpeg_util.h"
#include "io/output_kinds.h"

namespace {

constexpr AVRational kReferenceTimeBase{1, static_cast<int>(UNITS)};

// The rate an encoder takes that is nearest above (else below) the source's.
int ChooseRate(const AVCodec* pCodec, int sourceRate)
{
    if (pCodec->supported_samplerates == nullptr) return sourceRate;
    int best = 0;
    for (const int* r = pCodec->supported_samplerates; *r != 0; ++r) {
        if (*r == sourceRate) return sourceRate;
        if (best == 0 || (*r > sourceRate && (best < sourceRate || *r < best)) ||
            (best<sourceRate&& * r> best))
            best = *r;
    }
    return best != 0 ? best : sourceRate;
}

// Clears every byte of a frame's buffers, the padding and alignment past each row and after the
// last one included: swscale and the encoders read them in wide steps (a 1-pixel row is read
// 16 or 32 bytes at a time), and though those bytes never reach a picture, the branches and
// the output bits must not depend on uninitialised memory.
void ClearFrameBuffers(AVFrame* pFrame)
{
    for (AVBufferRef* pBuffer : pFrame->buf)
        if (pBuffer != nullptr) std::memset(pBuffer->data, 0, pBuffer->size);
}

}  // namespace

// The audio track of an output: the packets of an input copied, or its samples encoded, pulled
// up to the stream time of the video frames written so far.
struct AudioTrack {
    CAudioInput input;
    CAudioSamples samples;
    AVStream* pStream = nullptr;
    AVCodecContext* pEncoder = nullptr;  // null when copying
    AVPacket* pPacket = nullptr;
    AVFrame* pFrame = nullptr;
    bool bPending = false;  // pPacket holds a copied packet read ahead
    bool bInputEnded = false;
    // A part's audio (EncoderSettings::bPart): cut at the sample its first frame starts at,
    // stamped from there, each sample counted down to the one a frame's start falls in.
    bool bPart = false;
    std::int64_t nFirstSample = 0;
    std::string strDescription;

    ~AudioTrack()
    {
        avcodec_free_context(&pEncoder);
        av_packet_free(&pPacket);
        av_frame_free(&pFrame);
    }
};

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
    std::unique_ptr<AudioTrack> pAudio;
    // An .mp4 file is encoded in runs of nRunFrames frames, each by an encoder of its own that
    // starts afresh on a key frame (0: one encoder for the whole file). The encoder is given the
    // frames of its run stamped from 0, so that a run's bytes depend on its pictures alone: a
    // part of the run that starts on the grid of runs is the same bytes as that place of the
    // whole file, and parts join into it by copying.
    int nRunFrames = 0;
    std::int64_t nRunStart = 0;  // the file's frame the current encoder started at
    const AVCodec* pVideoCodec = nullptr;
    AVPixelFormat videoPix = AV_PIX_FMT_NONE;

    ~Impl()
    {
        pAudio.reset();
        sws_freeContext(pSws);
        av_frame_free(&pSource);
        av_frame_free(&pFrame);
        av_packet_free(&pPacket);
        avcodec_free_context(&pCodec);
        if (pFormat != nullptr) {
            if ((pFormat->oformat->flags & AVFMT_NOFILE) == 0) (void)CloseInterruptibleOutput(&pFormat->pb);
            avformat_free_context(pFormat);
        }
    }

    // Sends one frame (or null to flush) and writes every packet the encoder gives back, its
    // times moved on by the first frame of the encoder's run.
    int Encode(AVFrame* f) { return EncodeInto(pCodec, pStream, f, nRunStart); }

    int EncodeInto(AVCodecContext* pEnc, AVStream* pTo, AVFrame* f, std::int64_t shift = 0)
    {
        int err = avcodec_send_frame(pEnc, f);
        if (err < 0) return err;
        for (;;) {
            err = avcodec_receive_packet(pEnc, pPacket);
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return 0;
            if (err < 0) return err;
            if (pPacket->pts != AV_NOPTS_VALUE) pPacket->pts += shift;
            if (pPacket->dts != AV_NOPTS_VALUE) pPacket->dts += shift;
            // An audio encoder without delay gives a packet for each frame, but not every one
            // stamps its length (ALAC), which MP4 needs for the last packet of a fragment.
            if (pPacket->duration == 0 && f != nullptr && pEnc->codec_type == AVMEDIA_TYPE_AUDIO &&
                (pEnc->codec->capabilities & AV_CODEC_CAP_DELAY) == 0)
                pPacket->duration =
                    av_rescale_q(f->nb_samples, AVRational{1, pEnc->sample_rate}, pEnc->time_base);
            av_packet_rescale_ts(pPacket, pEnc->time_base, pTo->time_base);
            pPacket->stream_index = pTo->index;
            err = av_interleaved_write_frame(pFormat, pPacket);
            if (err < 0) return err;
        }
    }

    // Opens the track's encoder (its settings made), gives the output stream its parameters and
    // time base, and opens the track's sample reader in the encoder's sample format.
    HRESULT OpenAudioEncoder(AudioTrack& a, const AVCodec* pAudioCodec, std::string* pError)
    {
        AVCodecContext* enc = a.pEncoder;
        if ((pFormat->oformat->flags & AVFMT_GLOBALHEADER) != 0) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const int err = avcodec_open2(enc, pAudioCodec, nullptr);
        if (err < 0) {
            *pError = std::string("cannot open the ") + pAudioCodec->name +
                      " encoder for the audio: " + AvErrorText(err);
            return E_FAIL;
        }
        if (avcodec_parameters_from_context(a.pStream->codecpar, enc) < 0) return E_OUTOFMEMORY;
        a.pStream->time_base = enc->time_base;
        return a.samples.Open(&a.input, enc->sample_fmt, enc->sample_rate, enc->ch_layout, pError);
    }

    HRESULT AddPartAudio(std::unique_ptr<AudioTrack> a, bool bMkv, std::string* pError)
    {
        const AVCodecParameters* par = a->input.Parameters();
        const AVCodec* pAudioCodec = avcodec_find_encoder(bMkv ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_ALAC);
        if (pAudioCodec == nullptr) {
            *pError = std::string("FFmpeg has no ") + (bMkv ? "PCM" : "ALAC") + " encoder for a part's audio";
            return E_FAIL;
        }
        AVCodecContext* enc = avcodec_alloc_context3(pAudioCodec);
        if (enc == nullptr) return E_OUTOFMEMORY;
        a->pEncoder = enc;
        a->bPart = true;
        enc->sample_fmt = bMkv ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
        enc->sample_rate = par->sample_rate > 0 ? par->sample_rate : 48000;
        av_channel_layout_default(&enc->ch_layout, std::max(par->ch_layout.nb_channels, 1));
        enc->time_base = AVRational{1, enc->sample_rate};
        const HRESULT hr = OpenAudioEncoder(*a, pAudioCodec, pError);
        if (FAILED(hr)) return hr;
        a->strDescription = std::string(avcodec_get_name(par->codec_id)) + " audio as " +
                            (bMkv ? "16-bit PCM" : "ALAC") + " (a part, cut at its first sample)";
        pAudio = std::move(a);
        return S_OK;
    }

    // Ends the current encoder's run (its last packets written) and starts an encoder of the
    // same settings for the run from frame nFrom.
    int RestartVideoEncoder(const CFFmpegWriter& writer, const VideoFormat& vf, std::int64_t nFrom)
    {
        int err = Encode(nullptr);
        if (err < 0) return err;
        AVCodecContext* pNext = nullptr;
        err = writer.OpenVideoEncoder(pVideoCodec, videoPix, vf, false,
                                      (pCodec->flags & AV_CODEC_FLAG_GLOBAL_HEADER) != 0, &pNext);
        if (err < 0) return err;
        avcodec_free_context(&pCodec);
        pCodec = pNext;
        nRunStart = nFrom;
        return 0;
    }

    // Writes the audio that starts before frame nEndFrame (frames of rtFrame); with bLast, the
    // encoded audio ends exactly there and the encoder is flushed.
    int PumpAudio(std::int64_t nEndFrame, REFERENCE_TIME rtFrame, bool bLast)
    {
        AudioTrack& a = *pAudio;
        const REFERENCE_TIME rtEnd = nEndFrame * rtFrame;
        if (a.pEncoder == nullptr) {
            const AVRational tb = a.input.TimeBase();
            const std::int64_t end = av_rescale_q(rtEnd, kReferenceTimeBase, tb);
            for (;;) {
                if (!a.bPending) {
                    if (a.bInputEnded) return 0;
                    const HRESULT hr = a.input.ReadPacket(a.pPacket);
                    if (hr != S_OK) {
                        a.bInputEnded = true;
                        return SUCCEEDED(hr) ? 0 : AVERROR(EIO);
                    }
                    a.bPending = true;
                }
                const std::int64_t pts = a.pPacket->pts != AV_NOPTS_VALUE ? a.pPacket->pts : a.pPacket->dts;
                if (pts != AV_NOPTS_VALUE && pts >= end) return 0;  // for a later frame
                a.bPending = false;
                if (pts == AV_NOPTS_VALUE || pts < 0) {
                    // Before the input's first picture: not part of the output.
                    av_packet_unref(a.pPacket);
                    continue;
                }
                av_packet_rescale_ts(a.pPacket, tb, a.pStream->time_base);
                a.pPacket->stream_index = a.pStream->index;
                a.pPacket->pos = -1;
                const int err = av_interleaved_write_frame(pFormat, a.pPacket);
                if (err < 0) return err;
            }
        }
        AVCodecContext* enc = a.pEncoder;
        const std::int64_t nEnd = a.bPart ? AudioSampleAtFrame(nEndFrame, rtFrame, enc->sample_rate)
                                          : av_rescale(rtEnd, enc->sample_rate, UNITS);
        if (FAILED(a.samples.FillTo(nEnd))) return AVERROR(EIO);
        const bool bFixed =
            enc->frame_size > 0 && (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0;
        const int nChunk = bFixed ? enc->frame_size : 1024;
        for (;;) {
            const std::int64_t nLeft = nEnd - a.samples.Position();
            int n = static_cast<int>(
                std::min<std::int64_t>({nLeft, std::int64_t{a.samples.Available()}, std::int64_t{nChunk}}));
            if (n <= 0) break;
            if (n < nChunk && !bLast) break;  // a whole frame's worth comes with the next pictures
            const bool bPad =
                n < nChunk && bFixed && (enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) == 0;
            av_frame_unref(a.pFrame);
            a.pFrame->nb_samples = bPad ? nChunk : n;
            a.pFrame->format = enc->sample_fmt;
            a.pFrame->sample_rate = enc->sample_rate;
            if (av_channel_layout_copy(&a.pFrame->ch_layout, &enc->ch_layout) < 0) return AVERROR(ENOMEM);
            int err = av_frame_get_buffer(a.pFrame, 0);
            if (err < 0) return err;
            if (bPad)
                av_samples_set_silence(a.pFrame->extended_data, 0, nChunk, enc->ch_layout.nb_channels,
                                       enc->sample_fmt);
            a.pFrame->pts = a.samples.Position() - a.nFirstSample;
            (void)a.samples.Take(reinterpret_cast<void**>(a.pFrame->extended_data), n);
            err = EncodeInto(enc, a.pStream, a.pFrame);
            if (err < 0) return err;
        }
        if (bLast) return EncodeInto(enc, a.pStream, nullptr);
        return 0;
    }

    // Adds the audio of the file at path as a stream of its own: copied when the container takes
    // its codec, else encoded (Opus in Matroska, AAC in MP4). A part's audio is always encoded,
    // without loss and in packets that stand alone, so that it is cut at any sample and parts
    // join by copying: 16-bit PCM in Matroska, ALAC in MP4 (FFmpeg's MP4 takes no PCM), at the
    // file's rate and channels, the samples a whole .avi run holds.
    HRESULT AddAudio(const std::string& path, bool bMkv, bool bPart, std::string* pError)
    {
        auto a = std::make_unique<AudioTrack>();
        HRESULT hr = a->input.Open(path, pError);
        if (hr == S_FALSE) {
            *pError = path + " has no audio";
            return VFW_E_UNSUPPORTED_STREAM;
        }
        if (FAILED(hr)) return hr;
        a->pPacket = av_packet_alloc();
        a->pFrame = av_frame_alloc();
        a->pStream = avformat_new_stream(pFormat, nullptr);
        if (a->pPacket == nullptr || a->pFrame == nullptr || a->pStream == nullptr) return E_OUTOFMEMORY;
        const AVCodecParameters* par = a->input.Parameters();
        // MP4 lists FLAC among its codecs but writes it only in FFmpeg's experimental mode, which
        // players need not follow: such audio is encoded like any the container does not take.
        const bool bExperimentalInMp4 = !bMkv && par->codec_id == AV_CODEC_ID_FLAC;
        if (bPart) return AddPartAudio(std::move(a), bMkv, pError);
        if (!bExperimentalInMp4 &&
            avformat_query_codec(pFormat->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) == 1) {
            if (avcodec_parameters_copy(a->pStream->codecpar, par) < 0) return E_OUTOFMEMORY;
            a->pStream->codecpar->codec_tag = 0;
            a->pStream->time_base = a->input.TimeBase();
            a->strDescription = std::string(avcodec_get_name(par->codec_id)) + " audio copied";
            pAudio = std::move(a);
            return S_OK;
        }
        const AVCodec* pAudioCodec =
            bMkv ? avcodec_find_encoder_by_name("libopus") : avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (pAudioCodec == nullptr && bMkv) pAudioCodec = avcodec_find_encoder(AV_CODEC_ID_OPUS);
        if (pAudioCodec == nullptr) {
            *pError = std::string("FFmpeg has no ") + (bMkv ? "Opus" : "AAC") + " encoder for the audio";
            return E_FAIL;
        }
        AVCodecContext* enc = avcodec_alloc_context3(pAudioCodec);
        if (enc == nullptr) return E_OUTOFMEMORY;
        a->pEncoder = enc;
        enc->sample_fmt =
            pAudioCodec->sample_fmts != nullptr ? pAudioCodec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        enc->sample_rate = ChooseRate(pAudioCodec, par->sample_rate > 0 ? par->sample_rate : 48000);
        av_channel_layout_default(&enc->ch_layout, std::clamp(par->ch_layout.nb_channels, 1, 2));
        enc->bit_rate = 64000 * enc->ch_layout.nb_channels;
        enc->time_base = AVRational{1, enc->sample_rate};
        enc->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;  // FFmpeg's own Opus encoder
        hr = OpenAudioEncoder(*a, pAudioCodec, pError);
        if (FAILED(hr)) return hr;
        a->strDescription =
            std::string(avcodec_get_name(par->codec_id)) + " audio encoded as " + pAudioCodec->name;
        pAudio = std::move(a);
        return S_OK;
    }
};

CFFmpegWriter::CFFmpegWriter() : m_pInterrupt(std::make_shared<CIoInterrupt>(false)) {}
CFFmpegWriter::~CFFmpegWriter()
{
    (void)Close();
}

void CFFmpegWriter::Interrupt()
{
    m_pInterrupt->Interrupt();
}

bool CFFmpegWriter::IsAvailable()
{
    return true;
}

int CFFmpegWriter::OpenVideoEncoder(const AVCodec* pCodec, int pix, const VideoFormat& vf, bool bLive,
                                    bool bGlobalHeader, AVCodecContext** ppContext) const
{
    AVCodecContext* ctx = avcodec_alloc_context3(pCodec);
    if (ctx == nullptr) return AVERROR(ENOMEM);
    const FrameRate r = RateFromFrameTime(vf.rtFrame);
    ctx->width = vf.nWidth;
    ctx->height = vf.nHeight;
    ctx->pix_fmt = static_cast<AVPixelFormat>(pix);
    ctx->time_base = AVRational{static_cast<int>(r.den), static_cast<int>(r.num)};
    ctx->framerate = AVRational{static_cast<int>(r.num), static_cast<int>(r.den)};
    const int nTwoSeconds =
        static_cast<int>(std::max<std::int64_t>(1, 2 * r.num / std::max<std::int64_t>(1, r.den)));
    ctx->gop_size = bLive ? m_settings.gop.value_or(nTwoSeconds) : FileKeyFrameInterval(m_settings);
    if (bGlobalHeader) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (std::string(pCodec->name) == "libx264") {
        av_opt_set(ctx->priv_data, "preset", m_settings.preset.value_or("veryfast").c_str(), 0);
        if (m_settings.bitrateKbps) {
            ctx->bit_rate = std::int64_t{*m_settings.bitrateKbps} * 1000;
            ctx->rc_max_rate = ctx->bit_rate;
            ctx->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(ctx->bit_rate, INT32_MAX));
        } else {
            av_opt_set(ctx->priv_data, "crf",
                       std::to_string(m_settings.crf.value_or(bLive ? 23 : 18)).c_str(), 0);
        }
        // A live peer starts with whatever comes: no frame waits for later ones.
        if (bLive) av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        // x264's frame threads change its output with their number, which it would otherwise
        // take from the cores it may use (the machine's, or a cluster task's share): a fixed
        // number keeps a file the same bytes on every machine.
        if (!bLive) ctx->thread_count = kFileEncoderThreads;
        // No B-frames: a fragmented MP4 has no edit list to hide their reordering delay,
        // which would start the pictures a frame or two after the audio.
        ctx->max_b_frames = 0;
    } else if (pCodec->id == AV_CODEC_ID_MPEG4) {
        ctx->bit_rate = m_settings.bitrateKbps ? std::int64_t{*m_settings.bitrateKbps} * 1000 : 8'000'000;
    } else if (pCodec->id == AV_CODEC_ID_FFV1) {
        av_opt_set_int(ctx->priv_data, "level", 3, 0);
    }
    const int err = avcodec_open2(ctx, pCodec, nullptr);
    if (err < 0) {
        avcodec_free_context(&ctx);
        return err;
    }
    *ppContext = ctx;
    return 0;
}

HRESULT CFFmpegWriter::Open(const std::string& path, const VideoFormat& vf,
                            const std::optional<std::string>& audioPath)
{
    if (m_pImpl || m_bClosed) return Fail(E_UNEXPECTED, "the writer is already in use");
    const OutputKind* pKind = FindOutputKind(path);
    if (pKind == nullptr || pKind->writer != OutputWriter::FFmpeg)
        return Fail(E_INVALIDARG, "cannot tell the container of " + path);
    const bool bMkv = std::string(pKind->pszMuxer) == "matroska";
    const bool bMp4 = std::string(pKind->pszMuxer) == "mp4";
    const bool bHls = std::string(pKind->pszMuxer) == "hls";
    const bool bLive = pKind->bLivePaced;
    if (vf.nWidth <= 0 || vf.nHeight <= 0)
        return Fail(E_INVALIDARG, "cannot encode " + DescribeVideoFormat(vf));

    auto impl = std::make_unique<Impl>();
    int err = avformat_alloc_output_context2(&impl->pFormat, nullptr, pKind->pszMuxer, path.c_str());
    if (err < 0 || impl->pFormat == nullptr)
        return Fail(E_FAIL, "FFmpeg cannot write " + std::string(pKind->pszMuxer) + " output");
    // The same frames make the same file: no random identifiers or dates in the container.
    impl->pFormat->flags |= AVFMT_FLAG_BITEXACT;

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

    const bool bGlobalHeader = (impl->pFormat->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    std::string lastError = "no suitable encoder";
    for (const Candidate& c : candidates) {
        if (c.pCodec == nullptr) continue;
        AVCodecContext* ctx = nullptr;
        err = OpenVideoEncoder(c.pCodec, c.pix, vf, bLive, bGlobalHeader, &ctx);
        if (err >= 0) {
            impl->pCodec = ctx;
            impl->pVideoCodec = c.pCodec;
            impl->videoPix = c.pix;
            break;
        }
        if (err == AVERROR(ENOMEM)) return Fail(E_OUTOFMEMORY, "out of memory");
        lastError = std::string(c.pCodec->name) + ": " + AvErrorText(err);
    }
    // Files in MP4 restart their encoder on every key frame; live outputs keep one.
    if (bMp4 && !bLive && impl->pCodec != nullptr) impl->nRunFrames = impl->pCodec->gop_size;
    if (impl->pCodec == nullptr)
        return Fail(E_FAIL, "FFmpeg has no encoder for " + DescribeVideoFormat(vf) + " in " + path + " (" +
                                lastError + ")");

    impl->pStream = avformat_new_stream(impl->pFormat, nullptr);
    if (impl->pStream == nullptr) return Fail(E_OUTOFMEMORY, "out of memory");
    impl->pStream->time_base = impl->pCodec->time_base;
    impl->pStream->avg_frame_rate = impl->pCodec->framerate;
    err = avcodec_parameters_from_context(impl->pStream->codecpar, impl->pCodec);
    if (err < 0) return Fail(E_FAIL, "cannot set up the stream of " + path + ": " + AvErrorText(err));

    if (audioPath) {
        std::string error;
        const HRESULT hr = impl->AddAudio(*audioPath, bMkv, m_settings.bPart, &error);
        if (FAILED(hr)) return Fail(hr, "cannot add the audio of " + *audioPath + ": " + error);
    }

    impl->pFormat->interrupt_callback = m_pInterrupt->Callback();
    // HLS opens its playlist and segments itself; the others write through one I/O context.
    if ((impl->pFormat->oformat->flags & AVFMT_NOFILE) == 0) {
        err = OpenInterruptibleOutput(&impl->pFormat->pb, path, m_pInterrupt.get());
        if (err < 0)
            return Fail(HResultFromAvError(err),
                        (pKind->placement == OutputPlacement::Stream ? "cannot reach " : "cannot create ") +
                            path + ": " + AvErrorText(err));
    }
    // MP4 is written fragmented (an empty index up front, then a fragment at each key frame),
    // and every packet goes to the file as it is muxed: a run that ends abnormally leaves a
    // file that plays up to its last fragment, where a plain MP4 without its closing index
    // would not play at all.
    AVDictionary* pOptions = nullptr;
    if (bHls) {
        // Segments of 2 s, the playlist naming the last six; older segments are removed, so a
        // run of any length keeps a few megabytes on disk.
        av_dict_set(&pOptions, "hls_time", "2", 0);
        av_dict_set(&pOptions, "hls_list_size", "6", 0);
        av_dict_set(&pOptions, "hls_flags", "delete_segments+independent_segments", 0);
    }
    if (pKind->placement == OutputPlacement::Stream) impl->pFormat->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    if (bMp4) {
        av_dict_set(&pOptions, "movflags", "frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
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
    ClearFrameBuffers(impl->pFrame);
    impl->pSource = av_frame_alloc();
    if (impl->pSource == nullptr) return Fail(E_OUTOFMEMORY, "out of memory");
    impl->pSource->format = AvPixelFormatOf(vf.format);
    impl->pSource->width = vf.nWidth;
    impl->pSource->height = vf.nHeight;
    if (av_frame_get_buffer(impl->pSource, 0) < 0) return Fail(E_OUTOFMEMORY, "out of memory");
    ClearFrameBuffers(impl->pSource);
    impl->pSws = sws_getContext(vf.nWidth, vf.nHeight, AvPixelFormatOf(vf.format), vf.nWidth, vf.nHeight,
                                impl->pCodec->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (impl->pSws == nullptr) return Fail(E_FAIL, "cannot convert frames for the encoder");

    m_strDescription =
        std::string(impl->pCodec->codec->id == AV_CODEC_ID_FFV1 ? "FFV1 (lossless) in Matroska" : "MP4") +
        " through " + impl->pCodec->codec->name;
    if (!bMkv)
        m_strDescription = std::string(impl->pCodec->codec->name) + " (" +
                           avcodec_get_name(impl->pCodec->codec->id) + ") in " +
                           (bMp4   ? "MP4"
                            : bHls ? "HLS"
                                   : impl->pFormat->oformat->name);
    if (impl->pAudio) m_strDescription += ", with " + impl->pAudio->strDescription;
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
    // An encoder that keeps a reference to the last frame (for reordering) makes this take a
    // fresh buffer, whose padding is cleared like the first one's.
    const AVBufferRef* pBefore = d.pFrame->buf[0];
    int err = av_frame_make_writable(d.pFrame);
    if (err < 0) return Fail(E_OUTOFMEMORY, "out of memory");
    if (d.pFrame->buf[0] != pBefore) ClearFrameBuffers(d.pFrame);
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
    if (d.nRunFrames > 0 && m_nFrames - d.nRunStart == d.nRunFrames) {
        err = d.RestartVideoEncoder(*this, m_vf, m_nFrames);
        if (err < 0)
            return Fail(HResultFromAvError(err), "cannot encode into " + m_strPath + ": " + AvErrorText(err));
    }
    d.pFrame->pts = m_nFrames - d.nRunStart;
    err = d.Encode(d.pFrame);
    if (err < 0)
        return Fail(HResultFromAvError(err), "cannot encode into " + m_strPath + ": " + AvErrorText(err));
    ++m_nFrames;
    if (d.pAudio) {
        err = d.PumpAudio(m_nFirstFrame + m_nFrames, m_vf.rtFrame, false);
        if (err < 0)
            return Fail(HResultFromAvError(err),
                        "cannot write the audio into " + m_strPath + ": " + AvErrorText(err));
    }
    return S_OK;
}

HRESULT CFFmpegWriter::StartAtFrame(std::int64_t nFirst)
{
    if (!m_pImpl || m_nFrames > 0 || nFirst < 0) return E_UNEXPECTED;
    AudioTrack* pAudio = m_pImpl->pAudio.get();
    if (pAudio == nullptr) {
        m_nFirstFrame = nFirst;
        return S_OK;
    }
    if (!pAudio->bPart)
        return Fail(E_NOTIMPL, "the audio of " + m_strPath + " is not cut for a part (open it as one)");
    m_nFirstFrame = nFirst;
    pAudio->nFirstSample = AudioSampleAtFrame(nFirst, m_vf.rtFrame, pAudio->pEncoder->sample_rate);
    if (FAILED(pAudio->samples.SkipTo(pAudio->nFirstSample)))
        return Fail(E_FAIL, "cannot read the audio: " + pAudio->samples.LastError());
    return S_OK;
}

HRESULT CFFmpegWriter::Close()
{
    if (m_bClosed || !m_pImpl) return m_hrClose;
    m_bClosed = true;
    Impl& d = *m_pImpl;
    int err = d.Encode(nullptr);
    // The audio ends where the pictures end.
    if (err >= 0 && d.pAudio) err = d.PumpAudio(m_nFirstFrame + m_nFrames, m_vf.rtFrame, true);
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

void CFFmpegWriter::Interrupt() {}

bool CFFmpegWriter::IsAvailable()
{
    return false;
}

HRESULT CFFmpegWriter::Open(const std::string& path, const VideoFormat&, const std::optional<std::string>&)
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
HRESULT CFFmpegWriter::StartAtFrame(std::int64_t)
{
    return S_OK;
}

#endif
