// The kinds of output the tools write, in one table: what a name ends in (an extension) or
// starts with (a protocol's scheme), the muxer and codecs FFmpeg writes it with, where the bytes
// go while the run lasts, and whether the output takes frames in real time. The option parser
// checks names against it, the writer factory opens writers from it, and --help lists it.
#pragma once

#include <string>
#include <vector>

// Which writer makes the output.
enum class OutputWriter {
    Raw,     // packed frames on standard output ("-")
    Avi,     // our own uncompressed AVI
    FFmpeg,  // encoded through libavformat/libavcodec
};

// Where the bytes go until the output is finished.
enum class OutputPlacement {
    Renamed,  // a temporary file beside the output, renamed into place once finalised
    InPlace,  // written under its own name as it goes (it plays while written, or when cut short)
    Stream,   // a network peer: nothing on disk
};

struct OutputKind {
    const char* pszName;  // ".avi" (an extension), "srt://" (a scheme) or "-"
    bool bScheme;         // pszName starts the output rather than ending it
    OutputWriter writer;
    const char* pszMuxer;       // FFmpeg's muxer name ("" for our own writers)
    const char* pszVideoCodec;  // what the pictures are written as, for messages and --help
    const char* pszAudioCodec;  // what the audio is written as when it cannot be copied ("" none)
    OutputPlacement placement;
    bool bLivePaced;             // a peer takes the frames in real time: the run is live
    bool bReconnects;            // a peer that goes away is called again (SRT, RTMP)
    const char* pszDescription;  // one phrase for --help ("FFV1 (lossless) in Matroska")
};

// Every kind, in the order --help lists them.
const std::vector<OutputKind>& OutputKinds();

// The kind an output name asks for (a scheme matched without regard to case, then the
// extension), or null when none fits.
const OutputKind* FindOutputKind(const std::string& output);

// The names a user may give, for messages: ".avi, .mkv, .mp4, .m3u8, srt://, udp://, rtmp:// or -".
// HLS (.m3u8) writes its playlist with segments beside it, the oldest removed as new ones come.
std::string OutputNamesText();
