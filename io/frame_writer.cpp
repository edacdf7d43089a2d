#include "io/frame_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "io/avi_writer.h"
#include "io/ffmpeg_writer.h"
#if ORVALEN_HAVE_FFMPEG
#include "io/ffmpeg_audio.h"
#endif
#include "io/raw_writer.h"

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

// A file writer that writes a temporary file beside the output and renames it into place once
// finalised, so that the output's name never shows a file half written (an interrupted,
// failed or killed run). A finalised file is moved into place when it holds frames (also after
// a failure: the writers finalise what made it); one without a frame is removed, since a run
// that wrote none failed. Sentences name the output, not the temporary file. With the two
// paths the same, the file is written in place and only removed when it holds nothing.
class CCommittedFileWriter final : public CFrameWriter {
public:
    CCommittedFileWriter(std::unique_ptr<CFrameWriter> pInner, std::string tempPath, std::string finalPath)
        : m_pInner(std::move(pInner)), m_strTemp(std::move(tempPath)), m_strFinal(std::move(finalPath))
    {
    }
    ~CCommittedFileWriter() override { (void)Close(); }

    HRESULT WriteFrame(const BYTE* pFrame, std::size_t cb) override
    {
        const HRESULT hr = m_pInner->WriteFrame(pFrame, cb);
        m_nFrames = m_pInner->FramesWritten();
        return FAILED(hr) ? Fail(hr, InnerError()) : hr;
    }

    HRESULT Close() override
    {
        if (m_bClosed) return m_hrClose;
        m_bClosed = true;
        m_hrClose = m_pInner->Close();
        m_nFrames = m_pInner->FramesWritten();
        if (FAILED(m_hrClose)) (void)Fail(m_hrClose, InnerError());
        if (m_nFrames > 0) {
            if (m_strTemp != m_strFinal && std::rename(m_strTemp.c_str(), m_strFinal.c_str()) != 0) {
                const int error = errno;
                std::remove(m_strTemp.c_str());
                if (SUCCEEDED(m_hrClose))
                    m_hrClose = Fail(HResultFromErrno(error), "cannot put the finished file in place as " +
                                                                  m_strFinal + ": " + std::strerror(error));
            }
        } else {
            std::remove(m_strTemp.c_str());
        }
        return m_hrClose;
    }

    std::string Describe() const override { return m_pInner->Describe(); }

private:
    std::string InnerError() const { return ReplacePath(m_pInner->LastError(), m_strTemp, m_strFinal); }

    std::unique_ptr<CFrameWriter> m_pInner;
    std::string m_strTemp;
    std::string m_strFinal;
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
HRESULT OpenFileWriter(const std::string& output, bool bInPlace, const VideoFormat& vf,
                       const std::optional<std::string>& audioPath, std::unique_ptr<CFrameWriter>* ppWriter,
                       std::string* pError)
{
    const std::string finalPath = FinalPath(output);
    std::string temp = finalPath;
    HRESULT hr = bInPlace ? S_OK : CreateTemporaryBeside(finalPath, &temp, pError);
    if (FAILED(hr)) return hr;
    auto writer = std::make_unique<TWriter>();
    hr = writer->Open(temp, vf, audioPath);
    if (FAILED(hr)) {
        *pError = ReplacePath(writer->LastError(), temp, finalPath);
        std::remove(temp.c_str());
        return hr;
    }
    *ppWriter = std::make_unique<CCommittedFileWriter>(std::move(writer), temp, finalPath);
    return S_OK;
}

}  // namespace

HRESULT OpenFrameWriter(const std::string& output, const VideoFormat& vf,
                        std::unique_ptr<CFrameWriter>* ppWriter, std::string* pError,
                        const std::optional<std::string>& audioPath)
{
    if (ppWriter == nullptr || pError == nullptr) return E_POINTER;
    if (output == "-") {
        *ppWriter = std::make_unique<CRawWriter>(stdout, vf);
        return S_OK;
    }
    if (HasExtension(output, ".avi"))
        return OpenFileWriter<CAviWriter>(output, false, vf, audioPath, ppWriter, pError);
    if (HasExtension(output, ".mkv"))
        return OpenFileWriter<CFFmpegWriter>(output, false, vf, audioPath, ppWriter, pError);
    if (HasExtension(output, ".mp4"))
        return OpenFileWriter<CFFmpegWriter>(output, true, vf, audioPath, ppWriter, pError);
    *pError = "cannot tell what kind of file " + output + " is (use .avi, .mkv, .mp4 or - for raw frames)";
    return E_INVALIDARG;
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
