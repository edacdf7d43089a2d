// FFmpeg I/O that a stop can always end (FFmpeg builds only).
//
// Every input and output context that io/ opens carries an interrupt callback (CIoInterrupt):
// once its flag is set, FFmpeg's own protocols give up their retries and network waits. A read
// or write already blocked inside the system (a pipe whose writer stalls, a FIFO that nobody has
// opened yet) is out of the callback's reach, so local files that are not regular files (FIFOs,
// pipes such as /dev/stdin or "pipe:N", character devices) are opened without blocking and read
// or written through poll in steps of kIoPollMilliseconds, asking the interrupt between steps.
// Regular files and other names go through FFmpeg's own protocols unchanged.
#pragma once

#include <atomic>
#include <string>

extern "C" {
#include <libavformat/avio.h>
}

struct AVFormatContext;

inline constexpr int kIoPollMilliseconds = 100;

// What ends the blocking I/O of a context: its own flag (Interrupt, from any thread), or, for a
// context that watches it, the process-wide stop (SetProcessStopFlag).
class CIoInterrupt {
public:
    explicit CIoInterrupt(bool bWatchProcessStop) : m_bWatchProcessStop(bWatchProcessStop) {}
    CIoInterrupt(const CIoInterrupt&) = delete;
    CIoInterrupt& operator=(const CIoInterrupt&) = delete;

    void Interrupt() { m_bInterrupted.store(true); }
    bool IsInterrupted() const;
    // The callback for a context; valid as long as this object lives.
    AVIOInterruptCB Callback();

private:
    std::atomic<bool> m_bInterrupted{false};
    bool m_bWatchProcessStop;
};

// The process-wide stop that inputs watch: a flag a tool sets from its signal handler (lock-free
// atomics are safe there). Null: none.
void SetProcessStopFlag(const std::atomic<bool>* pFlag);

// avformat_open_input with the interrupt on the context, a local special file opened and read
// as said above. On failure *ppFormat is null and the FFmpeg error is returned. Close the
// context with CloseInterruptibleInput, which also frees an I/O context of our own.
// With a demuxer named (a capture device's, "video4linux2"), the name goes to it as it is,
// with the demuxer's options, and is never opened as a special file.
int OpenInterruptibleInput(AVFormatContext** ppFormat, const std::string& url, CIoInterrupt* pInterrupt,
                           const std::string& demuxer = {}, AVDictionary** ppOptions = nullptr);
void CloseInterruptibleInput(AVFormatContext** ppFormat);

// Opens *ppIo for writing the file at path (avio_open2 with the interrupt, or a special file
// written through poll); close it with CloseInterruptibleOutput. A FIFO that nobody reads yet is
// waited for until a reader comes, the interrupt, or the process-wide stop.
int OpenInterruptibleOutput(AVIOContext** ppIo, const std::string& path, CIoInterrupt* pInterrupt);
int CloseInterruptibleOutput(AVIOContext** ppIo);
