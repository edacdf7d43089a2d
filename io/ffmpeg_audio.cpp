#include "io/ffmpeg_audio.h"

#include <algorithm>
#include <vector>

#include "io/ffmpeg_util.h"

CAudioInput::~CAudioInput()
{
    CloseInterruptibleInput(&m_pFormat);
}

HRESULT CAudioInput::Open(const std::string& path, std::string* pError)
{
    int err = OpenInterruptibleInput(&m_pFormat, path, &m_interrupt);
    if (err < 0) {
        *pError = "cannot open " + path + " for its audio: " + AvErrorText(err);
        return HResultFromAvError(err);
    }
    err = avformat_find_stream_info(m_pFormat, nullptr);
    if (err < 0) {
        *pError = "cannot read the streams of " + path + ": " + AvErrorText(err);
        return VFW_E_INVALID_FILE_FORMAT;
    }
    const int nAudio = av_find_best_stream(m_pFormat, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (nAudio < 0) return S_FALSE;
    m_pStream = m_pFormat->streams[nAudio];
    // Only the audio stream is read here; the video reader has its own view of the file.
    for (unsigned i = 0; i < m_pFormat->nb_streams; ++i)
        if (static_cast<int>(i) != nAudio) m_pFormat->streams[i]->discard = AVDISCARD_ALL;
    const int nVideo = av_find_best_stream(m_pFormat, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (nVideo >= 0 && m_pFormat->streams[nVideo]->start_time != AV_NOPTS_VALUE) {
        const AVStream* pVideo = m_pFormat->streams[nVideo];
        m_zeroPts = av_rescale_q(pVideo->start_time, pVideo->time_base, m_pStream->time_base);
    } else if (m_pStream->start_time != AV_NOPTS_VALUE) {
        m_zeroPts = m_pStream->start_time;
    }
    return S_OK;
}

HRESULT CAudioInput::ReadPacket(AVPacket* pPacket)
{
    for (;;) {
        const int err = av_read_frame(m_pFormat, pPacket);
        if (err == AVERROR_EOF) return S_FALSE;
        if (err < 0) return HResultFromAvError(err);
        if (pPacket->stream_index != m_pStream->index) {
            av_packet_unref(pPacket);
            continue;
        }
        if (pPacket->pts != AV_NOPTS_VALUE) pPacket->pts -= m_zeroPts;
        if (pPacket->dts != AV_NOPTS_VALUE) pPacket->dts -= m_zeroPts;
        return S_OK;
    }
}

bool CAudioInput::CanSeek() const
{
    return m_pFormat->pb != nullptr && (m_pFormat->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
}

HRESULT CAudioInput::SeekTo(std::int64_t ts)
{
    const int err = av_seek_frame(m_pFormat, m_pStream->index, ts + m_zeroPts, AVSEEK_FLAG_BACKWARD);
    return err < 0 ? HResultFromAvError(err) : S_OK;
}

CAudioSamples::~CAudioSamples()
{
    avcodec_free_context(&m_pDecoder);
    swr_free(&m_pSwr);
    if (m_pFifo != nullptr) av_audio_fifo_free(m_pFifo);
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pFrame);
}

HRESULT CAudioSamples::Fail(HRESULT hr, std::string message)
{
    m_strError = std::move(message);
    return hr;
}

HRESULT CAudioSamples::OpenDecoder(AVCodecContext** ppDecoder, std::string* pError) const
{
    const AVCodecParameters* par = m_pInput->Parameters();
    const AVCodec* pCodec = avcodec_find_decoder(par->codec_id);
    if (pCodec == nullptr) {
        *pError = std::string("FFmpeg has no decoder for its ") + avcodec_get_name(par->codec_id) + " audio";
        return VFW_E_UNSUPPORTED_STREAM;
    }
    AVCodecContext* pDecoder = avcodec_alloc_context3(pCodec);
    if (pDecoder == nullptr) return E_OUTOFMEMORY;
    int err = avcodec_parameters_to_context(pDecoder, par);
    if (err >= 0) {
        pDecoder->pkt_timebase = m_pInput->TimeBase();
        err = avcodec_open2(pDecoder, pCodec, nullptr);
    }
    if (err < 0) {
        avcodec_free_context(&pDecoder);
        *pError = std::string("cannot decode its ") + avcodec_get_name(par->codec_id) +
                  " audio: " + AvErrorText(err);
        return VFW_E_UNSUPPORTED_STREAM;
    }
    *ppDecoder = pDecoder;
    return S_OK;
}

HRESULT CAudioSamples::Open(CAudioInput* pInput, AVSampleFormat format, int rate,
                            const AVChannelLayout& layout, std::string* pError)
{
    m_pInput = pInput;
    m_format = format;
    m_nRate = rate;
    m_nChannels = layout.nb_channels;
    m_pPacket = av_packet_alloc();
    m_pFrame = av_frame_alloc();
    if (m_pPacket == nullptr || m_pFrame == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = OpenDecoder(&m_pDecoder, pError);
    if (FAILED(hr)) return hr;
    int err = 0;
    AVChannelLayout inLayout;
    if (m_pDecoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || m_pDecoder->ch_layout.nb_channels == 0)
        av_channel_layout_default(&inLayout, std::max(m_pDecoder->ch_layout.nb_channels, 1));
    else
        err = av_channel_layout_copy(&inLayout, &m_pDecoder->ch_layout);
    AVChannelLayout outLayout;
    if (av_channel_layout_copy(&outLayout, &layout) < 0) return E_OUTOFMEMORY;
    err = swr_alloc_set_opts2(&m_pSwr, &outLayout, format, rate, &inLayout, m_pDecoder->sample_fmt,
                              m_pDecoder->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (err < 0 || (err = swr_init(m_pSwr)) < 0) {
        *pError = "cannot convert its audio: " + AvErrorText(err);
        return E_FAIL;
    }
    m_pFifo = av_audio_fifo_alloc(format, m_nChannels, 4096);
    if (m_pFifo == nullptr) return E_OUTOFMEMORY;
    m_nRunSamples = std::int64_t{kRunSeconds} * m_nRate;
    if (DecodesInRuns()) m_nRunEnd = m_nRunSamples;
    return S_OK;
}

HRESULT CAudioSamples::Convert(AVFrame* pFrame)
{
    if (m_bRunEnded) return S_OK;  // what is past the run's end comes again after the restart
    if (!m_bStarted) {
        // Where the stream (or, after a seek, what the decoder gives) begins on the output's
        // sample grid: late, after silence; early, with the samples before the next one kept
        // (m_nDropBefore) dropped as they come. The FIFO ends at m_nQueuedEnd here.
        m_bStarted = true;
        std::int64_t first = m_nQueuedEnd;
        if (pFrame != nullptr && pFrame->pts != AV_NOPTS_VALUE)
            first = av_rescale_q(pFrame->pts, m_pInput->TimeBase(), AVRational{1, m_nRate});
        else if (m_bAfterSeek)
            return Fail(VFW_E_INVALID_FILE_FORMAT, "the audio has no times after a seek");
        m_bAfterSeek = false;
        if (first > m_nQueuedEnd) {
            const std::int64_t nSilence = std::min<std::int64_t>(
                {first - m_nQueuedEnd, std::int64_t{10} * m_nRate, m_nRunEnd - m_nQueuedEnd});
            std::vector<std::uint8_t*> planes(static_cast<std::size_t>(m_nChannels), nullptr);
            std::uint8_t** pp = planes.data();
            const auto n = static_cast<int>(nSilence);
            if (av_samples_alloc(pp, nullptr, m_nChannels, n, m_format, 0) < 0) return E_OUTOFMEMORY;
            av_samples_set_silence(pp, 0, n, m_nChannels, m_format);
            const int written = av_audio_fifo_write(m_pFifo, reinterpret_cast<void**>(pp), n);
            av_freep(&pp[0]);
            if (written < n) return E_OUTOFMEMORY;
            m_nQueuedEnd += n;
            if (m_nQueuedEnd == m_nRunEnd) {
                m_bRunEnded = true;
                return S_OK;
            }
        } else if (first < m_nQueuedEnd) {
            m_nQueuedEnd = first;
        }
    }
    const int nMax = swr_get_out_samples(m_pSwr, pFrame != nullptr ? pFrame->nb_samples : 0);
    if (nMax <= 0) return S_OK;
    std::vector<std::uint8_t*> planes(static_cast<std::size_t>(m_nChannels), nullptr);
    std::uint8_t** pp = planes.data();
    if (av_samples_alloc(pp, nullptr, m_nChannels, nMax, m_format, 0) < 0) return E_OUTOFMEMORY;
    const int n =
        swr_convert(m_pSwr, pp, nMax,
                    pFrame != nullptr ? const_cast<const std::uint8_t**>(pFrame->extended_data) : nullptr,
                    pFrame != nullptr ? pFrame->nb_samples : 0);
    HRESULT hr = S_OK;
    if (n < 0) {
        hr = Fail(E_FAIL, "cannot convert the audio: " + AvErrorText(n));
    } else {
        int skip = 0;
        if (m_nQueuedEnd < m_nDropBefore)
            skip = static_cast<int>(std::min<std::int64_t>(m_nDropBefore - m_nQueuedEnd, n));
        m_nQueuedEnd += skip;
        // Up to the end of the run at most.
        const auto nKept = static_cast<int>(std::min<std::int64_t>(n - skip, m_nRunEnd - m_nQueuedEnd));
        if (nKept > 0) {
            std::vector<void*> from(static_cast<std::size_t>(m_nChannels));
            const int bytesPerSample = av_get_bytes_per_sample(m_format);
            const bool bPlanar = av_sample_fmt_is_planar(m_format) != 0;
            for (int c = 0; c < (bPlanar ? m_nChannels : 1); ++c)
                from[static_cast<std::size_t>(c)] =
                    pp[c] + static_cast<std::ptrdiff_t>(skip) * bytesPerSample * (bPlanar ? 1 : m_nChannels);
            if (av_audio_fifo_write(m_pFifo, from.data(), nKept) < nKept)
                hr = E_OUTOFMEMORY;
            else
                m_nQueuedEnd += nKept;
        }
        if (m_nQueuedEnd == m_nRunEnd) m_bRunEnded = true;
    }
    av_freep(&pp[0]);
    return hr;
}

HRESULT CAudioSamples::SeekBefore(std::int64_t nSample)
{
    const std::int64_t nPreroll = std::max<std::int64_t>(m_nRate / 2, m_pInput->Parameters()->seek_preroll);
    const std::int64_t ts = av_rescale_q(nSample - nPreroll, AVRational{1, m_nRate}, m_pInput->TimeBase());
    HRESULT hr = m_pInput->SeekTo(ts);
    if (FAILED(hr)) return Fail(hr, "cannot seek in the audio");
    // A decoder of its own for each run: a flush leaves some state (the AAC decoder's noise
    // generator, for one), so that the run's samples would depend on what came before.
    AVCodecContext* pFresh = nullptr;
    std::string error;
    hr = OpenDecoder(&pFresh, &error);
    if (FAILED(hr)) return Fail(hr, error);
    avcodec_free_context(&m_pDecoder);
    m_pDecoder = pFresh;
    const int err = swr_init(m_pSwr);
    if (err < 0) return Fail(E_FAIL, "cannot convert the audio: " + AvErrorText(err));
    m_bStarted = false;
    m_bAfterSeek = true;
    m_bDrained = false;
    return S_OK;
}

HRESULT CAudioSamples::FillTo(std::int64_t nEnd)
{
    while (!m_bEnded && m_nQueuedEnd < nEnd) {
        if (m_bRunEnded) {
            // The next run: decoded anew from half a second before it.
            const HRESULT hr = SeekBefore(m_nRunEnd);
            if (FAILED(hr)) return hr;
            m_nDropBefore = m_nRunEnd;
            m_nRunEnd += m_nRunSamples;
            m_bRunEnded = false;
            continue;
        }
        int err = avcodec_receive_frame(m_pDecoder, m_pFrame);
        if (err == 0) {
            const HRESULT hr = Convert(m_pFrame);
            av_frame_unref(m_pFrame);
            if (FAILED(hr)) return hr;
            continue;
        }
        if (err == AVERROR_EOF) {
            // What the converter still holds, then the end.
            const HRESULT hr = Convert(nullptr);
            if (!m_bRunEnded) m_bEnded = true;
            if (FAILED(hr)) return hr;
            continue;
        }
        if (err != AVERROR(EAGAIN))
            return Fail(HResultFromAvError(err), "cannot decode the audio: " + AvErrorText(err));
        if (m_bDrained) {
            m_bEnded = true;
            break;
        }
        const HRESULT hr = m_pInput->ReadPacket(m_pPacket);
        if (FAILED(hr)) return Fail(hr, "cannot read the audio");
        if (hr == S_FALSE) {
            m_bDrained = true;
            (void)avcodec_send_packet(m_pDecoder, nullptr);
            continue;
        }
        err = avcodec_send_packet(m_pDecoder, m_pPacket);
        av_packet_unref(m_pPacket);
        // A damaged packet loses its samples, not the run: the next ones decode again.
        (void)err;
    }
    return S_OK;
}

int CAudioSamples::Take(void** ppData, int nSamples)
{
    const int n = av_audio_fifo_read(m_pFifo, ppData, std::min(nSamples, Available()));
    if (n > 0) m_nTaken += n;
    return std::max(n, 0);
}

bool CAudioSamples::DecodesInRuns() const
{
    // Each tick of the stream's times a whole number of samples, or a sample a whole number of
    // ticks: a packet's time then says exactly which sample it starts at. The rate unchanged, so
    // that no resampler carries samples over; and a file that can be gone back in.
    const AVRational tb = m_pInput->TimeBase();
    const std::int64_t samplesTicks = std::int64_t{tb.num} * m_nRate;
    const bool bExactTimes =
        tb.num > 0 && tb.den > 0 && (samplesTicks % tb.den == 0 || tb.den % samplesTicks == 0);
    return bExactTimes && m_pDecoder->sample_rate == m_nRate && m_pInput->CanSeek();
}

HRESULT CAudioSamples::SkipTo(std::int64_t nSample)
{
    if (!m_bStarted && m_nTaken == 0 && m_nRunEnd != kNoRunEnd && nSample >= m_nRunSamples) {
        // Decoded from where the whole stream's run that holds nSample is decoded from.
        const std::int64_t nRun = nSample / m_nRunSamples * m_nRunSamples;
        const HRESULT hr = SeekBefore(nRun);
        if (FAILED(hr)) return hr;
        m_nTaken = m_nQueuedEnd = m_nDropBefore = nSample;
        m_nRunEnd = nRun + m_nRunSamples;
        return S_OK;
    }
    // A second at a time, so that a late start needs no room for what comes before it.
    while (m_nTaken < nSample) {
        const HRESULT hr = FillTo(std::min(nSample, m_nTaken + std::max(m_nRate, 1)));
        if (FAILED(hr)) return hr;
        const auto n = static_cast<int>(std::min<std::int64_t>(nSample - m_nTaken, Available()));
        if (n <= 0) break;  // the audio ends before nSample
        av_audio_fifo_drain(m_pFifo, n);
        m_nTaken += n;
    }
    return S_OK;
}
