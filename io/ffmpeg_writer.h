// CFFmpegWriter: encodes frames into a file through libavformat/libavcodec: FFV1 (lossless) in
// Matroska for .mkv, H.264 in MP4 for .mp4 (libx264 where FFmpeg has it, else another H.264
// encoder that opens, else MPEG-4 Visual). Describe() names the encoder chosen.
//
// Frame k is stamped k in a time base of one frame, so the file plays at the format's rate.
// MP4 is fragmented, a fragment per key frame (every 12 frames, or --gop), so that a file cut
// short by a kill or a crash still plays up to its last fragment. Each fragment of an .mp4 file
// is encoded by an encoder of its own, started afresh on its key frame with the same settings
// (x264 on a fixed number of threads): a fragment's bytes depend only on its pictures, so a
// part of a run that starts on a key frame of the whole run's grid is the same bytes as that
// place of the whole file, whoever renders it, and parts join by copying (see JoinParts).
// In a build without FFmpeg, Open fails with E_NOTIMPL and says so.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "io/frame_writer.h"

class CIoInterrupt;
struct AVCodec;
struct AVCodecContext;

class CFFmpegWriter final : public CFrameWriter {
public:
    CFFmpegWriter();
    ~CFFmpegWriter() override;
    CFFmpegWriter(const CFFmpegWriter&) = delete;
    CFFmpegWriter& operator=(const CFFmpegWriter&) = delete;

    static bool IsAvailable();

    // The H.264 settings (see EncoderSettings); call before Open.
    void SetEncoderSettings(const EncoderSettings& settings) { m_settings = settings; }

    // The container follows the extension (.mkv or .mp4); another gives E_INVALIDARG. With
    // audioPath, the output also carries that file's audio (see io/ffmpeg_audio.h): copied when
    // the container takes its codec, else encoded as Opus (.mkv) or AAC (.mp4), from the file's
    // first picture to the end of the last frame written; a file without audio fails the open.
    [[nodiscard]] HRESULT Open(const std::string& path, const VideoFormat& vf,
                               const std::optional<std::string>& audioPath = std::nullopt);

    [[nodiscard]] HRESULT WriteFrame(const BYTE* pFrame, std::size_t cb) override;
    [[nodiscard]] HRESULT Close() override;
    // The audio of a writer opened for a part (EncoderSettings::bPart) starts at the sample that
    // frame nFirst starts at; another writer with audio gives E_NOTIMPL.
    [[nodiscard]] HRESULT StartAtFrame(std::int64_t nFirst) override;
    std::string Describe() const override { return m_strDescription; }
    void Interrupt() override;

private:
    struct Impl;
    // The frame threads x264 runs on in files (see OpenVideoEncoder).
    static constexpr int kFileEncoderThreads = 4;

    // Opens a video encoder of the writer's settings (pix: an AVPixelFormat); an AVERROR on
    // failure. FFmpeg builds only.
    int OpenVideoEncoder(const AVCodec* pCodec, int pix, const VideoFormat& vf, bool bLive,
                         bool bGlobalHeader, AVCodecContext** ppContext) const;
    std::shared_ptr<CIoInterrupt> m_pInterrupt;  // FFmpeg builds only; the output's I/O watches it
    std::unique_ptr<Impl> m_pImpl;
    VideoFormat m_vf;
    std::string m_strPath;
    EncoderSettings m_settings;
    std::string m_strDescription = "encoded file";
    bool m_bClosed = false;
    HRESULT m_hrClose = S_OK;
    std::int64_t m_nFirstFrame = 0;  // StartAtFrame
};
