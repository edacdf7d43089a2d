// CPcmSource: the audio of one input as interleaved signed 16-bit little-endian PCM at the
// input's own rate and channel count, counted in samples from the input's first picture (see
// io/ffmpeg_audio.h for how that time 0 is found). The AVI writer pulls it up to the end of
// each frame it writes, so the audio follows the pictures' stream time.
//
// Used by one thread at a time (the writer's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/video_format.h"

class CPcmSource {
public:
    virtual ~CPcmSource() = default;

    virtual int Channels() const = 0;
    virtual int Rate() const = 0;
    // Appends the samples from the last one read up to nEnd (fewer at the end of the stream) to
    // *pOut. A failure leaves its sentence in LastError.
    [[nodiscard]] virtual HRESULT ReadTo(std::int64_t nEnd, std::vector<BYTE>* pOut) = 0;
    // Drops the samples before nSample (see CAudioSamples::SkipTo), before any is read.
    [[nodiscard]] virtual HRESULT SkipTo(std::int64_t nSample) = 0;
    // The samples read so far (or skipped).
    virtual std::int64_t Position() const = 0;
    virtual std::string Describe() const = 0;  // the source's codec ("aac")
    const std::string& LastError() const { return m_strError; }

protected:
    std::string m_strError;
};

// Opens the audio of a file. VFW_E_UNSUPPORTED_STREAM when it has none, E_NOTIMPL in a build
// without FFmpeg; *pError says why.
[[nodiscard]] HRESULT OpenPcmSource(const std::string& path, std::unique_ptr<CPcmSource>* ppSource,
                                    std::string* pError);
