#include "tests/io/media_test_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace orvalen_test {

bool HaveProgram(const char* name)
{
    return Run(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

bool HaveFFmpegTools()
{
    return HaveProgram("ffmpeg") && HaveProgram("ffprobe");
}

int Run(const std::string& command, std::string* pOut)
{
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::array<char, 65536> buffer;
    std::string out;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int status = pclose(pipe);
    if (pOut != nullptr) *pOut = std::move(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvalen-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::map<std::string, std::string> ProbeVideo(const std::string& path)
{
    std::string out;
    const int rc =
        Run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
            "stream=width,height,pix_fmt,codec_name,nb_frames,nb_read_frames,r_frame_rate -of default=nw=1 " +
                Quote(path) + " 2>/dev/null",
            &out);
    std::map<std::string, std::string> info;
    if (rc != 0) return info;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) info[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return info;
}

// ffmpeg runs its filters (the pixel-format conversions above all) on one thread: swscale cuts a
// frame into one slice a thread, and 4:2:0 chroma comes out differently at the slice edges, so
// clips and references would otherwise depend on the number of cores of the machine.
std::vector<std::uint8_t> DecodeWithFFmpeg(const std::string& path, const std::string& pixFmt,
                                           const std::string& extraOutputOptions)
{
    std::string out;
    const int rc = Run("ffmpeg -nostdin -v error -filter_threads 1 -i " + Quote(path) + " " +
                           extraOutputOptions + " -f rawvideo -pix_fmt " + pixFmt + " - 2>/dev/null",
                       &out);
    if (rc != 0) return {};
    return {out.begin(), out.end()};
}

bool FFmpeg(const std::string& arguments)
{
    return Run("ffmpeg -nostdin -y -v error -filter_threads 1 " + arguments + " >/dev/null 2>&1") == 0;
}

}  // namespace orvalen_test
