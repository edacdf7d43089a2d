// The audio of one input file, read for an output: CAudioInput hands out the packets of the
// file's best audio stream as they are (for copying into a container that takes the codec) or,
// through CAudioSamples, decoded and converted to the sample format, rate and channel layout an
// encoder or a PCM stream wants, counted in samples from the output's time 0.
//
// Time 0 is the start of the file's video stream (where the video reader counts its frames
// from), so the audio stays in sync with the pictures of that input: output frame k at
// k x frame time and audio sample s at s / rate are both that far from the input's first frame.
// The writers pull audio up to the stream time of the frames they have written, so the audio
// follows the video's stream time whether the graph runs live or as fast as it can.
//
// Only built with FFmpeg. One thread at a time uses an object (the writer's).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <string>

#include "io/ffmpeg_io.h"
#include "io/video_format.h"

class CAudioInput {
public:
    CAudioInput() = default;
    ~CAudioInput();
    CAudioInput(const CAudioInput&) = delete;
    CAudioInput& operator=(const CAudioInput&) = delete;

    // S_OK with the audio stream open; S_FALSE when the file has no audio stream; a failure with
    // its sentence in *pError otherwise.
    [[nodiscard]] HRESULT Open(const std::string& path, std::string* pError);

    const AVCodecParameters* Parameters() const { return m_pStream->codecpar; }
    AVRational TimeBase() const { return m_pStream->time_base; }

    // The next packet of the stream, its times counted from time 0 (in TimeBase units). S_FALSE
    // at the end of the stream.
    [[nodiscard]] HRESULT ReadPacket(AVPacket* pPacket);
    bool CanSeek() const;
    // Goes to the packet at or before ts (counted from time 0, in TimeBase units); ReadPacket
    // goes on from there. A failure leaves the place where it was.
    [[nodiscard]] HRESULT SeekTo(std::int64_t ts);

private:
    // Its own interrupt, never the process-wide stop: an output's audio is read to its end
    // while the output is finalised after a Ctrl-C.
    CIoInterrupt m_interrupt{false};
    AVFormatContext* m_pFormat = nullptr;
    AVStream* m_pStream = nullptr;
    std::int64_t m_zeroPts = 0;  // time 0, in TimeBase units
};

// Decoded audio of a CAudioInput, converted and placed on a sample grid that starts at time 0:
// a stream that starts late is preceded by silence, one that starts early loses what comes
// before time 0.
//
// Where a seek lands on an exact sample (the stream's times count whole samples, the rate is
// kept, the file can be gone back in), the stream is decoded in runs of kRunSeconds: each run
// after the first by a decoder flushed and started half a second before it (or the codec's own
// pre-roll, if longer), whose samples before the run are dropped. A decoder's state does not
// reach back past that point then, so the samples of a run are the same whether the stream is
// decoded from its start or from the run's (SkipTo): a part of a mix that starts late decodes
// its audio from there, not from the file's start, and still holds the whole run's samples.
// (FFmpeg's AAC decoder, for one, gives samples that differ in the last bit for the rest of the
// stream after a seek; the runs make that the same for everybody.)
class CAudioSamples {
public:
    CAudioSamples() = default;
    ~CAudioSamples();
    CAudioSamples(const CAudioSamples&) = delete;
    CAudioSamples& operator=(const CAudioSamples&) = delete;

    // Decodes pInput's stream (not owned; it must outlive this object) into samples of the
    // given format, rate and layout.
    [[nodiscard]] HRESULT Open(CAudioInput* pInput, AVSampleFormat format, int rate,
                               const AVChannelLayout& layout, std::string* pError);

    // Makes samples [Position(), nEnd) ready, as far as the stream goes; then Available() of
    // them can be taken with Take.
    [[nodiscard]] HRESULT FillTo(std::int64_t nEnd);
    int Available() const { return av_audio_fifo_size(m_pFifo); }
    // Moves the next nSamples (at most Available()) into the planes of ppData.
    int Take(void** ppData, int nSamples);
    // Drops the samples before nSample, so that the next one taken is nSample (or the stream
    // ends first). Before anything is taken. Decoding in runs, it seeks to nSample's run.
    [[nodiscard]] HRESULT SkipTo(std::int64_t nSample);
    // The position of the next sample Take hands out.
    std::int64_t Position() const { return m_nTaken; }
    bool Ended() const { return m_bEnded; }
    const std::string& LastError() const { return m_strError; }

private:
    static constexpr int kRunSeconds = 10;
    static constexpr std::int64_t kNoRunEnd = INT64_MAX;

    HRESULT OpenDecoder(AVCodecContext** ppDecoder, std::string* pError) const;
    HRESULT Convert(AVFrame* pFrame);
    bool DecodesInRuns() const;
    // Seeks to half a second (or the pre-roll) before nSample and flushes the decoder.
    HRESULT SeekBefore(std::int64_t nSample);
    HRESULT Fail(HRESULT hr, std::string message);

    CAudioInput* m_pInput = nullptr;
    AVCodecContext* m_pDecoder = nullptr;
    SwrContext* m_pSwr = nullptr;
    AVAudioFifo* m_pFifo = nullptr;
    AVPacket* m_pPacket = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVSampleFormat m_format = AV_SAMPLE_FMT_NONE;
    int m_nRate = 0;
    int m_nChannels = 0;
    std::int64_t m_nQueuedEnd = 0;  // position after the last sample put in the FIFO
    std::int64_t m_nTaken = 0;
    bool m_bStarted = false;  // the first decoded frame has set where the stream begins
    bool m_bDrained = false;  // the decoder has given its last frame
    bool m_bEnded = false;
    bool m_bAfterSeek = false;       // the next frame's time says where the decoder went
    std::int64_t m_nDropBefore = 0;  // decoded samples before this one are dropped
    std::int64_t m_nRunSamples = 0;
    std::int64_t m_nRunEnd = kNoRunEnd;  // the end of the current run (decoding in runs)
    bool m_bRunEnded = false;            // the FIFO reached m_nRunEnd: the next run starts
    std::string m_strError;
};
