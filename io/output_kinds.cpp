#include "io/output_kinds.h"

#include <cctype>

#include "io/frame_writer.h"

namespace {

bool StartsWithIgnoringCase(const std::string& s, const char* prefix)
{
    const std::string p(prefix);
    if (s.size() < p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
    return true;
}

}  // namespace

const std::vector<OutputKind>& OutputKinds()
{
    static const std::vector<OutputKind> kinds = {
        {".avi", false, OutputWriter::Avi, "", "uncompressed", "PCM", OutputPlacement::Renamed, false, false,
         "uncompressed, in the output's exact format"},
        {".mkv", false, OutputWriter::FFmpeg, "matroska", "FFV1", "Opus", OutputPlacement::Renamed, false,
         false, "FFV1 (lossless) in Matroska"},
        {".mp4", false, OutputWriter::FFmpeg, "mp4", "H.264", "AAC", OutputPlacement::InPlace, false, false,
         "H.264 in fragmented MP4"},
        {".m3u8", false, OutputWriter::FFmpeg, "hls", "H.264", "AAC", OutputPlacement::InPlace, true, false,
         "HLS: H.264 and AAC in 2 s segments beside the playlist, the oldest removed"},
        {"srt://", true, OutputWriter::FFmpeg, "mpegts", "H.264", "AAC", OutputPlacement::Stream, true, true,
         "H.264 and AAC in MPEG-TS over SRT (calls again when the peer goes)"},
        {"udp://", true, OutputWriter::FFmpeg, "mpegts", "H.264", "AAC", OutputPlacement::Stream, true, false,
         "H.264 and AAC in MPEG-TS over UDP"},
        {"rtmp://", true, OutputWriter::FFmpeg, "flv", "H.264", "AAC", OutputPlacement::Stream, true, true,
         "H.264 and AAC in FLV over RTMP (calls again when the server goes)"},
        {"-", false, OutputWriter::Raw, "", "raw frames", "", OutputPlacement::Stream, false, false,
         "raw frames on standard output"},
    };
    return kinds;
}

const OutputKind* FindOutputKind(const std::string& output)
{
    for (const OutputKind& kind : OutputKinds())
        if (kind.bScheme && StartsWithIgnoringCase(output, kind.pszName)) return &kind;
    if (output == "-") {
        for (const OutputKind& kind : OutputKinds())
            if (kind.writer == OutputWriter::Raw) return &kind;
    }
    // A name such as "srt.mkv" is a file, but "udp://host/a.mkv" is a stream of an unknown scheme.
    if (output.find("://") != std::string::npos) return nullptr;
    for (const OutputKind& kind : OutputKinds())
        if (!kind.bScheme && kind.writer != OutputWriter::Raw && HasExtension(output, kind.pszName))
            return &kind;
    return nullptr;
}

std::string OutputNamesText()
{
    std::string text;
    const auto& kinds = OutputKinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (i > 0) text += i + 1 == kinds.size() ? " or " : ", ";
        text += kinds[i].pszName;
    }
    return text;
}
