#include "io/pcm_source.h"

#if ORVALEN_HAVE_FFMPEG

#include <algorithm>

#include "io/ffmpeg_audio.h"

namespace {

class CFFmpegPcmSource final : public CPcmSource {
public:
    HRESULT Open(const std::string& path, std::string* pError)
    {
        HRESULT hr = m_input.Open(path, pError);
        if (hr == S_FALSE) {
            *pError = path + " has no audio";
            return VFW_E_UNSUPPORTED_STREAM;
        }
        if (FAILED(hr)) return hr;
        const AVCodecParameters* par = m_input.Parameters();
        m_nRate = par->sample_rate > 0 ? par->sample_rate : 48000;
        AVChannelLayout layout;
        av_channel_layout_default(&layout, std::max(par->ch_layout.nb_channels, 1));
        m_nChannels = layout.nb_channels;
        hr = m_samples.Open(&m_input, AV_SAMPLE_FMT_S16, m_nRate, layout, pError);
        av_channel_layout_uninit(&layout);
        m_strCodec = avcodec_get_name(par->codec_id);
        return hr;
    }

    int Channels() const override { return m_nChannels; }
    int Rate() const override { return m_nRate; }
    std::int64_t Position() const override { return m_samples.Position(); }
    std::string Describe() const override { return m_strCodec; }

    HRESULT SkipTo(std::int64_t nSample) override
    {
        const HRESULT hr = m_samples.SkipTo(nSample);
        if (FAILED(hr)) m_strError = m_samples.LastError();
        return hr;
    }

    HRESULT ReadTo(std::int64_t nEnd, std::vector<BYTE>* pOut) override
    {
        const HRESULT hr = m_samples.FillTo(nEnd);
        if (FAILED(hr)) {
            m_strError = m_samples.LastError();
            return hr;
        }
        const auto n =
            static_cast<int>(std::min<std::int64_t>(nEnd - m_samples.Position(), m_samples.Available()));
        if (n <= 0) return S_OK;
        const std::size_t at = pOut->size();
        pOut->resize(at + static_cast<std::size_t>(n) * static_cast<std::size_t>(m_nChannels) * 2);
        void* planes[1] = {pOut->data() + at};
        (void)m_samples.Take(planes, n);
        return S_OK;
    }

private:
    CAudioInput m_input;
    CAudioSamples m_samples;
    int m_nRate = 0;
    int m_nChannels = 0;
    std::string m_strCodec;
};

}  // namespace

HRESULT OpenPcmSource(const std::string& path, std::unique_ptr<CPcmSource>* ppSource, std::string* pError)
{
    auto source = std::make_unique<CFFmpegPcmSource>();
    const HRESULT hr = source->Open(path, pError);
    if (FAILED(hr)) return hr;
    *ppSource = std::move(source);
    return S_OK;
}

#else

HRESULT OpenPcmSource(const std::string& path, std::unique_ptr<CPcmSource>*, std::string* pError)
{
    *pError = "cannot read the audio of " + path + ": this build has no FFmpeg";
    return E_NOTIMPL;
}

#endif
