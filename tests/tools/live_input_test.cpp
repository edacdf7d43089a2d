// Live inputs end to end, with ffmpeg as the peer on 127.0.0.1: a stream that is mixed, one whose
// sender is killed and started again mid-run, streams that cannot be reached, and a stop while a
// stream is being opened. Every run and peer is bounded in time and stopped by its process id.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "io/live_source_filter.h"
#include "tests/io/media_test_util.h"
#include "tests/tools/child_process.h"
#include "tools/mix/options.h"

namespace {

using namespace std::chrono_literals;
using orvalen_test::CChildProcess;

// A port that was free a moment ago on 127.0.0.1 (type: SOCK_DGRAM or SOCK_STREAM).
int FreePort(int type)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t cb = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &cb) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

std::string FFmpegPath()
{
    for (const char* p : {"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg"})
        if (std::filesystem::exists(p)) return p;
    return {};
}

bool FFmpegHasProtocol(const std::string& name)
{
    std::string out;
    orvalen_test::Run("ffmpeg -hide_banner -protocols 2>/dev/null", &out);
    return out.find("  " + name + "\n") != std::string::npos;
}

// An ffmpeg sending a still colour as MPEG-TS in real time to url, for at most `seconds`.
std::unique_ptr<CChildProcess> StartSender(const std::string& colour, const std::string& url, int seconds)
{
    return std::make_unique<CChildProcess>(std::vector<std::string>{
        FFmpegPath(), "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
        "color=c=" + colour + ":size=96x64:rate=25", "-t", std::to_string(seconds), "-c:v", "mpeg2video",
        "-g", "5", "-f", "mpegts", url});
}

// The red and blue of frame k near its bottom (below the logo), the frames decoded as RGB24 of 96x64.
std::array<int, 2> RedBlue(const std::vector<std::uint8_t>& frames, std::size_t k)
{
    const std::size_t at = k * 96 * 64 * 3 + (56 * 96 + 48) * 3;
    return {frames[at], frames[at + 2]};
}

TEST(LiveInputs, NamesAreRecognisedAndDeviceOptionsChecked)
{
    for (const char* live :
         {"srt://127.0.0.1:9000", "UDP://127.0.0.1:1234", "rtp://127.0.0.1:5004", "rtsp://127.0.0.1/cam",
          "rtmp://127.0.0.1/live/a", "http://127.0.0.1/a.ts", "https://127.0.0.1/a.ts", "/dev/video0"})
        EXPECT_TRUE(IsLiveSourceName(live)) << live;
    for (const char* file : {"clip.mp4", "srt.mkv", "udp:", "/dev/null", "pipe:0"})
        EXPECT_FALSE(IsLiveSourceName(file)) << file;

    orvalen_mix::InputArg in;
    std::string error;
    ASSERT_TRUE(orvalen_mix::ParseInput("/dev/video2:size=640x480:rate=30000/1001:format=mjpeg", &in, &error))
        << error;
    EXPECT_TRUE(in.bLive);
    EXPECT_EQ("/dev/video2", in.path);
    EXPECT_EQ("video4linux2", in.demuxer);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"video_size", "640x480"}, {"framerate", "30000/1001"}, {"input_format", "mjpeg"}};
    EXPECT_EQ(expected, in.deviceOptions);
    for (const char* bad :
         {"/dev/video0:size=640", "/dev/video0:rate=fast", "/dev/video0:format=a b", "/dev/video0:gain=3"}) {
        EXPECT_FALSE(orvalen_mix::ParseInput(bad, &in, &error)) << bad;
        EXPECT_EQ(0u, error.find(std::string("input ") + bad)) << error;
    }
    // A network name keeps its colons and query as they are: they are the protocol's.
    ASSERT_TRUE(orvalen_mix::ParseInput("srt://127.0.0.1:9000?latency=200000", &in, &error));
    EXPECT_EQ("srt://127.0.0.1:9000?latency=200000", in.path);
    EXPECT_TRUE(in.deviceOptions.empty());
}

TEST(LiveInputs, ASenderKilledAndStartedAgainComesBackAndTheRunKeepsItsLength)
{
    if (FFmpegPath().empty()) GTEST_SKIP() << "no ffmpeg program";
    orvalen_test::TempDir dir;
    const std::string url = "udp://127.0.0.1:" + std::to_string(FreePort(SOCK_DGRAM));
    auto sender = StartSender("red", url + "?pkt_size=1316", 30);
    ASSERT_TRUE(sender->Started());
    const std::string out = dir / "live.avi";
    CChildProcess mix({ORVALEN_MIX_PATH, "-q", "-y", "-i", url, "--duration", "10", "-o", out});
    ASSERT_TRUE(mix.Started());
    std::this_thread::sleep_for(2500ms);
    sender->Signal(SIGKILL);
    EXPECT_NE(-1, sender->Wait(5s));
    std::this_thread::sleep_for(2500ms);
    sender = StartSender("blue", url + "?pkt_size=1316", 30);
    EXPECT_EQ(0, mix.Wait(30s));
    const std::string said = mix.RestOfErrors();
    // Lost by the stall or by the reader's end, whichever comes first.
    EXPECT_NE(std::string::npos, said.find("is lost (reconnecting: ")) << said;
    EXPECT_NE(std::string::npos, said.find("; its last picture is held")) << said;
    EXPECT_NE(std::string::npos, said.find("is back")) << said;

    // The run has its length in frames whatever the input did, the first picture held while the
    // sender was away, and the second sender's picture at the end.
    EXPECT_EQ("250", orvalen_test::ProbeVideo(out)["nb_read_frames"]);
    const std::vector<std::uint8_t> frames = orvalen_test::DecodeWithFFmpeg(out, "rgb24");
    ASSERT_EQ(std::size_t{250} * 96 * 64 * 3, frames.size());
    auto isRed = [](std::array<int, 2> c) { return c[0] > 200 && c[1] < 50; };
    auto isBlue = [](std::array<int, 2> c) { return c[0] < 50 && c[1] > 200; };
    auto text = [&](std::size_t k) {
        const auto c = RedBlue(frames, k);
        return "frame " + std::to_string(k) + ": red " + std::to_string(c[0]) + ", blue " +
               std::to_string(c[1]);
    };
    EXPECT_TRUE(isRed(RedBlue(frames, 10))) << text(10);
    EXPECT_TRUE(isRed(RedBlue(frames, 100))) << "held while lost; " << text(100);
    EXPECT_TRUE(isBlue(RedBlue(frames, 249))) << "back; " << text(249);
}

TEST(LiveInputs, TwoStreamsAndAFileMixTogether)
{
    if (FFmpegPath().empty()) GTEST_SKIP() << "no ffmpeg program";
    if (!FFmpegHasProtocol("srt")) GTEST_SKIP() << "this ffmpeg has no SRT";
    orvalen_test::TempDir dir;
    const std::string file = dir / "clip.mkv";
    ASSERT_TRUE(orvalen_test::FFmpeg("-f lavfi -i color=c=green:size=96x64:rate=25 -t 1 -c:v ffv1 " +
                                     orvalen_test::Quote(file)));
    // ffmpeg listens for SRT and the mix calls it; UDP comes from a second ffmpeg.
    const int srtPort = FreePort(SOCK_DGRAM);
    auto srt = StartSender("red", "srt://127.0.0.1:" + std::to_string(srtPort) + "?mode=listener", 30);
    const std::string udp = "udp://127.0.0.1:" + std::to_string(FreePort(SOCK_DGRAM));
    auto sender = StartSender("blue", udp + "?pkt_size=1316", 30);
    ASSERT_TRUE(srt->Started() && sender->Started());
    std::this_thread::sleep_for(500ms);
    const std::string out = dir / "mix.avi";
    // Left half the SRT stream, right half the UDP one, the file small in the middle.
    CChildProcess mix({ORVALEN_MIX_PATH, "-q", "-y", "-i", "srt://127.0.0.1:" + std::to_string(srtPort), "-i",
                       udp, "-i", file, "--layer", "0:scale=0.5,1:translate=-0.25,0,0", "--layer",
                       "1:scale=0.5,1:translate=0.25,0,0", "--layer", "2:scale=0.2,0.2", "--duration", "2",
                       "-o", out});
    ASSERT_TRUE(mix.Started());
    EXPECT_EQ(0, mix.Wait(30s)) << mix.RestOfErrors();
    EXPECT_EQ("50", orvalen_test::ProbeVideo(out)["nb_read_frames"]);
    const std::vector<std::uint8_t> frames = orvalen_test::DecodeWithFFmpeg(out, "rgb24");
    ASSERT_EQ(std::size_t{50} * 96 * 64 * 3, frames.size());
    const std::uint8_t* last = frames.data() + std::size_t{49} * 96 * 64 * 3;
    auto pixel = [&](int x, int y) { return last + (y * 96 + x) * 3; };
    EXPECT_GT(pixel(10, 40)[0], 200) << "SRT stream on the left";
    EXPECT_GT(pixel(85, 40)[2], 200) << "UDP stream on the right";
    EXPECT_GT(pixel(48, 32)[1], 100) << "the file in the middle";
}

TEST(LiveInputs, AStreamThatCannotBeReachedIsOneSentence)
{
    // Nothing listens on the ports: the connections are refused at once, an input's and an output's.
    const std::string rtsp = "rtsp://127.0.0.1:" + std::to_string(FreePort(SOCK_STREAM)) + "/cam";
    const std::string rtmp = "rtmp://127.0.0.1:" + std::to_string(FreePort(SOCK_STREAM)) + "/live/a";
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"-i", rtsp, "-o", "/dev/null.avi"}, "orvalen-mix: input 0 (" + rtsp + "): cannot open"},
        {{"-i", "test:bars", "-o", rtmp}, "orvalen-mix: output " + rtmp + ": cannot reach " + rtmp},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{ORVALEN_MIX_PATH, "-q", "-y", "--duration", "1"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CChildProcess mix(argv);
        ASSERT_TRUE(mix.Started());
        EXPECT_EQ(1, mix.Wait(30s));
        const std::string said = mix.RestOfErrors();
        EXPECT_EQ(0u, said.find(c.said)) << said;
        EXPECT_EQ(said.size() - 1, said.find('\n')) << said;
    }
}

TEST(LiveInputs, AStopWhileAStreamIsOpenedEndsAtOnce)
{
    // Nobody sends to the port: the open waits, and an interrupt ends it.
    const std::string url = "udp://127.0.0.1:" + std::to_string(FreePort(SOCK_DGRAM));
    CChildProcess mix({ORVALEN_MIX_PATH, "-q", "-y", "-i", url, "--duration", "5", "-o", "/tmp/never.avi"});
    ASSERT_TRUE(mix.Started());
    std::this_thread::sleep_for(700ms);
    const auto at = std::chrono::steady_clock::now();
    mix.Signal(SIGINT);
    EXPECT_EQ(130, mix.Wait(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - at, 2s);
    EXPECT_NE(std::string::npos, mix.RestOfErrors().find("interrupted while opening input 0"));
}

TEST(LiveInputs, ACaptureDeviceWhereOneExists)
{
    std::string device;
    for (int n = 0; n < 8 && device.empty(); ++n)
        if (std::filesystem::exists("/dev/video" + std::to_string(n)))
            device = "/dev/video" + std::to_string(n);
    if (device.empty()) GTEST_SKIP() << "no /dev/videoN on this machine";
    orvalen_test::TempDir dir;
    const std::string out = dir / "camera.avi";
    CChildProcess mix(
        {ORVALEN_MIX_PATH, "-q", "-y", "-i", device, "--duration", "1", "--allow-drops", "-o", out});
    ASSERT_TRUE(mix.Started());
    EXPECT_EQ(0, mix.Wait(30s)) << mix.RestOfErrors();
    EXPECT_FALSE(orvalen_test::ProbeVideo(out)["nb_read_frames"].empty());
}

// ---------------------------------------------------------------------------------------------
// Stream outputs, with ffmpeg as the receiver.

// An ffmpeg that receives `url` and copies what comes into `file` until the stream ends.
std::unique_ptr<CChildProcess> StartReceiver(const std::vector<std::string>& input, const std::string& file)
{
    std::vector<std::string> argv{FFmpegPath(), "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), input.begin(), input.end());
    for (const char* a : {"-c", "copy", "-f", "mpegts"}) argv.emplace_back(a);
    argv.push_back(file);
    return std::make_unique<CChildProcess>(argv);
}

int DecodedFrames(const std::string& file)
{
    const std::string n = orvalen_test::ProbeVideo(file)["nb_read_frames"];
    return n.empty() ? -1 : std::stoi(n);
}

TEST(StreamOutputs, TwoStreamsAndAFileGoToAnSrtReceiverAndAFileAtOnce)
{
    if (FFmpegPath().empty()) GTEST_SKIP() << "no ffmpeg program";
    if (!FFmpegHasProtocol("srt")) GTEST_SKIP() << "this ffmpeg has no SRT";
    orvalen_test::TempDir dir;
    const std::string file = dir / "clip.mkv";
    ASSERT_TRUE(orvalen_test::FFmpeg("-f lavfi -i color=c=green:size=96x64:rate=25 -t 1 -c:v ffv1 " +
                                     orvalen_test::Quote(file)));
    const std::string udpIn = "udp://127.0.0.1:" + std::to_string(FreePort(SOCK_DGRAM));
    const std::string srtIn = "srt://127.0.0.1:" + std::to_string(FreePort(SOCK_DGRAM));
    auto redSender = StartSender("red", srtIn + "?mode=listener", 30);
    auto blueSender = StartSender("blue", udpIn + "?pkt_size=1316", 30);
    const std::string srtOut = "srt://127.0.0.1:" + std::to_string(FreePort(SOCK_DGRAM));
    const std::string received = dir / "received.ts";
    auto receiver = StartReceiver({"-i", srtOut + "?mode=listener"}, received);
    std::this_thread::sleep_for(700ms);
    const std::string copy = dir / "copy.mkv";
    CChildProcess mix({ORVALEN_MIX_PATH,
                       "-q",
                       "-y",
                       "-i",
                       srtIn,
                       "-i",
                       udpIn,
                       "-i",
                       file,
                       "--layer",
                       "0:scale=0.5,1:translate=-0.25,0,0",
                       "--layer",
                       "1:scale=0.5,1:translate=0.25,0,0",
                       "--layer",
                       "2:scale=0.2,0.2",
                       "--duration",
                       "3",
                       "--gop",
                       "5",
                       "--preset",
                       "ultrafast",
                       "-o",
                       srtOut,
                       "-o",
                       copy});
    ASSERT_TRUE(mix.Started());
    EXPECT_EQ(0, mix.Wait(30s)) << mix.RestOfErrors();
    // The receiver ends when the mix closes the stream.
    EXPECT_NE(-1, receiver->Wait(15s));
    EXPECT_EQ(75, DecodedFrames(copy));
    // What came over SRT decodes, every frame of it from the first key frame on.
    const int nReceived = DecodedFrames(received);
    EXPECT_GE(nReceived, 70);
    EXPECT_LE(nReceived, 75);
    const std::vector<std::uint8_t> frames = orvalen_test::DecodeWithFFmpeg(received, "rgb24");
    ASSERT_GE(frames.size(), std::size_t{96} * 64 * 3);
    const std::uint8_t* last = frames.data() + frames.size() - std::size_t{96} * 64 * 3;
    EXPECT_GT(last[(56 * 96 + 10) * 3 + 0], 180) << "the SRT input on the left";
    EXPECT_GT(last[(56 * 96 + 85) * 3 + 2], 180) << "the UDP input on the right";
}

TEST(StreamOutputs, AnSrtReceiverThatGoesAwayIsSaidAndCalledAgain)
{
    if (FFmpegPath().empty()) GTEST_SKIP() << "no ffmpeg program";
    if (!FFmpegHasProtocol("srt")) GTEST_SKIP() << "this ffmpeg has no SRT";
    orvalen_test::TempDir dir;
    const std::string srtOut = "srt://127.0.0.1:" + std::to_string(FreePort(SOCK_DGRAM));
    auto receiver = StartReceiver({"-i", srtOut + "?mode=listener"}, dir / "first.ts");
    std::this_thread::sleep_for(500ms);
    CChildProcess mix({ORVALEN_MIX_PATH, "-q", "-y", "-i", "test:bars:size=96x64:rate=25", "--duration", "10",
                       "--allow-drops", "--preset", "ultrafast", "-o", srtOut});
    ASSERT_TRUE(mix.Started());
    std::this_thread::sleep_for(2500ms);
    receiver->Signal(SIGKILL);
    EXPECT_NE(-1, receiver->Wait(5s));
    std::this_thread::sleep_for(1000ms);
    const std::string second = dir / "second.ts";
    receiver = StartReceiver({"-i", srtOut + "?mode=listener"}, second);
    EXPECT_EQ(0, mix.Wait(30s));
    const std::string said = mix.RestOfErrors();
    EXPECT_NE(std::string::npos, said.find("the frames are dropped until it can be reached again")) << said;
    EXPECT_NE(std::string::npos, said.find("output " + srtOut + " is reached again")) << said;
    EXPECT_NE(-1, receiver->Wait(15s));
    EXPECT_GT(DecodedFrames(second), 25) << "a second of frames at least after the call again";
}

TEST(StreamOutputs, UdpRtmpAndHlsEachReachTheirReceiver)
{
    if (FFmpegPath().empty()) GTEST_SKIP() << "no ffmpeg program";
    orvalen_test::TempDir dir;
    // UDP: the receiver listens on the port the mix sends to.
    const std::string udp = "udp://127.0.0.1:" + std::to_string(FreePort(SOCK_DGRAM));
    auto udpReceiver = StartReceiver({"-timeout", "3000000", "-i", udp}, dir / "udp.ts");
    // RTMP: ffmpeg as the server the mix publishes to.
    const std::string rtmp = "rtmp://127.0.0.1:" + std::to_string(FreePort(SOCK_STREAM)) + "/live/mix";
    auto rtmpReceiver = StartReceiver({"-listen", "1", "-i", rtmp}, dir / "rtmp.ts");
    std::this_thread::sleep_for(700ms);
    const std::string hls = dir / "hls/index.m3u8";
    CChildProcess mix({ORVALEN_MIX_PATH, "-q", "-y", "-i", "test:ball:size=96x64:rate=25", "--duration", "3",
                       "--gop", "25", "--bitrate", "400", "-o", udp + "?pkt_size=1316", "-o", rtmp, "-o",
                       hls});
    ASSERT_TRUE(mix.Started());
    EXPECT_EQ(0, mix.Wait(30s)) << mix.RestOfErrors();
    EXPECT_NE(-1, rtmpReceiver->Wait(15s));
    // UDP says no end: the receiver stops on its time-out with what it has.
    EXPECT_NE(-1, udpReceiver->Wait(15s));
    EXPECT_GE(DecodedFrames(dir / "rtmp.ts"), 70);
    EXPECT_GE(DecodedFrames(dir / "udp.ts"), 70);
    EXPECT_EQ(75, DecodedFrames(hls));
    EXPECT_TRUE(std::filesystem::exists(dir / "hls/index0.ts"));
}

TEST(StreamOutputs, EncoderOptionsAreChecked)
{
    struct Case {
        std::vector<const char*> args;
        const char* error;  // null: accepted
    };
    const Case cases[] = {
        {{"--crf", "0"}, nullptr},
        {{"--crf", "52"}, "--crf 52: expected a whole number from 0 to 51"},
        {{"--bitrate", "0"}, "--bitrate 0: expected a whole number from 1 to 1000000 (kbit/s)"},
        {{"--gop", "x"}, "--gop x: expected a whole number from 1 to 100000"},
        {{"--preset", "medium"}, nullptr},
        {{"--preset", "turbo"}, "--preset turbo: expected ultrafast"},
        {{"-o", "ftp://127.0.0.1/a.ts"}, "--output ftp://127.0.0.1/a.ts: expected a name"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"orvalen-mix"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        orvalen_mix::MixOptions o;
        std::string error;
        const bool bOk =
            orvalen_mix::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &o, &error);
        EXPECT_EQ(c.error == nullptr, bOk) << c.args[0] << " " << c.args[1] << ": " << error;
        if (c.error != nullptr) {
            EXPECT_EQ(0u, error.find(c.error)) << error;
        }
    }
    orvalen_mix::MixOptions o;
    std::string error;
    const char* argv[] = {"orvalen-mix", "-o", "a.mkv", "-o", "srt://127.0.0.1:9000", "--bitrate", "2500"};
    ASSERT_TRUE(orvalen_mix::ParseCommandLine(7, argv, &o, &error)) << error;
    EXPECT_EQ("a.mkv", o.output);
    EXPECT_EQ(std::vector<std::string>{"srt://127.0.0.1:9000"}, o.extraOutputs);
    EXPECT_EQ(2500, o.encoder.bitrateKbps);
}

}  // namespace
