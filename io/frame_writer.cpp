#include "io/frame_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <type_traits>

#include "io/avi_writer.h"
#include "io/ffmpeg_writer.h"
#if ORVALEN_HAVE_FFMPEG
#include "io/ffmpeg_audio.h"
#endif
#include "io/output_file.h"
#include "io/output_kinds.h"
#include "io/raw_writer.h"

int FileKeyFrameInterval(const EncoderSettings& settings)
{
    return settings.gop.value_or(12);
}

bool HasExtension(const std::string& s, const char* ext)
{
    const std::string t(ext);
    if (s.size() < t.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = s[s.size() - t.size() + i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != t[i]) return false;
    }
    return true;
}

namespace {

// Every mention of one path in a sentence, replaced by another.
std::string ReplacePath(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Removes a file we wrote; an output written in place that is no regular file (a FIFO, a
// device) is the user's and stays.
void RemoveWritten(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
}

// What becomes of a file whose writing or closing failed.
enum class OnFailure {
    KeepFinalised,   // the writer finalised what made it (AVI): put in place like any other
    Remove,          // what was written would not play (Matroska without its closing parts)
    CutToFragments,  // fragmented MP4 in place: cut back to its last whole fragment, else removed
};

// A file writer that writes a temporary file beside the output and renames it into place once
// finalised, so that the output's name never shows a file half written (an interrupted,
// failed or killed run). A file is moved into place when it holds frames and its writer closed
// it without a failure; after a failure, what becomes of it follows OnFailure, and the sentence
// says so. One without a frame is removed, since a run that wrote none failed. Sentences name
// the output, not the temporary file. With the two paths the same, the file is written in place.
// The output's lock is held until the file is in place (or gone).
class CCommittedFileWriter final : public CFrameWriter {
public:
    CCommittedFileWriter(std::unique_ptr<CFrameWriter> pInner, std::string tempPath, std::string finalPath,
                         OnFailure onFailure, std::unique_ptr<COutputLock> pLock)
        : m_pInner(std::move(pInner)),
          m_strTemp(std::move(tempPath)),
          m_strFinal(std::move(finalPath)),
          m_onFailure(onFailure),
          m_pLock(std::move(pLock)),
          m_unfinished(m_strTemp == m_strFinal ? std::string() : m_strTemp,
                       m_pLock ? m_pLock->LockFile() : "", m_strFinal)
    {
    }
    ~CCommittedFileWriter() override { (void)Close(); }

    HRESULT WriteFrame(const BYTE* pFrame, std::size_t cb) override
    {
        const HRESULT hr = m_pInner->WriteFrame(pFrame, cb);
        m_nFrames = m_pInner->FramesWritten();
        if (FAILED(hr) && SUCCEEDED(m_hrWrite)) {
            m_hrWrite = hr;
            m_strWriteError = InnerError();
        }
        return FAILED(hr) ? Fail(hr, InnerError()) : hr;
    }

    HRESULT Close() override
    {
        if (m_bClosed) return m_hrClose;
        m_bClosed = true;
        m_hrClose = m_pInner->Close();
        m_nFrames = m_pInner->FramesWritten();
        // The first failure is the one said, a frame's before the close's.
        if (FAILED(m_hrWrite)) {
            m_hrClose = Fail(m_hrWrite, m_strWriteError);
        } else if (FAILED(m_hrClose)) {
            (void)Fail(m_hrClose, InnerError());
        }
        if (!m_unfinished.Finish()) {
            // Abandoned at the process's end: the files are gone already.
            if (m_pLock) m_pLock->Disown();
            return m_hrClose;
        }
        if (m_nFrames == 0) {
            RemoveWritten(m_strTemp);
            if (FAILED(m_hrClose)) m_strError += " (no frame was written: there is no " + m_strFinal + ")";
        } else if (SUCCEEDED(m_hrClose) || m_onFailure == OnFailure::KeepFinalised) {
            PutInPlace();
            if (FAILED(m_hrClose) && m_strTemp != m_strFinal)
                m_strError += " (the frames written before it are in " + m_strFinal + ")";
        } else if (m_onFailure == OnFailure::CutToFragments) {
            CutToWholeFragments();
        } else {
            std::remove(m_strTemp.c_str());
            m_strError += " (the unfinished file was removed: nothing was written to " + m_strFinal + ")";
        }
        m_pLock.reset();
        return m_hrClose;
    }

    std::string Describe() const override { return m_pInner->Describe(); }
    void Interrupt() override { m_pInner->Interrupt(); }
    HRESULT StartAtFrame(std::int64_t nFirst) override
    {
        const HRESULT hr = m_pInner->StartAtFrame(nFirst);
        if (FAILED(hr)) m_strError = m_pInner->LastError();
        return hr;
    }

private:
    std::string InnerError() const { return ReplacePath(m_pInner->LastError(), m_strTemp, m_strFinal); }

    void PutInPlace()
    {
        if (m_strTemp == m_strFinal || std::rename(m_strTemp.c_str(), m_strFinal.c_str()) == 0) return;
        const int error = errno;
        std::remove(m_strTemp.c_str());
        if (SUCCEEDED(m_hrClose))
            m_hrClose = Fail(HResultFromErrno(error), "cannot put the finished file in place as " +
                                                          m_strFinal + ": " + std::strerror(error));
    }

    // A fragmented MP4 whose end failed: every whole fragment before the failure plays, the
    // rest (a fragment cut short, an index half written) is cut off; with no whole fragment the
    // file is removed.
    void CutToWholeFragments()
    {
        const int fd = ::open(m_strTemp.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat st {};
        std::int64_t cbPlayable = 0;
        bool bRegular = false;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            bRegular = true;
            cbPlayable = PlayableLengthOfFragmentedMp4(fd, st.st_size);
            if (cbPlayable > 0 && cbPlayable < st.st_size && ftruncate(fd, cbPlayable) != 0) cbPlayable = 0;
        }
        if (fd >= 0) ::close(fd);
        if (!bRegular) return;  // a pipe or a device: what went out is gone
        if (cbPlayable > 0) {
            m_strError += " (" + m_strFinal + " keeps the whole fragments written before it, " +
                          std::to_string(cbPlayable) + " bytes, which play)";
        } else {
            std::remove(m_strTemp.c_str());
            m_strError += " (" + m_strFinal + " was removed: not one fragment of it was whole)";
        }
    }

    std::unique_ptr<CFrameWriter> m_pInner;
    std::string m_strTemp;
    std::string m_strFinal;
    OnFailure m_onFailure;
    std::unique_ptr<COutputLock> m_pLock;
    CUnfinishedOutput m_unfinished;
    HRESULT m_hrWrite = S_OK;
    std::string m_strWriteError;
    bool m_bClosed = false;
    HRESULT m_hrClose = S_OK;
};

// The path the file is finally written to: through a symbolic link to its target, as opening
// the output for writing would.
std::string FinalPath(const std::string& output)
{
    std::filesystem::path path(output);
    std::error_code ec;
    // Link by link (a target that does not exist yet is where the file goes), as the system
    // does, with its limit on the number of links.
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(path, ec); ++hops) {
        const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec) break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path.string();
}

// Creates an empty temporary file beside finalPath (".NAME.XXXXXX.EXT", keeping the extension,
// with the permissions a new file gets), or says why not.
HRESULT CreateTemporaryBeside(const std::string& finalPath, std::string* pTemp, std::string* pError)
{
    const std::filesystem::path path(finalPath);
    const std::string ext = path.extension().string();
    std::string name = (path.parent_path() / ("." + path.stem().string() + ".XXXXXX" + ext)).string();
    const int fd = mkstemps(name.data(), static_cast<int>(ext.size()));
    if (fd < 0) {
        const int error = errno;
        *pError = "cannot create " + finalPath + ": " + std::strerror(error);
        return HResultFromErrno(error);
    }
    const mode_t mask = umask(0);
    umask(mask);
    (void)fchmod(fd, 0666 & ~mask);
    ::close(fd);
    *pTemp = name;
    return S_OK;
}

// bInPlace: the file is written under its own name (see OpenFrameWriter).
template <class TWriter>
HRESULT OpenFileWriter(const std::string& output, bool bInPlace, OnFailure onFailure, const VideoFormat& vf,
                       const std::optional<std::string>& audioPath, std::unique_ptr<CFrameWriter>* ppWriter,
                       std::string* pError, const EncoderSettings& settings = {})
{
    const std::string finalPath = FinalPath(output);
    std::unique_ptr<COutputLock> lock;
    HRESULT hr = COutputLock::Acquire(finalPath, &lock, pError);
    if (FAILED(hr)) return hr;
    // With the lock held, no live run is writing this output: what its runs left is stale.
    (void)RemoveStaleTemporaries(finalPath);
    std::string temp = finalPath;
    hr = bInPlace ? S_OK : CreateTemporaryBeside(finalPath, &temp, pError);
    if (FAILED(hr)) return hr;
    auto writer = std::make_unique<TWriter>();
    if constexpr (std::is_same_v<TWriter, CFFmpegWriter>) writer->SetEncoderSettings(settings);
    hr = writer->Open(temp, vf, audioPath);
    if (FAILED(hr)) {
        *pError = ReplacePath(writer->LastError(), temp, finalPath);
        RemoveWritten(temp);
        return hr;
    }
    *ppWriter = std::make_unique<CCommittedFileWriter>(std::move(writer), temp, finalPath, onFailure,
                                                       std::move(lock));
    return S_OK;
}

std::mutex g_mxNotice;
std::function<void(const std::string&)> g_notice;  // guarded by g_mxNotice

// A stream written as it goes; its peer gone, the stream is opened again now and then, and the
// frames meanwhile are dropped (counted as written: the run's pace and length stay the same).
class CReconnectingWriter final : public CFrameWriter {
public:
    using Opener = std::function<HRESULT(std::unique_ptr<CFrameWriter>*, std::string*)>;
    static constexpr std::chrono::milliseconds kFirstRetry{500};
    static constexpr std::chrono::milliseconds kLongestRetry{4000};

    CReconnectingWriter(std::unique_ptr<CFrameWriter> pInner, std::string output, Opener opener)
        : m_pInner(std::move(pInner)),
          m_strOutput(std::move(output)),
          m_opener(std::move(opener)),
          m_strDescription(m_pInner->Describe())
    {
    }
    ~CReconnectingWriter() override { (void)Close(); }

    HRESULT WriteFrame(const BYTE* pFrame, std::size_t cb) override
    {
        if (m_bInterrupted.load()) return Fail(E_ABORT, "the output " + m_strOutput + " was abandoned");
        if (!m_pInner) TryAgain();
        if (m_pInner) {
            const HRESULT hr = m_pInner->WriteFrame(pFrame, cb);
            if (FAILED(hr)) {
                if (hr == E_INVALIDARG) return Fail(hr, m_pInner->LastError());
                SayOutputNotice("output " + m_strOutput + ": " + m_pInner->LastError() +
                                "; the frames are dropped until it can be reached again");
                (void)m_pInner->Close();
                m_pInner.reset();
                m_retry = kFirstRetry;
                m_nextTry = std::chrono::steady_clock::now() + m_retry;
            }
        }
        ++m_nFrames;
        return S_OK;
    }
    HRESULT Close() override
    {
        if (!m_pInner) return S_OK;
        const HRESULT hr = m_pInner->Close();
        if (FAILED(hr)) m_strError = m_pInner->LastError();
        m_pInner.reset();
        return hr;
    }
    void Interrupt() override
    {
        m_bInterrupted.store(true);
        if (m_pInner) m_pInner->Interrupt();
    }
    std::string Describe() const override { return m_strDescription; }

private:
    void TryAgain()
    {
        const auto now = std::chrono::steady_clock::now();
        if (now < m_nextTry) return;
        std::string error;
        std::unique_ptr<CFrameWriter> writer;
        if (SUCCEEDED(m_opener(&writer, &error))) {
            m_pInner = std::move(writer);
            SayOutputNotice("output " + m_strOutput + " is reached again");
            return;
        }
        m_retry = std::min<std::chrono::milliseconds>(m_retry * 2, kLongestRetry);
        m_nextTry = std::chrono::steady_clock::now() + m_retry;
    }

    std::unique_ptr<CFrameWriter> m_pInner;  // null while the peer is gone
    std::string m_strOutput;
    Opener m_opener;
    std::string m_strDescription;
    std::chrono::milliseconds m_retry = kFirstRetry;
    std::chrono::steady_clock::time_point m_nextTry;
    std::atomic<bool> m_bInterrupted{false};
};

// Gives each frame to every writer, in order; the first failure is the result.
class CTeeWriter final : public CFrameWriter {
public:
    explicit CTeeWriter(std::vector<std::unique_ptr<CFrameWriter>> writers) : m_writers(std::move(writers)) {}
    ~CTeeWriter() override { (void)Close(); }
    HRESULT WriteFrame(const BYTE* pFrame, std::size_t cb) override
    {
        for (const auto& w : m_writers) {
            const HRESULT hr = w->WriteFrame(pFrame, cb);
            if (FAILED(hr)) return Fail(hr, w->LastError());
        }
        ++m_nFrames;
        return S_OK;
    }
    HRESULT Close() override
    {
        HRESULT hrFirst = S_OK;
        for (const auto& w : m_writers) {
            const HRESULT hr = w->Close();
            if (FAILED(hr) && SUCCEEDED(hrFirst)) {
                hrFirst = hr;
                m_strError = w->LastError();
            }
        }
        return hrFirst;
    }
    void Interrupt() override
    {
        for (const auto& w : m_writers) w->Interrupt();
    }
    std::string Describe() const override
    {
        std::string text;
        for (const auto& w : m_writers) text += (text.empty() ? "" : " and ") + w->Describe();
        return text;
    }

private:
    std::vector<std::unique_ptr<CFrameWriter>> m_writers;
};

HRESULT OpenStreamWriter(const std::string& output, const VideoFormat& vf,
                         const std::optional<std::string>& audioPath, const EncoderSettings& settings,
                         std::unique_ptr<CFrameWriter>* ppWriter, std::string* pError)
{
    auto writer = std::make_unique<CFFmpegWriter>();
    writer->SetEncoderSettings(settings);
    const HRESULT hr = writer->Open(output, vf, audioPath);
    if (FAILED(hr)) {
        *pError = writer->LastError();
        return hr;
    }
    *ppWriter = std::move(writer);
    return S_OK;
}

}  // namespace

void SetOutputNoticeHandler(std::function<void(const std::string&)> handler)
{
    std::lock_guard lock(g_mxNotice);
    g_notice = std::move(handler);
}

void SayOutputNotice(const std::string& sentence)
{
    std::lock_guard lock(g_mxNotice);
    if (g_notice) g_notice(sentence);
}

HRESULT OpenFrameWriters(const std::vector<std::string>& outputs, const VideoFormat& vf,
                         std::unique_ptr<CFrameWriter>* ppWriter, std::string* pError,
                         const std::optional<std::string>& audioPath, const EncoderSettings& settings)
{
    if (outputs.size() == 1) return OpenFrameWriter(outputs[0], vf, ppWriter, pError, audioPath, settings);
    std::vector<std::unique_ptr<CFrameWriter>> writers;
    for (const std::string& output : outputs) {
        std::unique_ptr<CFrameWriter> writer;
        const HRESULT hr = OpenFrameWriter(output, vf, &writer, pError, audioPath, settings);
        if (FAILED(hr)) return hr;  // the ones opened close as they go
        writers.push_back(std::move(writer));
    }
    *ppWriter = std::make_unique<CTeeWriter>(std::move(writers));
    return S_OK;
}

HRESULT OpenFrameWriter(const std::string& output, const VideoFormat& vf,
                        std::unique_ptr<CFrameWriter>* ppWriter, std::string* pError,
                        const std::optional<std::string>& audioPath, const EncoderSettings& settings)
{
    if (ppWriter == nullptr || pError == nullptr) return E_POINTER;
    if (output == "-") {
        *ppWriter = std::make_unique<CRawWriter>(stdout, vf);
        return S_OK;
    }
    const OutputKind* pKind = FindOutputKind(output);
    if (pKind == nullptr) {
        *pError = "cannot tell what kind of output " + output + " is (use " + OutputNamesText() + ")";
        return E_INVALIDARG;
    }
    if (pKind->placement == OutputPlacement::Stream && pKind->writer == OutputWriter::FFmpeg) {
        std::unique_ptr<CFrameWriter> writer;
        const HRESULT hr = OpenStreamWriter(output, vf, audioPath, settings, &writer, pError);
        if (FAILED(hr) || !pKind->bReconnects) {
            if (SUCCEEDED(hr)) *ppWriter = std::move(writer);
            return hr;
        }
        *ppWriter = std::make_unique<CReconnectingWriter>(
            std::move(writer), output,
            [output, vf, audioPath, settings](std::unique_ptr<CFrameWriter>* pp, std::string* pErr) {
                return OpenStreamWriter(output, vf, audioPath, settings, pp, pErr);
            });
        return S_OK;
    }
    if (pKind->writer == OutputWriter::FFmpeg && std::string(pKind->pszMuxer) == "hls") {
        // The playlist and its segments go into the folder, made when it is not there yet.
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(output).parent_path();
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
        return OpenFileWriter<CFFmpegWriter>(output, true, OnFailure::KeepFinalised, vf, audioPath, ppWriter,
                                             pError, settings);
    }
    const bool bInPlace = pKind->placement != OutputPlacement::Renamed;
    if (pKind->writer == OutputWriter::Avi)
        return OpenFileWriter<CAviWriter>(output, bInPlace, OnFailure::KeepFinalised, vf, audioPath, ppWriter,
                                          pError);
    // A fragmented MP4 written in place is cut back to its last whole fragment after a failure;
    // a Matroska file without its closing parts would not play.
    return OpenFileWriter<CFFmpegWriter>(output, bInPlace,
                                         bInPlace ? OnFailure::CutToFragments : OnFailure::Remove, vf,
                                         audioPath, ppWriter, pError, settings);
}

bool FileHasAudio(const std::string& path)
{
#if ORVALEN_HAVE_FFMPEG
    CAudioInput input;
    std::string error;
    return input.Open(path, &error) == S_OK;
#else
    (void)path;
    return false;
#endif
}
