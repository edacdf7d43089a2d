#include "io/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "io/ffmpeg_writer.h"
#include "io/frame_writer.h"
#include "tests/io/media_test_util.h"
#include "tests/io/require_ffmpeg.h"

namespace {

using orvalen_test::ProbeVideo;
using orvalen_test::TempDir;

std::vector<std::string> Names(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void Touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

const VideoFormat kFormat{PixelLayout::Rgb32, 16, 8, false, UNITS / 25};

// While a writer has an output, a second writer of it is refused at once and the first one's
// file is untouched; once the first is closed, the output can be written again, and no lock file
// stays behind.
TEST(OutputLock, ASecondWriterOfTheSameOutputIsRefused)
{
    TempDir dir;
    const std::string out = dir / "o.avi";
    std::unique_ptr<CFrameWriter> first, second;
    std::string error;
    ASSERT_EQ(S_OK, OpenFrameWriter(out, kFormat, &first, &error)) << error;
    EXPECT_EQ(STG_E_SHAREVIOLATION, OpenFrameWriter(out, kFormat, &second, &error));
    EXPECT_EQ(nullptr, second);
    EXPECT_NE(std::string::npos,
              error.find("being written by another run (process " + std::to_string(getpid())))
        << error;
    // Through a symbolic link it is the same output.
    std::filesystem::create_symlink("o.avi", dir / "link.avi");
    EXPECT_EQ(STG_E_SHAREVIOLATION, OpenFrameWriter(dir / "link.avi", kFormat, &second, &error));

    const std::vector<BYTE> frame(PackedFrameBytes(kFormat), 7);
    ASSERT_EQ(S_OK, first->WriteFrame(frame.data(), frame.size()));
    ASSERT_EQ(S_OK, first->Close()) << first->LastError();
    EXPECT_EQ((std::vector<std::string>{"link.avi", "o.avi"}), Names(dir.path()));
    ASSERT_EQ(S_OK, OpenFrameWriter(out, kFormat, &second, &error)) << error;
}

// A lock file left by a killed run holds nothing: it is taken over.
TEST(OutputLock, ALeftoverLockFileIsTakenOver)
{
    TempDir dir;
    const std::string out = dir / "o.avi";
    Touch(LockFileFor(out));
    std::unique_ptr<COutputLock> lock;
    std::string error;
    ASSERT_EQ(S_OK, COutputLock::Acquire(out, &lock, &error)) << error;
    lock.reset();
    EXPECT_FALSE(std::filesystem::exists(LockFileFor(out)));
}

// Opening an output removes the temporary files that killed runs left beside it: only names of
// its own temporary files, only regular files (a link of that name stays, as does its target).
TEST(OutputLock, StaleTemporariesOfTheOutputAreRemoved)
{
    TempDir dir;
    const std::string out = dir / "clip.mkv";
    for (const char* name : {".clip.a1B2c3.mkv", ".clip.ZZZZZZ.mkv", ".clip.abc.mkv", ".clip.a1B2c3.avi",
                             ".other.a1B2c3.mkv", "clip.a1B2c3.mkv", ".clip.a1B2c3.mkv.keep", "target"})
        Touch(dir / name);
    std::filesystem::create_symlink("target", dir / ".clip.LiNk00.mkv");
    EXPECT_TRUE(IsTemporaryOf(out, ".clip.a1B2c3.mkv"));
    EXPECT_FALSE(IsTemporaryOf(out, ".clip.a1B2c_.mkv"));
    EXPECT_EQ(2, RemoveStaleTemporaries(out));
    EXPECT_EQ((std::vector<std::string>{".clip.LiNk00.mkv", ".clip.a1B2c3.avi", ".clip.a1B2c3.mkv.keep",
                                        ".clip.abc.mkv", ".other.a1B2c3.mkv", "clip.a1B2c3.mkv", "target"}),
              Names(dir.path()));
}

// An exit that cannot wait (a second Ctrl-C) removes the temporary and lock files of outputs
// still being written and says so; the writer's own close then leaves everything alone, so that
// nothing appears under the output's name.
TEST(UnfinishedOutputs, AbandonRemovesTheirFilesAndSaysWhere)
{
    TempDir dir;
    std::unique_ptr<CFrameWriter> writer;
    std::string error;
    ASSERT_EQ(S_OK, OpenFrameWriter(dir / "o.avi", kFormat, &writer, &error)) << error;
    const std::vector<BYTE> frame(PackedFrameBytes(kFormat), 7);
    ASSERT_EQ(S_OK, writer->WriteFrame(frame.data(), frame.size()));
    ASSERT_EQ(2u, Names(dir.path()).size()) << "the temporary file and the lock";

    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    EXPECT_EQ(1, AbandonUnfinishedOutputs(fds[1], "tool: "));
    EXPECT_EQ(0, AbandonUnfinishedOutputs(fds[1], "tool: ")) << "each output is taken once";
    ::close(fds[1]);
    char text[512] = {};
    const ssize_t n = read(fds[0], text, sizeof text - 1);
    ::close(fds[0]);
    EXPECT_EQ("tool: the unfinished " + (dir / "o.avi") + " was removed\n",
              std::string(text, std::max<ssize_t>(n, 0)));
    EXPECT_TRUE(Names(dir.path()).empty());
    (void)writer->Close();
    EXPECT_TRUE(Names(dir.path()).empty());
}

// A fragmented MP4 cut anywhere is measured back to the end of its last whole fragment, which
// plays; a cut inside the first fragment leaves nothing that plays.
TEST(FragmentedMp4, PlayableLengthEndsAtTheLastWholeFragment)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string whole = dir / "whole.mp4";
    {
        CFFmpegWriter writer;
        ASSERT_EQ(S_OK, writer.Open(whole, kFormat)) << writer.LastError();
        for (int k = 0; k < 40; ++k) {
            std::vector<BYTE> frame(PackedFrameBytes(kFormat), static_cast<BYTE>(k * 5));
            ASSERT_EQ(S_OK, writer.WriteFrame(frame.data(), frame.size()));
        }
        ASSERT_EQ(S_OK, writer.Close()) << writer.LastError();
    }
    const auto bytes = orvalen_test::ReadFileBytes(whole);
    const auto size = static_cast<std::int64_t>(bytes.size());
    auto playable = [&](std::int64_t cut) {
        const std::string path = dir / "cut.mp4";
        orvalen_test::WriteFileBytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut));
        const int fd = ::open(path.c_str(), O_RDONLY);
        const std::int64_t n = PlayableLengthOfFragmentedMp4(fd, cut);
        ::close(fd);
        return n;
    };
    // 40 frames, a fragment at each key frame (every 12 frames at least): four fragments or more.
    const std::int64_t full = playable(size);
    EXPECT_GT(full, size / 2);
    EXPECT_LE(full, size);
    std::int64_t previous = full;
    int fragments = 0;
    for (std::int64_t cut = full - 1; cut > 0; --cut) {
        const std::int64_t n = playable(cut);
        ASSERT_LE(n, cut);
        if (n == previous) continue;
        ASSERT_LT(n, previous);
        previous = n;
        if (n == 0) break;
        ++fragments;
        orvalen_test::WriteFileBytes(dir / "part.mp4",
                                     std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + n));
        EXPECT_GE(std::atoi(ProbeVideo(dir / "part.mp4")["nb_read_frames"].c_str()), 1) << "cut at " << cut;
        cut = n;  // the next shorter length lies below this one
    }
    EXPECT_GE(fragments, 3) << "each cut below the whole file ends at a fragment before it, down to none";
    EXPECT_EQ(0, playable(40));
}

}  // namespace
