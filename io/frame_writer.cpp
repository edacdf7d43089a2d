#include "io/frame_writer.h"

#include <cstdio>

#include "io/avi_writer.h"
#include "io/ffmpeg_writer.h"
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

HRESULT OpenFrameWriter(const std::string& output, const VideoFormat& vf,
                        std::unique_ptr<CFrameWriter>* ppWriter, std::string* pError)
{
    if (ppWriter == nullptr || pError == nullptr) return E_POINTER;
    if (output == "-") {
        *ppWriter = std::make_unique<CRawWriter>(stdout, vf);
        return S_OK;
    }
    if (HasExtension(output, ".avi")) {
        auto writer = std::make_unique<CAviWriter>();
        const HRESULT hr = writer->Open(output, vf);
        if (FAILED(hr)) {
            *pError = writer->LastError();
            return hr;
        }
        *ppWriter = std::move(writer);
        return S_OK;
    }
    if (HasExtension(output, ".mkv") || HasExtension(output, ".mp4")) {
        auto writer = std::make_unique<CFFmpegWriter>();
        const HRESULT hr = writer->Open(output, vf);
        if (FAILED(hr)) {
            *pError = writer->LastError();
            return hr;
        }
        *ppWriter = std::move(writer);
        return S_OK;
    }
    *pError = "cannot tell what kind of file " + output + " is (use .avi, .mkv, .mp4 or - for raw frames)";
    return E_INVALIDARG;
}
