// Helpers for tests that make clips with the ffmpeg program and check files with ffprobe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orvalen_test {

// Whether a program can be found on PATH.
bool HaveProgram(const char* name);
bool HaveFFmpegTools();  // ffmpeg and ffprobe both

// Runs a shell command; returns its exit status and, when pOut is given, its standard output.
int Run(const std::string& command, std::string* pOut = nullptr);

// Quotes a string for the shell.
std::string Quote(const std::string& s);

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// ffprobe's view of the first video stream: keys width, height, pix_fmt, codec_name,
// nb_frames (as the header says), nb_read_frames (counted by decoding), r_frame_rate ...;
// empty when ffprobe fails.
std::map<std::string, std::string> ProbeVideo(const std::string& path);

// Decodes every frame of the file with the ffmpeg program into raw frames of the given pixel
// format (top row first); empty on failure.
std::vector<std::uint8_t> DecodeWithFFmpeg(const std::string& path, const std::string& pixFmt,
                                           const std::string& extraOutputOptions = "");

// Runs ffmpeg with the arguments (after "-y -v error"); true on success.
bool FFmpeg(const std::string& arguments);

}  // namespace orvalen_test
