#include "io/ffmpeg_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace {

std::atomic<const std::atomic<bool>*> g_pProcessStop{nullptr};

extern "C" int InterruptCallback(void* opaque)
{
    return static_cast<const CIoInterrupt*>(opaque)->IsInterrupted() ? 1 : 0;
}

// The I/O context of a special file: its descriptor (ours, opened without blocking) and the
// interrupt asked between waits.
struct SpecialFile {
    int fd = -1;
    CIoInterrupt* pInterrupt = nullptr;
};

constexpr int kBufferBytes = 64 * 1024;

// Waits until fd is ready for events, kIoPollMilliseconds at a time: 0 when ready, AVERROR_EXIT
// once interrupted, else the poll's error.
int WaitReady(const SpecialFile& f, short events)
{
    for (;;) {
        if (f.pInterrupt->IsInterrupted()) return AVERROR_EXIT;
        pollfd pfd{f.fd, events, 0};
        const int n = poll(&pfd, 1, kIoPollMilliseconds);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n > 0) return 0;
    }
}

extern "C" int ReadSpecial(void* opaque, uint8_t* pBuffer, int cb)
{
    const auto& f = *static_cast<const SpecialFile*>(opaque);
    for (;;) {
        // POLLHUP comes once every writer has gone; the read then says end of file. A FIFO that
        // no writer has opened yet shows neither, and is waited for.
        const int err = WaitReady(f, POLLIN);
        if (err < 0) return err;
        const ssize_t n = ::read(f.fd, pBuffer, static_cast<std::size_t>(cb));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EAGAIN && errno != EINTR) return AVERROR(errno);
    }
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
extern "C" int WriteSpecial(void* opaque, const uint8_t* pBuffer, int cb)
#else
extern "C" int WriteSpecial(void* opaque, uint8_t* pBuffer, int cb)
#endif
{
    const auto& f = *static_cast<const SpecialFile*>(opaque);
    int done = 0;
    while (done < cb) {
        const int err = WaitReady(f, POLLOUT);
        if (err < 0) return err;
        const ssize_t n = ::write(f.fd, pBuffer + done, static_cast<std::size_t>(cb - done));
        if (n > 0) {
            done += static_cast<int>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return AVERROR(errno);
        }
    }
    return done;
}

// The local path that url names, when it names a FIFO or a character device (which can block
// an open, a read or a write for ever); empty otherwise, and for names FFmpeg opens itself.
std::string SpecialPath(const std::string& url, bool bWrite)
{
    std::string path;
    if (url.rfind("pipe:", 0) == 0) {
        // FFmpeg's pipe protocol: a descriptor of ours, reopened through /proc so that waiting
        // without blocking does not change the descriptor that others share.
        const std::string number = url.substr(5);
        if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 6) return {};
        path = "/proc/self/fd/" + (number.empty() ? std::string(bWrite ? "1" : "0") : number);
    } else if (url.rfind("file:", 0) == 0) {
        path = url.substr(5);
    } else {
        const char* protocol = avio_find_protocol_name(url.c_str());
        if (protocol == nullptr || std::strcmp(protocol, "file") != 0) return {};
        path = url;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) ? path : std::string();
}

bool ProcessStopRequested()
{
    const std::atomic<bool>* pStop = g_pProcessStop.load();
    return pStop != nullptr && pStop->load();
}

// Opens a special file without blocking. A FIFO opened for writing before any reader has opened
// it cannot be (ENXIO): that is waited for, as a blocking open would, but interruptibly, also
// by the process-wide stop (an output not yet open has nothing to finalise).
int OpenSpecial(const std::string& path, bool bWrite, CIoInterrupt* pInterrupt, int* pFd)
{
    for (;;) {
        const int fd = ::open(path.c_str(), (bWrite ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            *pFd = fd;
            return 0;
        }
        if (errno == EINTR) continue;
        if (!(bWrite && errno == ENXIO)) return AVERROR(errno);
        if (pInterrupt->IsInterrupted() || ProcessStopRequested()) return AVERROR_EXIT;
        (void)poll(nullptr, 0, kIoPollMilliseconds);
    }
}

int MakeSpecialIo(const std::string& path, bool bWrite, CIoInterrupt* pInterrupt, AVIOContext** ppIo)
{
    int fd = -1;
    int err = OpenSpecial(path, bWrite, pInterrupt, &fd);
    if (err < 0) return err;
    auto* pFile = new SpecialFile{fd, pInterrupt};
    auto* pBuffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    AVIOContext* pIo = pBuffer != nullptr ? avio_alloc_context(pBuffer, kBufferBytes, bWrite ? 1 : 0, pFile,
                                                               bWrite ? nullptr : ReadSpecial,
                                                               bWrite ? WriteSpecial : nullptr, nullptr)
                                          : nullptr;
    if (pIo == nullptr) {
        av_free(pBuffer);
        ::close(fd);
        delete pFile;
        return AVERROR(ENOMEM);
    }
    pIo->seekable = 0;
    *ppIo = pIo;
    return 0;
}

bool IsSpecialIo(const AVIOContext* pIo)
{
    return pIo != nullptr && (pIo->read_packet == ReadSpecial || pIo->write_packet == WriteSpecial);
}

void FreeSpecialIo(AVIOContext** ppIo)
{
    AVIOContext* pIo = *ppIo;
    if (pIo == nullptr) return;
    auto* pFile = static_cast<SpecialFile*>(pIo->opaque);
    av_freep(&pIo->buffer);
    avio_context_free(ppIo);
    ::close(pFile->fd);
    delete pFile;
}

}  // namespace

bool CIoInterrupt::IsInterrupted() const
{
    return m_bInterrupted.load() || (m_bWatchProcessStop && ProcessStopRequested());
}

AVIOInterruptCB CIoInterrupt::Callback()
{
    return AVIOInterruptCB{InterruptCallback, this};
}

void SetProcessStopFlag(const std::atomic<bool>* pFlag)
{
    g_pProcessStop.store(pFlag);
}

int OpenInterruptibleInput(AVFormatContext** ppFormat, const std::string& url, CIoInterrupt* pInterrupt,
                           const std::string& demuxer, AVDictionary** ppOptions)
{
    *ppFormat = nullptr;
    AVFormatContext* pFormat = avformat_alloc_context();
    if (pFormat == nullptr) return AVERROR(ENOMEM);
    pFormat->interrupt_callback = pInterrupt->Callback();
    AVIOContext* pIo = nullptr;
    const AVInputFormat* pDemuxer = nullptr;
    if (!demuxer.empty()) {
        pDemuxer = av_find_input_format(demuxer.c_str());
        if (pDemuxer == nullptr) {
            avformat_free_context(pFormat);
            return AVERROR_DEMUXER_NOT_FOUND;
        }
    }
    const std::string special = pDemuxer != nullptr ? std::string() : SpecialPath(url, false);
    if (!special.empty()) {
        const int err = MakeSpecialIo(special, false, pInterrupt, &pIo);
        if (err < 0) {
            avformat_free_context(pFormat);
            return err;
        }
        pFormat->pb = pIo;
    }
    const int err = avformat_open_input(&pFormat, url.c_str(), pDemuxer, ppOptions);
    if (err < 0) {
        // The context is freed by the failed open; an I/O context of ours is left to us.
        FreeSpecialIo(&pIo);
        return err;
    }
    *ppFormat = pFormat;
    return 0;
}

void CloseInterruptibleInput(AVFormatContext** ppFormat)
{
    if (*ppFormat == nullptr) return;
    AVIOContext* pIo = ((*ppFormat)->flags & AVFMT_FLAG_CUSTOM_IO) != 0 ? (*ppFormat)->pb : nullptr;
    avformat_close_input(ppFormat);
    if (IsSpecialIo(pIo)) FreeSpecialIo(&pIo);
}

int OpenInterruptibleOutput(AVIOContext** ppIo, const std::string& path, CIoInterrupt* pInterrupt)
{
    const std::string special = SpecialPath(path, true);
    if (!special.empty()) return MakeSpecialIo(special, true, pInterrupt, ppIo);
    const AVIOInterruptCB callback = pInterrupt->Callback();
    return avio_open2(ppIo, path.c_str(), AVIO_FLAG_WRITE, &callback, nullptr);
}

int CloseInterruptibleOutput(AVIOContext** ppIo)
{
    if (!IsSpecialIo(*ppIo)) return avio_closep(ppIo);
    avio_flush(*ppIo);
    const int err = (*ppIo)->error;
    FreeSpecialIo(ppIo);
    return err;
}
