// CLiveStreamSource: a network stream (srt://, udp://, rtp://, rtsp://, rtmp://, http(s)://) or
// a capture device (/dev/videoN) as a live input, on its own clock.
//
// The stream is opened once when the source is made, to learn its format (size, pixel format,
// rate), which the output pin offers for the rest of the run. While the filter is active, a
// receiver thread reads the stream's frames into a slot holding the newest picture, and the
// pin's streaming thread (CSourceStream, live) delivers that picture at the stream's frame rate,
// stamped with its own running count: the mixer sees a camera, whatever the network does.
//
// A stream that ends, fails, or gives no frame for kStallLimit is lost: the last picture is
// held (delivered again at each frame time), State() says Lost, and the receiver opens the stream
// again after a pause that doubles from kFirstRetry up to kLongestRetry, until it comes back or
// the filter stops. A stream that comes back with another size or pixel layout stays lost (said
// in StateText), since the pin's format cannot change while the graph runs. Opening and reading
// never hold up a stop: Inactive interrupts the reader (its FFmpeg interrupt callback) and joins
// the receiver within a fraction of a second.
//
// Threads: the graph's thread makes the source and changes its state; the receiver thread owns
// the reader it is reading; the streaming thread takes the held picture. m_mx guards the
// picture, the state and the reader being used; no call out of the filter is made under it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "io/video_file_reader.h"
#include "platform/com/comptr.h"
#include "platform/media/source.h"

// {6C2D9A41-3E7B-4F18-9B05-71A4C8E2D6F3}
inline constexpr CLSID CLSID_OrvalenLiveSource{
    0x6C2D9A41, 0x3E7B, 0x4F18, {0x9B, 0x05, 0x71, 0xA4, 0xC8, 0xE2, 0xD6, 0xF3}};

// What to open: the name, and for a capture device its demuxer and options.
struct LiveSourceArgs {
    std::string url;
    std::string demuxer;  // "video4linux2" for /dev/videoN; empty for network streams
    std::vector<std::pair<std::string, std::string>> options;
    std::optional<PixelLayout> format;  // what the frames are delivered in (default: the closest)
};

// Whether a name is a network stream or a capture device that the live source opens.
bool IsLiveSourceName(const std::string& name);

class CLiveStreamSource final : public CSource {
public:
    enum class State { Playing, Lost };

    static constexpr std::chrono::milliseconds kStallLimit{2000};
    static constexpr std::chrono::milliseconds kOpenLimit{10000};
    static constexpr std::chrono::milliseconds kFirstRetry{250};
    static constexpr std::chrono::milliseconds kLongestRetry{4000};

    // Opens the stream (bounded by kOpenLimit, and by the process-wide stop) to learn its format;
    // on failure *phr and *pError say why and the result is null.
    static ComPtr<CLiveStreamSource> Create(const LiveSourceArgs& args, HRESULT* phr, std::string* pError);

    const VideoFormat& Format() const { return m_vf; }
    const std::string& SourceDescription() const { return m_strDescription; }

    // Any thread.
    State CurrentState() const;
    // "playing", or "lost (reconnecting: connection refused)".
    std::string StateText() const;
    // Times the stream was lost since the source was made, and frames delivered again because
    // no new picture had come (while lost, or between a slow stream's frames).
    std::int64_t TimesLost() const { return m_nLosses.load(); }
    std::int64_t FramesHeld() const { return m_nHeld.load(); }
    std::int64_t PicturesReceived() const { return m_nReceived.load(); }

    // The pin's side (streaming thread): copies the newest picture into pDest; whether it is new.
    bool TakePicture(BYTE* pDest, std::size_t cb);
    // Start and end of the receiver, with the pin's streaming thread.
    void StartReceiving();
    void StopReceiving();

private:
    explicit CLiveStreamSource(HRESULT* phr);
    ~CLiveStreamSource() override;
    void ReceiveLoop();
    // Opens a reader for the stream within kOpenLimit; null with *pError on failure.
    std::unique_ptr<CVideoFileReader> OpenReader(std::string* pError);
    // Waits up to d unless stopping; false when stopping.
    bool WaitUnlessStopping(std::chrono::milliseconds d);
    void SetLost(const std::string& why);

    LiveSourceArgs m_args;
    VideoFormat m_vf;
    std::string m_strDescription;
    std::unique_ptr<CVideoFileReader> m_pFirstReader;  // the one Create opened, used first

    mutable std::mutex m_mx;
    std::condition_variable m_cv;
    std::vector<BYTE> m_picture;                          // guarded by m_mx: the newest picture
    bool m_bNewPicture = false;                           // guarded by m_mx
    State m_state = State::Playing;                       // guarded by m_mx
    std::string m_strLostWhy;                             // guarded by m_mx
    CVideoFileReader* m_pReading = nullptr;               // guarded by m_mx: the reader the receiver uses
    std::chrono::steady_clock::time_point m_lastPicture;  // guarded by m_mx
    bool m_bStop = false;                                 // guarded by m_mx
    std::thread m_receiver;

    std::atomic<std::int64_t> m_nLosses{0};
    std::atomic<std::int64_t> m_nHeld{0};
    std::atomic<std::int64_t> m_nReceived{0};
};
