#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "io/avi_writer.h"
#include "io/file_source_filter.h"
#include "io/frame_sink_filter.h"
#include "platform/media/filter_graph.h"
#include "tests/io/media_test_util.h"
#include "tests/io/require_ffmpeg.h"

namespace {

using orvalen_test::DecodeWithFFmpeg;
using orvalen_test::FFmpeg;
using orvalen_test::ProbeVideo;
using orvalen_test::Quote;
using orvalen_test::TempDir;

// Connected pins hold each other's filters: break the connection when the test is done, as a
// graph does when it is torn down.
struct Connection {
    CBasePin* pOut;
    CBasePin* pIn;
    ~Connection()
    {
        (void)pOut->Disconnect();
        (void)pIn->Disconnect();
    }
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A file played by the source in real time straight into the sink comes out frame for frame,
// and end of stream completes the sink.
TEST(FileSourceToSink, PlaysAClipIntoAnAviAtItsOwnPace)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string clip = dir / "clip.nut";
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc=size=32x24:rate=20:duration=0.5 -pix_fmt bgr24 -c:v rawvideo " +
                       Quote(clip)));
    HRESULT hr = E_FAIL;
    std::string error;
    ComPtr<CFileSourceFilter> source = CFileSourceFilter::Create(clip, std::nullopt, false, &hr, &error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(PixelLayout::Rgb24, source->Format().format);
    const std::string out = dir / "out.avi";
    ComPtr<CFrameSinkFilter> sink = CFrameSinkFilter::Create(out, std::nullopt, std::nullopt);

    ASSERT_EQ(S_OK, source->GetPin(0)->Connect(sink->GetPin(0), nullptr));
    Connection connection{source->GetPin(0), sink->GetPin(0)};
    EXPECT_EQ(PixelLayout::Rgb24, sink->Format().format);
    ASSERT_EQ(S_OK, sink->Run(0));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(S_OK, source->Run(0));
    EXPECT_TRUE(WaitFor([&] { return sink->Completed(); }, std::chrono::seconds(10)));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(400)) << "a live source takes the clip's own time";
    EXPECT_EQ(S_OK, source->Stop());
    EXPECT_EQ(S_OK, sink->Stop());
    ASSERT_EQ(S_OK, sink->Finish()) << sink->LastError();
    EXPECT_EQ(10, sink->FramesWritten());
    EXPECT_EQ(10, source->FramesDelivered() + source->FramesDropped());

    EXPECT_EQ("10", ProbeVideo(out)["nb_read_frames"]);
    EXPECT_TRUE(DecodeWithFFmpeg(clip, "bgr24") == DecodeWithFFmpeg(out, "bgr24"));
}

// With --loop the clip comes round again; a frame limit ends the file and completes the sink.
TEST(FileSourceToSink, LoopsUntilTheFrameLimit)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string clip = dir / "clip.nut";
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc=size=16x16:rate=30:duration=0.1 -pix_fmt bgr0 -c:v rawvideo " +
                       Quote(clip)));
    HRESULT hr = E_FAIL;
    std::string error;
    ComPtr<CFileSourceFilter> source = CFileSourceFilter::Create(clip, std::nullopt, true, &hr, &error);
    ASSERT_TRUE(source) << error;
    const std::string out = dir / "out.avi";
    ComPtr<CFrameSinkFilter> sink = CFrameSinkFilter::Create(out, 9, std::nullopt);
    ASSERT_EQ(S_OK, source->GetPin(0)->Connect(sink->GetPin(0), nullptr));
    Connection connection{source->GetPin(0), sink->GetPin(0)};
    ASSERT_EQ(S_OK, sink->Run(0));
    ASSERT_EQ(S_OK, source->Run(0));
    EXPECT_TRUE(WaitFor([&] { return sink->Completed(); }, std::chrono::seconds(10)));
    EXPECT_EQ(S_OK, source->Stop());
    EXPECT_EQ(S_OK, sink->Stop());
    ASSERT_EQ(S_OK, sink->Finish());
    EXPECT_EQ(9, sink->FramesWritten());
    const std::vector<BYTE> once = DecodeWithFFmpeg(clip, "bgr0");
    const std::vector<BYTE> looped = DecodeWithFFmpeg(out, "bgr0");
    ASSERT_EQ(3 * once.size(), looped.size());
    EXPECT_TRUE(std::equal(once.begin(), once.end(), looped.begin() + static_cast<long>(2 * once.size())));
}

// A 16 x 16 raw clip of 20 frames a second played by the file source into an AVI sink, in a graph.
struct ClipIntoAvi {
    TempDir dir;
    ComPtr<CFileSourceFilter> source;
    ComPtr<CFrameSinkFilter> sink;
    ComPtr<CFilterGraph> graph = CFilterGraph::Create();

    ::testing::AssertionResult Build(int seconds)
    {
        const std::string clip = dir / "clip.nut";
        if (!FFmpeg("-f lavfi -i testsrc=size=16x16:rate=20:duration=" + std::to_string(seconds) +
                    " -pix_fmt bgr0 -c:v rawvideo " + Quote(clip)))
            return ::testing::AssertionFailure() << "ffmpeg made no clip";
        HRESULT hr = E_FAIL;
        std::string error;
        source = CFileSourceFilter::Create(clip, std::nullopt, false, &hr, &error);
        if (!source) return ::testing::AssertionFailure() << error;
        sink = CFrameSinkFilter::Create(dir / "out.avi", std::nullopt, std::nullopt);
        if (graph->AddFilter(source.Get(), L"source") != S_OK ||
            graph->AddFilter(sink.Get(), L"sink") != S_OK ||
            graph->Connect(source->GetPin(0), sink->GetPin(0)) != S_OK)
            return ::testing::AssertionFailure() << "the graph could not be built";
        return ::testing::AssertionSuccess();
    }
};

// Paused, the live file source holds its next frame, as a camera stops; run again, it goes on
// with that frame at once, neither dropping the frames of the paused time nor waiting for it.
TEST(FileSourceToSink, APauseHoldsTheStreamAndRunGoesOn)
{
    REQUIRE_FFMPEG();
    ClipIntoAvi g;
    ASSERT_TRUE(g.Build(3));
    ASSERT_EQ(S_OK, g.graph->Run());
    ASSERT_TRUE(WaitFor([&] { return g.source->FramesDelivered() >= 4; }, std::chrono::seconds(10)));
    ASSERT_EQ(S_OK, g.graph->Pause());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a frame on its way may land
    const std::int64_t atPause = g.source->FramesDelivered();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(atPause, g.source->FramesDelivered()) << "frames delivered while paused";
    ASSERT_EQ(S_OK, g.graph->Run());
    EXPECT_TRUE(WaitFor([&] { return g.source->FramesDelivered() >= atPause + 3; }, std::chrono::seconds(2)))
        << "the stream did not go on";
    EXPECT_EQ(0, g.source->FramesDropped());
    EXPECT_EQ(S_OK, g.graph->Stop());
    EXPECT_EQ(S_OK, g.sink->Finish());
}

// Paused from stopped, the source decodes its first frame and holds it: the graph's GetState
// then reports the pause complete, nothing has been delivered, and the run starts with frame 0.
TEST(FileSourceToSink, APauseCuesTheFirstFrameWithoutDeliveringIt)
{
    REQUIRE_FFMPEG();
    ClipIntoAvi g;
    ASSERT_TRUE(g.Build(1));
    ASSERT_EQ(S_OK, g.graph->Pause());
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(S_OK, g.graph->GetState(20000, &state));
    EXPECT_EQ(State_Paused, state);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0, g.source->FramesDelivered());
    ASSERT_EQ(S_OK, g.graph->Run());
    EXPECT_TRUE(WaitFor([&] { return g.source->Ended(); }, std::chrono::seconds(10)));
    EXPECT_EQ(20, g.source->FramesDelivered());
    EXPECT_EQ(0, g.source->FramesDropped());
    EXPECT_EQ(S_OK, g.graph->Stop());
    EXPECT_EQ(S_OK, g.sink->Finish());
}

// A sink whose file cannot be created refuses to leave the stopped state and says why.
TEST(FrameSink, UnwritableOutputFailsThePause)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string clip = dir / "clip.nut";
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc=size=16x16:rate=30:duration=0.1 -pix_fmt bgr24 -c:v rawvideo " +
                       Quote(clip)));
    HRESULT hr = E_FAIL;
    std::string error;
    ComPtr<CFileSourceFilter> source = CFileSourceFilter::Create(clip, std::nullopt, false, &hr, &error);
    ASSERT_TRUE(source);
    ComPtr<CFrameSinkFilter> sink =
        CFrameSinkFilter::Create(dir / "missing/out.avi", std::nullopt, std::nullopt);
    ASSERT_EQ(S_OK, source->GetPin(0)->Connect(sink->GetPin(0), nullptr));
    Connection connection{source->GetPin(0), sink->GetPin(0)};
    EXPECT_EQ(STG_E_FILENOTFOUND, sink->Pause());
    EXPECT_NE(std::string::npos, sink->LastError().find("out.avi")) << sink->LastError();
    EXPECT_EQ(STG_E_FILENOTFOUND, sink->WriteResult());
}

TEST(FileSource, OpenFailuresAreReported)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    HRESULT hr = S_OK;
    std::string error;
    EXPECT_FALSE(CFileSourceFilter::Create(dir / "none.mp4", std::nullopt, false, &hr, &error));
    EXPECT_EQ(STG_E_FILENOTFOUND, hr);
    EXPECT_NE(std::string::npos, error.find("none.mp4"));
}

}  // namespace
