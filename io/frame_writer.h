// CFrameWriter: the one face of every output file kind the tools write (uncompressed AVI, an
// encoded file through FFmpeg, raw frames on a stream).
//
// A writer is opened for one VideoFormat and then given packed frames of that format (see
// io/video_format.h) one after another; frame k is shown at k x the format's frame time. Close
// finalises the file so that it is playable; it is also called by the destructor, so a writer
// that is dropped after an error still leaves a readable file. A writer is used by one thread
// at a time; the sink filter that owns it serialises its calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/video_format.h"

class CFrameWriter {
public:
    virtual ~CFrameWriter() = default;

    // cb must be PackedFrameBytes(format); another size gives E_INVALIDARG and writes nothing.
    [[nodiscard]] virtual HRESULT WriteFrame(const BYTE* pFrame, std::size_t cb) = 0;
    // Finalises the output; a second call does nothing and returns the first call's result.
    [[nodiscard]] virtual HRESULT Close() = 0;
    // From another thread, for a writer about to be abandoned: ends a write that waits on its
    // file (a FIFO or a device that takes no more), and every later write, with a failure.
    // Writers whose writes never wait do nothing.
    virtual void Interrupt() {}
    // The file holds a part of a stream that starts with the stream's frame nFirst: its audio,
    // when it carries some, starts at the sample that frame starts at. Before the first frame.
    // S_OK; E_NOTIMPL from a writer whose audio cannot start there (the file is then refused).
    [[nodiscard]] virtual HRESULT StartAtFrame(std::int64_t nFirst)
    {
        (void)nFirst;
        return S_OK;
    }

    // The sentence describing the last failure ("cannot create out.avi: Permission denied").
    const std::string& LastError() const { return m_strError; }
    std::int64_t FramesWritten() const { return m_nFrames; }
    // What the writer produces, for --verbose and the summary ("uncompressed AVI", "FFV1 in Matroska").
    virtual std::string Describe() const = 0;

protected:
    HRESULT Fail(HRESULT hr, std::string message)
    {
        m_strError = std::move(message);
        return hr;
    }

    std::string m_strError;
    std::int64_t m_nFrames = 0;
};

// What a user may choose of the H.264 encoding (.mp4, HLS and the streams); unset values keep
// the defaults: CRF 18 for files and 23 for live outputs, preset veryfast, a key frame every 12
// frames in files and every 2 s live. A bit rate (kbit/s) replaces the CRF.
struct EncoderSettings {
    std::optional<int> crf;          // 0..51
    std::optional<int> bitrateKbps;  // > 0
    std::optional<std::string> preset;
    std::optional<int> gop;  // frames from one key frame to the next, > 0
    // The file is a part of a run (--range, --segment) that is to be joined with the others:
    // its audio, if any, is carried without loss so that it can be cut at any sample (PCM in
    // Matroska, ALAC in MP4).
    bool bPart = false;
};

// The key frames of an .mp4 file: one every this many frames from its first, each starting a
// run of frames that an encoder of its own encodes (see CFFmpegWriter).
int FileKeyFrameInterval(const EncoderSettings& settings);

// Where writers say what befalls an output while the run goes on (a stream's peer gone, and
// called again): one sentence each, from the writer's thread. Null: nothing is said.
void SetOutputNoticeHandler(std::function<void(const std::string&)> handler);
void SayOutputNotice(const std::string& sentence);

// Whether the path ends in the extension (".avi"), ignoring the case of its letters.
bool HasExtension(const std::string& path, const char* ext);

// Maps an errno value of a failed file operation to the HRESULT reported for it.
HRESULT HResultFromErrno(int error);

// Opens the writer that the output name asks for: "-" raw frames on standard output, *.avi an
// uncompressed AVI, *.mkv FFV1 in Matroska, *.mp4 H.264 (or MPEG-4 Visual where FFmpeg has no
// H.264 encoder) in MP4. Any other extension gives E_INVALIDARG; a build without FFmpeg gives
// E_NOTIMPL for .mkv and .mp4. On failure *pError holds the sentence and *ppWriter is unchanged.
// A file is written under a temporary name beside the output (".NAME.XXXXXX.EXT") and renamed
// to the output's name by Close once finalised without a failure (through a symbolic link, to
// its target): until then, and when no frame was written, nothing is under the output's name.
// After a failure, an AVI (finalised with the frames that made it) is put in place all the
// same, a Matroska file is removed, and LastError says which. The one exception is .mp4, written
// in place: it is fragmented, so that what a killed run leaves under the output's name plays up
// to its last fragment (see CFFmpegWriter); after a failure it is cut back to its last whole
// fragment, or removed when it has none.
// While a file is written, its output is locked (see COutputLock in io/output_file.h): a second
// writer of the same output fails at once with STG_E_SHAREVIOLATION, and temporary files that
// killed runs left beside it are removed. An exit that cannot wait for the writer removes its
// files through AbandonUnfinishedOutputs.
// With audioPath, the file also carries that file's audio, in sync with the pictures (see
// CFFmpegWriter and CAviWriter); raw frames carry none, and the path is then ignored.
// Streams (srt://, udp://, rtmp://) are written as they go, with nothing on disk; SRT and RTMP
// outputs whose peer goes away say so (SayOutputNotice), drop frames meanwhile and call the peer
// again, half a second after the loss at first and then less often, up to every 4 s.
[[nodiscard]] HRESULT OpenFrameWriter(const std::string& output, const VideoFormat& vf,
                                      std::unique_ptr<CFrameWriter>* ppWriter, std::string* pError,
                                      const std::optional<std::string>& audioPath = std::nullopt,
                                      const EncoderSettings& settings = {});

// Opens a writer for each output (as OpenFrameWriter), behind one writer that gives each frame
// to all of them; the first failure to open closes the ones opened and is the result. One output
// gives its own writer.
[[nodiscard]] HRESULT OpenFrameWriters(const std::vector<std::string>& outputs, const VideoFormat& vf,
                                       std::unique_ptr<CFrameWriter>* ppWriter, std::string* pError,
                                       const std::optional<std::string>& audioPath,
                                       const EncoderSettings& settings);

// Whether the file has an audio stream FFmpeg can read (false in a build without FFmpeg).
bool FileHasAudio(const std::string& path);
