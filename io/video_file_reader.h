// CVideoFileReader: decodes the best video stream of any file FFmpeg reads (libavformat,
// libavcodec, libswscale) into packed frames of one of the four pixel formats at the file's
// frame size, with their presentation times.
//
// Times are in 100 ns units counted from the stream's first frame, so the first frame starts at
// 0. After Rewind (for looping) the times go on from the end of the last frame read, so a looped
// file gives one steadily rising timeline. One thread at a time uses a reader.
//
// In a build without FFmpeg, Open fails with E_NOTIMPL and says so.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/video_format.h"

struct AVFrame;
class CIoInterrupt;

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
    [[nodiscard]] HRESULT Open(const std::string& path, std::optional<PixelLayout> format = std::nullopt);

    const VideoFormat& Format() const { return m_vf; }
    // The decoder's name and the stream's own pixel format, for --verbose ("h264, yuv420p").
    const std::string& SourceDescription() const { return m_strSource; }
    // Whether the file is a still picture: an image format (PNG, JPEG ...) or a stream that says
    // it holds a single frame.
    bool IsStillImage() const { return m_bStill; }
    // The stream's length as the file states it, 0 when it states none.
    REFERENCE_TIME Duration() const { return m_rtDuration; }

    // S_OK with the next frame; S_FALSE at the end of the stream (the frame is untouched).
    [[nodiscard]] HRESULT ReadFrame(DecodedFrame* pFrame);
    // The same into a buffer of at least PackedFrameBytes(Format()) bytes (a sample's, so that
    // the frame is not copied again); E_INVALIDARG for a smaller one.
    [[nodiscard]] HRESULT ReadFrameInto(BYTE* pDest, std::size_t cbDest, REFERENCE_TIME* prtStart,
                                        REFERENCE_TIME* prtStop);
    // Goes back to the first frame; later frames continue the timeline.
    [[nodiscard]] HRESULT Rewind();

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
    void SetFrameTimes(const AVFrame* f, REFERENCE_TIME* prtStart, REFERENCE_TIME* prtStop);

    std::shared_ptr<CIoInterrupt> m_pInterrupt;  // FFmpeg builds only
    std::unique_ptr<Impl> m_pImpl;
    VideoFormat m_vf;
    std::string m_strSource;
    bool m_bStill = false;
    REFERENCE_TIME m_rtDuration = 0;
    std::string m_strError;
};
