// CVideoFileReader: decodes the best video stream of any file FFmpeg reads (libavformat,
// libavcodec, libswscale) into packed frames of one of the four pixel formats at the file's
// frame size, with their presentation times.
//
// Times are in 100 ns units counted from the stream's first frame, so the first frame starts at
// 0. After Rewind (for looping) the times go on from the end of the last frame read, so a looped
// file gives one steadily rising timeline. One thread at a time uses a reader.
//
// A damaged file's times can jump, forward or back, by hours: a step from one frame to the next
// (or a frame's own length) of more than a second and four frame times forward, or more than a
// frame time back, is taken for a jump. The frames after it keep their pace from the frame
// before it, so that the file plays at its rate and for the length its frames make; the stated
// length loses a jump forward, and the first jump is kept for the caller to report (FirstTimeJump).
//
// In a build without FFmpeg, Open fails with E_NOTIMPL and says so.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/video_format.h"

struct AVFrame;
class CIoInterrupt;

// A jump in a file's times: where it came (the time on the timeline given out, from the first
// frame) and how far the times jumped (negative: back).
struct TimeJump {
    REFERENCE_TIME rtAt = 0;
    REFERENCE_TIME rtBy = 0;
};

struct DecodedFrame {
    std::vector<BYTE> data;  // PackedFrameBytes(Format()) bytes
    REFERENCE_TIME rtStart = 0;
    REFERENCE_TIME rtStop = 0;
};

class CVideoFileReader {
public:
    CVideoFileReader();
    ~CVideoFileReader();
    CVideoFileReader(const CVideoFileReader&) = delete;
    CVideoFileReader& operator=(const CVideoFileReader&) = delete;

    static bool IsAvailable();  // false in a build without FFmpeg

    // Opens the file and its decoder. `format` is what the frames are delivered in; without it,
    // the one of the four closest to the stream's own pixel format. Failures: STG_E_FILENOTFOUND
    // (and the other file errors) when the file cannot be opened, VFW_E_UNKNOWN_FILE_TYPE when
    // no demuxer recognises it, VFW_E_UNSUPPORTED_STREAM when it has no decodable video stream,
    // E_INVALIDARG when YUY2 is asked for a frame of odd width.
    // nDecoderThreads: the threads FFmpeg's decoder may use (frame or slice threads, as the codec
    // offers them); decoding gives the same pictures on any number.
    [[nodiscard]] HRESULT Open(const std::string& path, std::optional<PixelLayout> format = std::nullopt,
                               int nDecoderThreads = 1);

    // A demuxer to open the name with ("video4linux2" for a capture device) and its options
    // ("video_size", "framerate", "input_format"); network names take their protocol's options
    // the same way, without a demuxer. Call before Open.
    void SetDemuxer(std::string demuxer, std::vector<std::pair<std::string, std::string>> options)
    {
        m_strDemuxer = std::move(demuxer);
        m_demuxerOptions = std::move(options);
    }

    const VideoFormat& Format() const { return m_vf; }
    // The threads the decoder was opened with.
    int DecoderThreads() const { return m_nDecoderThreads; }
    // The decoder's name and the stream's own pixel format, for --verbose ("h264, yuv420p").
    const std::string& SourceDescription() const { return m_strSource; }
    // Whether the file is a still picture: an image format (PNG, JPEG ...) or a stream that says
    // it holds a single frame.
    bool IsStillImage() const { return m_bStill; }
    // The stream's length as the file states it, 0 when it states none, less the jumps in its
    // times found so far. Any thread.
    REFERENCE_TIME Duration() const { return m_rtDuration.load(); }
    // The number of frames the file says the stream holds, 0 when it says none.
    std::int64_t StatedFrames() const { return m_nStatedFrames; }
    // The first jump in the file's times, once one has been read. Any thread.
    std::optional<TimeJump> FirstTimeJump() const;

    // S_OK with the next frame; S_FALSE at the end of the stream (the frame is untouched).
    [[nodiscard]] HRESULT ReadFrame(DecodedFrame* pFrame);
    // The same into a buffer of at least PackedFrameBytes(Format()) bytes (a sample's, so that
    // the frame is not copied again); E_INVALIDARG for a smaller one.
    [[nodiscard]] HRESULT ReadFrameInto(BYTE* pDest, std::size_t cbDest, REFERENCE_TIME* prtStart,
                                        REFERENCE_TIME* prtStop);
    // A still picture repeated: once the file's pictures are all read, the last one is given
    // again, one frame time after the other, without end (as a camera pointed at a picture).
    // Call before the first read.
    void RepeatStillPicture() { m_bRepeatStill = m_bStill; }

    // Goes back to the first frame; later frames continue the timeline.
    [[nodiscard]] HRESULT Rewind();
    // Makes the next frame read the one shown at stream time rt (the last whose start is not
    // after it; the first frame for a time before it), with the very pictures and times reading
    // from the start gives there: the demuxer seeks to the key frame before rt, and the frames
    // from there up to that one are decoded and dropped unconverted. A repeated still goes to its
    // repeat that covers rt. That first frame is stamped rt when it began earlier, so that nothing
    // comes before the seek's point. Call before the first read; the timeline then counts from the
    // stream's first frame as ever. Times are exact for files whose times do not jump before rt
    // (a jump taken out of the timeline is found only by reading through it).
    [[nodiscard]] HRESULT SeekTo(REFERENCE_TIME rt);

    const std::string& LastError() const { return m_strError; }

    // From any thread: ends an open or a read that waits on its file (a pipe whose writer
    // stalls, a FIFO nobody writes), and every one after it, within a tenth of a second; the
    // stream then ends as at the end of the file. A reader also ends so once the process-wide
    // stop is set (see SetProcessStopFlag in io/ffmpeg_io.h). It cannot be undone.
    void Interrupt();

private:
    struct Impl;
    HRESULT Fail(HRESULT hr, std::string message);
    // Steps of ReadFrameInto for the decoded frame f (an AVFrame; FFmpeg builds only): the
    // conversion of any pixel format through swscale into pDest, and the frame's times.
    HRESULT ConvertWithSwscale(AVFrame* f, BYTE* pDest);
    // The next decoded frame into the decoder's frame: S_OK, S_FALSE at the end, or the failure.
    HRESULT ReceiveFrame();
    // The decoded frame f converted into pDest (a frame of another size fails the stream).
    HRESULT ConvertFrame(AVFrame* f, BYTE* pDest);
    // SeekTo for a repeated still: its first frame read and the repeats moved on to rt.
    HRESULT SeekStillTo(REFERENCE_TIME rt);
    // Stamps the first frame a seek holds with rt when it started earlier.
    HRESULT StartHeldFrameAt(REFERENCE_TIME rt);
    void SetFrameTimes(const AVFrame* f, REFERENCE_TIME* prtStart, REFERENCE_TIME* prtStop);
    // At the end of the file: S_OK with the held picture of a repeated still, else S_FALSE.
    HRESULT RepeatHeldStill(BYTE* pDest, REFERENCE_TIME* prtStart, REFERENCE_TIME* prtStop);
    // Takes the jump of rtBy at rtAt out of the timeline: later frames and the stated length
    // lose it, and the first one is kept.
    void SkipTimeJump(REFERENCE_TIME rtAt, REFERENCE_TIME rtBy);

    std::shared_ptr<CIoInterrupt> m_pInterrupt;  // FFmpeg builds only
    std::unique_ptr<Impl> m_pImpl;
    VideoFormat m_vf;
    std::string m_strSource;
    bool m_bStill = false;
    std::atomic<REFERENCE_TIME> m_rtDuration{0};
    std::int64_t m_nStatedFrames = 0;
    int m_nDecoderThreads = 1;
    bool m_bRepeatStill = false;
    mutable std::mutex m_mxJump;
    std::optional<TimeJump> m_firstJump;  // guarded by m_mxJump
    std::string m_strError;
    std::string m_strDemuxer;
    std::vector<std::pair<std::string, std::string>> m_demuxerOptions;
};
