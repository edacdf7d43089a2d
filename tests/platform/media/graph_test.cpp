// The filter graph with the test-pattern source and the capture sink: real graphs run to
// completion, state changes go downstream first, flushes free blocked deliveries, and every
// object is gone once the graph is.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/media/capture_sink.h"
#include "platform/media/filter_graph.h"
#include "platform/media/test_pattern.h"
#include "tests/platform/media/recording_filters.h"

namespace {

TestPatternConfig FastConfig(const GUID& subtype, LONG w, LONG h, LONGLONG frames)
{
    TestPatternConfig c;
    c.subtype = subtype;
    c.width = w;
    c.height = h;
    c.bLive = false;
    c.nFrameLimit = frames;
    return c;
}

struct SourceToSink {
    ComPtr<CFilterGraph> graph = CFilterGraph::Create();
    ComPtr<CTestPatternSource> source;
    ComPtr<CCaptureSink> sink = CCaptureSink::Create();

    explicit SourceToSink(const TestPatternConfig& config)
    {
        EXPECT_EQ(CTestPatternSource::Create(config, &source), S_OK);
        EXPECT_EQ(graph->AddFilter(source.Get(), L"source"), S_OK);
        EXPECT_EQ(graph->AddFilter(sink.Get(), L"sink"), S_OK);
    }
    HRESULT Connect() { return graph->Connect(source->OutputPin(), sink->Pin()); }
    // Runs the graph until the stream completes, then stops it.
    void RunToCompletion()
    {
        ASSERT_EQ(graph->Run(), S_OK);
        LONG code = 0;
        ASSERT_EQ(graph->WaitForCompletion(5000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        EXPECT_EQ(graph->Stop(), S_OK);
    }
};

}  // namespace

TEST(Graph, TestPatternRunsIntoTheCaptureSinkToCompletion)
{
    SourceToSink g(FastConfig(MEDIASUBTYPE_RGB24, 6, 4, 5));
    ASSERT_EQ(g.Connect(), S_OK);
    g.RunToCompletion();

    const std::vector<CapturedSample> samples = g.sink->Samples();
    ASSERT_EQ(samples.size(), 5u);
    const REFERENCE_TIME frame = UNITS / 30;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(samples[i].data.size(), 6u * 4u * 3u);
        EXPECT_EQ(samples[i].tStart, static_cast<REFERENCE_TIME>(i) * frame);
        EXPECT_EQ(samples[i].tStop, static_cast<REFERENCE_TIME>(i + 1) * frame);
        const DWORD flags = samples[i].dwSampleFlags;
        EXPECT_TRUE(flags & AM_SAMPLE_TIMEVALID);
        EXPECT_TRUE(flags & AM_SAMPLE_STOPVALID);
        EXPECT_TRUE(flags & AM_SAMPLE_SPLICEPOINT);
        EXPECT_EQ((flags & AM_SAMPLE_DATADISCONTINUITY) != 0, i == 0);
        std::vector<BYTE> expected(6 * 4 * 3);
        RenderTestPatternFrame(g.source->Config(), static_cast<LONGLONG>(i), expected.data());
        EXPECT_EQ(samples[i].data, expected);
    }
    EXPECT_EQ(g.sink->EndOfStreamCount(), 1);

    CMediaType mt = g.sink->ConnectionType();
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
    ASSERT_NE(mt.VideoInfo(), nullptr);
    EXPECT_EQ(mt.VideoInfo()->bmiHeader.biWidth, 6);

    // One EC_COMPLETE in the queue, carrying no filter.
    LONG ev = 0;
    LONG_PTR p1 = 0, p2 = 0;
    ASSERT_EQ(g.graph->GetEvent(&ev, &p1, &p2, 0), S_OK);
    EXPECT_EQ(ev, EC_COMPLETE);
    EXPECT_EQ(g.graph->GetEvent(&ev, &p1, &p2, 0), E_ABORT);
}

TEST(Graph, LiveSourceIsPacedByTheClock)
{
    TestPatternConfig c = FastConfig(MEDIASUBTYPE_RGB32, 4, 2, 4);
    c.bLive = true;
    c.AvgTimePerFrame = UNITS / 20;  // 50 ms a frame: four frames take at least 150 ms
    SourceToSink g(c);
    ASSERT_EQ(g.Connect(), S_OK);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(g.graph->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(g.graph->WaitForCompletion(5000, &code), S_OK);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(150));
    EXPECT_EQ(g.sink->SampleCount(), 4u);
    EXPECT_EQ(g.graph->Stop(), S_OK);
}

TEST(Graph, WaitForCompletionTimesOutWhileTheStreamGoesOn)
{
    TestPatternConfig c = FastConfig(MEDIASUBTYPE_RGB32, 4, 2, 0);
    c.bLive = true;
    SourceToSink g(c);
    ASSERT_EQ(g.Connect(), S_OK);
    LONG code = 0;
    EXPECT_EQ(g.graph->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);
    ASSERT_EQ(g.graph->Run(), S_OK);
    EXPECT_EQ(g.graph->WaitForCompletion(50, &code), E_ABORT);
    EXPECT_EQ(g.graph->Stop(), S_OK);
}

TEST(Graph, AFlushReleasesADeliveryBlockedInTheSink)
{
    SourceToSink g(FastConfig(MEDIASUBTYPE_RGB32, 4, 2, 0));
    ASSERT_EQ(g.Connect(), S_OK);
    g.sink->SetBlocking(true);
    ASSERT_EQ(g.graph->Run(), S_OK);
    ASSERT_TRUE(g.sink->WaitUntilBlocked(5000));
    const std::size_t before = g.sink->SampleCount();
    EXPECT_EQ(before, 1u);

    // The flush travels downstream from the graph's thread while the streaming thread is stuck.
    ASSERT_EQ(g.sink->Pin()->BeginFlush(), S_OK);
    g.sink->SetBlocking(false);
    ASSERT_EQ(g.sink->Pin()->EndFlush(), S_OK);
    EXPECT_TRUE(g.sink->WaitForSamples(before + 3, 5000));
    EXPECT_EQ(g.sink->BeginFlushCount(), 1);
    EXPECT_EQ(g.graph->Stop(), S_OK);
}

TEST(Graph, StopReleasesABlockedDeliveryAndEndsTheStreamingThread)
{
    SourceToSink g(FastConfig(MEDIASUBTYPE_RGB32, 4, 2, 0));
    ASSERT_EQ(g.Connect(), S_OK);
    g.sink->SetBlocking(true);
    ASSERT_EQ(g.graph->Run(), S_OK);
    ASSERT_TRUE(g.sink->WaitUntilBlocked(5000));
    EXPECT_EQ(g.graph->Stop(), S_OK);
    EXPECT_EQ(g.graph->State(), State_Stopped);
    // No error event: the source saw the sink stop first.
    for (const GraphEvent& ev : g.graph->PeekEventsForTesting()) EXPECT_NE(ev.code, EC_STREAM_ERROR_STOPPED);
}

TEST(Graph, ADeliveryFailureStopsTheStreamWithAnEvent)
{
    SourceToSink g(FastConfig(MEDIASUBTYPE_RGB32, 4, 2, 0));
    ASSERT_EQ(g.Connect(), S_OK);
    g.sink->SetReceiveResult(E_FAIL);
    ASSERT_EQ(g.graph->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(g.graph->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(code, EC_STREAM_ERROR_STOPPED);
    const std::vector<GraphEvent> events = g.graph->PeekEventsForTesting();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().param1, E_FAIL);
    EXPECT_EQ(g.sink->SampleCount(), 1u);
    EXPECT_EQ(g.graph->Stop(), S_OK);
}

TEST(Graph, ConnectRefusalsAndDump)
{
    SourceToSink g(FastConfig(MEDIASUBTYPE_YUY2, 4, 2, 1));
    g.sink->SetRefuseAllTypes(true);
    EXPECT_EQ(g.Connect(), VFW_E_NO_ACCEPTABLE_TYPES);
    g.sink->SetRefuseAllTypes(false);
    g.sink->SetAcceptedTypes({});

    auto other = CCaptureSink::Create();
    EXPECT_EQ(g.graph->Connect(g.source->OutputPin(), other->Pin()), VFW_E_NOT_IN_GRAPH);
    EXPECT_EQ(g.graph->Connect(g.sink->Pin(), g.source->OutputPin()), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(g.graph->AddFilter(other.Get(), L"sink"), VFW_E_DUPLICATE_NAME);

    ASSERT_EQ(g.Connect(), S_OK);
    const std::string dump = g.graph->Dump();
    EXPECT_NE(dump.find("source"), std::string::npos);
    EXPECT_NE(dump.find("out Out -> sink.In [Video YUY2 4x2 16 bpp"), std::string::npos) << dump;
    EXPECT_NE(dump.find("in  In <- source.Out"), std::string::npos) << dump;

    ASSERT_EQ(g.graph->Pause(), S_OK);
    EXPECT_EQ(g.graph->Connect(g.source->OutputPin(), g.sink->Pin()), VFW_E_NOT_STOPPED);
    ASSERT_EQ(g.graph->Stop(), S_OK);
    EXPECT_EQ(g.graph->DisconnectPin(g.sink->Pin()), S_OK);
    IPin* peer = nullptr;
    EXPECT_EQ(g.source->OutputPin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}

TEST(Graph, EveryObjectIsGoneWithTheGraph)
{
    const long before = CModuleCounters::LiveObjects();
    {
        SourceToSink g(FastConfig(MEDIASUBTYPE_RGB565, 8, 8, 3));
        ASSERT_EQ(g.Connect(), S_OK);
        ASSERT_EQ(g.graph->Run(), S_OK);
        LONG code = 0;
        ASSERT_EQ(g.graph->WaitForCompletion(5000, &code), S_OK);
        // The graph is dropped while still running: its destructor stops and disconnects.
    }
    EXPECT_EQ(CModuleCounters::LiveObjects(), before);
}

TEST(Graph, RemoveFilterStopsDisconnectsAndReleases)
{
    SourceToSink g(FastConfig(MEDIASUBTYPE_RGB32, 4, 2, 1));
    ASSERT_EQ(g.Connect(), S_OK);
    const ULONG refs = g.sink->RefCountForTesting();
    ASSERT_EQ(g.graph->RemoveFilter(g.sink.Get()), S_OK);
    EXPECT_LT(g.sink->RefCountForTesting(), refs);
    EXPECT_FALSE(g.sink->InputPin()->IsConnected());
    FILTER_INFO info{};
    ASSERT_EQ(g.sink->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(g.graph->RemoveFilter(g.sink.Get()), VFW_E_NOT_FOUND);
}

TEST(Graph, StateChangesReachDownstreamFiltersFirst)
{
    // a -> b -> c, added in an order that is neither upstream nor downstream first.
    test::CallLog log;
    ComPtr<test::CRecordingFilter> a(new test::CRecordingFilter(&log));
    ComPtr<test::CRecordingFilter> b(new test::CRecordingFilter(&log));
    ComPtr<test::CRecordingFilter> c(new test::CRecordingFilter(&log));
    a->m_tag = "a";
    b->m_tag = "b";
    c->m_tag = "c";
    a->m_out.m_offered.push_back(test::VideoType(MEDIASUBTYPE_RGB32, 2, 2));
    b->m_out.m_offered.push_back(test::VideoType(MEDIASUBTYPE_RGB32, 2, 2));
    {
        ComPtr<CFilterGraph> graph = CFilterGraph::Create();
        ASSERT_EQ(graph->AddFilter(b.Get(), L"b"), S_OK);
        ASSERT_EQ(graph->AddFilter(a.Get(), L"a"), S_OK);
        ASSERT_EQ(graph->AddFilter(c.Get(), L"c"), S_OK);
        ASSERT_EQ(graph->Connect(&a->m_out, &b->m_in), S_OK);
        ASSERT_EQ(graph->Connect(&b->m_out, &c->m_in), S_OK);
        log.calls.clear();
        ASSERT_EQ(graph->Run(), S_OK);
        ASSERT_EQ(graph->Stop(), S_OK);
        auto states = [&] {
            std::vector<std::string> only;
            for (const std::string& call : log.calls)
                if (call.size() > 2 && call[1] == '.' && call[0] >= 'a' && call[0] <= 'c')
                    only.push_back(call);
            return only;
        };
        EXPECT_EQ(states(), (std::vector<std::string>{"c.Pause", "b.Pause", "a.Pause", "c.Run", "b.Run",
                                                      "a.Run", "c.Stop", "b.Stop", "a.Stop"}));
    }
    // The graph's teardown broke both connections.
    EXPECT_FALSE(b->m_in.IsConnected());
    EXPECT_FALSE(b->m_out.IsConnected());
}

TEST(Graph, CompletesOnlyOnceEveryRendererHasEnded)
{
    ComPtr<CFilterGraph> graph = CFilterGraph::Create();
    ComPtr<CTestPatternSource> s1, s2;
    ASSERT_EQ(CTestPatternSource::Create(FastConfig(MEDIASUBTYPE_RGB32, 4, 2, 2), &s1), S_OK);
    ASSERT_EQ(CTestPatternSource::Create(FastConfig(MEDIASUBTYPE_RGB32, 4, 2, 2), &s2), S_OK);
    ComPtr<CCaptureSink> k1 = CCaptureSink::Create();
    ComPtr<CCaptureSink> k2 = CCaptureSink::Create();
    ASSERT_EQ(graph->AddFilter(s1.Get(), L"s1"), S_OK);
    ASSERT_EQ(graph->AddFilter(s2.Get(), L"s2"), S_OK);
    ASSERT_EQ(graph->AddFilter(k1.Get(), L"k1"), S_OK);
    ASSERT_EQ(graph->AddFilter(k2.Get(), L"k2"), S_OK);
    ASSERT_EQ(graph->Connect(s1->OutputPin(), k1->Pin()), S_OK);
    ASSERT_EQ(graph->Connect(s2->OutputPin(), k2->Pin()), S_OK);
    k2->SetBlocking(true);  // holds the second stream back before its end
    ASSERT_EQ(graph->Run(), S_OK);
    ASSERT_TRUE(k1->WaitForEndOfStream(5000));
    ASSERT_TRUE(k2->WaitUntilBlocked(5000));
    LONG code = 0;
    EXPECT_EQ(graph->WaitForCompletion(50, &code), E_ABORT);
    k2->SetBlocking(false);
    ASSERT_EQ(graph->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(graph->PeekEventsForTesting().size(), 1u);
    EXPECT_EQ(graph->Stop(), S_OK);
}

TEST(Graph, ACompletionFromAFilterThatIsNoRendererDoesNotEndTheStream)
{
    SourceToSink g(FastConfig(MEDIASUBTYPE_RGB32, 4, 2, 0));
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.graph->Run(), S_OK);
    EXPECT_EQ(g.source->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);
    LONG code = 0;
    EXPECT_EQ(g.graph->WaitForCompletion(50, &code), E_ABORT);
    EXPECT_EQ(g.graph->Stop(), S_OK);
}

TEST(Graph, AStreamingThreadThatCannotStartFailsThePause)
{
    SourceToSink g(FastConfig(MEDIASUBTYPE_RGB32, 4, 2, 0));
    ASSERT_EQ(g.Connect(), S_OK);
    g.source->Stream()->SetThreadFailureForTesting(E_OUTOFMEMORY);
    EXPECT_EQ(g.graph->Run(), E_OUTOFMEMORY);
    EXPECT_EQ(g.graph->State(), State_Stopped);
    EXPECT_TRUE(g.source->IsStopped());
    EXPECT_TRUE(g.sink->IsStopped());
    g.source->Stream()->SetThreadFailureForTesting(S_OK);
    ASSERT_EQ(g.graph->Run(), S_OK);
    EXPECT_TRUE(g.sink->WaitForSamples(1, 5000));
    EXPECT_EQ(g.graph->Stop(), S_OK);
}

TEST(Graph, ABufferFailureStopsTheStreamWithAnEvent)
{
    SourceToSink g(FastConfig(MEDIASUBTYPE_RGB32, 4, 2, 0));
    ASSERT_EQ(g.Connect(), S_OK);
    g.source->Stream()->SetBufferFailureForTesting(E_OUTOFMEMORY);
    ASSERT_EQ(g.graph->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(g.graph->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(code, EC_STREAM_ERROR_STOPPED);
    EXPECT_EQ(g.sink->SampleCount(), 0u);
    EXPECT_EQ(g.graph->Stop(), S_OK);
}

TEST(Graph, EachReleaseLetsOneBlockedDeliveryThrough)
{
    SourceToSink g(FastConfig(MEDIASUBTYPE_RGB32, 4, 2, 0));
    ASSERT_EQ(g.Connect(), S_OK);
    g.sink->SetBlocking(true);
    ASSERT_EQ(g.graph->Run(), S_OK);
    ASSERT_TRUE(g.sink->WaitUntilBlocked(5000));
    EXPECT_EQ(g.sink->SampleCount(), 1u);
    g.sink->ReleaseBlocked();
    ASSERT_TRUE(g.sink->WaitForSamples(2, 5000));
    ASSERT_TRUE(g.sink->WaitUntilBlocked(5000));
    EXPECT_EQ(g.sink->SampleCount(), 2u);  // the second delivery is held again
    EXPECT_EQ(g.graph->Stop(), S_OK);
}

// Pause and Run again: the stream time goes on from where the pause left it, neither starting
// over (the sources would wait for the time already played) nor counting the time paused.
TEST(Graph, RunAfterPauseGoesOnFromTheStreamTimeReached)
{
    TestPatternConfig c = FastConfig(MEDIASUBTYPE_RGB32, 4, 2, 0);
    c.bLive = true;
    SourceToSink g(c);
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.graph->Run(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CRefTime atPause, atResume;
    ASSERT_EQ(g.sink->StreamTime(atPause), S_OK);
    ASSERT_EQ(g.graph->Pause(), S_OK);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(g.graph->Run(), S_OK);
    ASSERT_EQ(g.sink->StreamTime(atResume), S_OK);
    EXPECT_GE(atResume, atPause - UNITS / 50);
    EXPECT_LT(atResume, atPause + UNITS * 7 / 10) << "the second paused was counted";
    const std::size_t before = g.sink->SampleCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(g.sink->SampleCount(), before) << "the source goes on at once";
    EXPECT_EQ(g.graph->Stop(), S_OK);
}

// Frame times that would pass the end of the time line end the stream instead of wrapping: a
// frame length of half the range gives two frames, [0, L) and [L, 2L), and then the end.
TEST(Graph, AStreamEndsAtTheEndOfTheTimeLine)
{
    TestPatternConfig config = FastConfig(MEDIASUBTYPE_RGB24, 2, 2, 0);
    config.AvgTimePerFrame = std::numeric_limits<REFERENCE_TIME>::max() / 2;
    SourceToSink g(config);
    ASSERT_EQ(g.Connect(), S_OK);
    g.RunToCompletion();
    const std::vector<CapturedSample> samples = g.sink->Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[1].tStart, config.AvgTimePerFrame);
    EXPECT_EQ(samples[1].tStop, 2 * config.AvgTimePerFrame);
}

namespace {

// A filter whose pause completes only once it is told it is cued, as a source that decodes its
// first frame: until then GetState waits as long as it is allowed to and reports the change as
// not complete.
class CCueingFilter : public test::CRecordingFilter {
public:
    using CRecordingFilter::CRecordingFilter;
    HRESULT STDMETHODCALLTYPE GetState(DWORD dwMSecs, FILTER_STATE* State) override
    {
        const HRESULT hr = CRecordingFilter::GetState(dwMSecs, State);
        if (FAILED(hr) || *State != State_Paused) return hr;
        std::unique_lock<std::mutex> lock(m_mx);
        m_cv.wait_for(lock, std::chrono::milliseconds(dwMSecs), [this] { return m_bCued; });
        return m_bCued ? S_OK : VFW_S_STATE_INTERMEDIATE;
    }
    void Cue()
    {
        {
            std::lock_guard<std::mutex> lock(m_mx);
            m_bCued = true;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mx;
    std::condition_variable m_cv;
    bool m_bCued = false;
};

}  // namespace

TEST(Graph, GetStateWaitsForAPauseToCompleteWithinItsTimeOut)
{
    test::CallLog log;
    ComPtr<CCueingFilter> cueing(new CCueingFilter(&log));
    ComPtr<test::CRecordingFilter> plain(new test::CRecordingFilter(&log));
    ComPtr<CFilterGraph> graph = CFilterGraph::Create();
    ASSERT_EQ(graph->AddFilter(plain.Get(), L"plain"), S_OK);
    ASSERT_EQ(graph->AddFilter(cueing.Get(), L"cueing"), S_OK);
    FILTER_STATE state = State_Running;
    EXPECT_EQ(graph->GetState(0, &state), S_OK);  // stopped: nothing to wait for
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(graph->GetState(0, nullptr), E_POINTER);

    ASSERT_EQ(graph->Pause(), S_OK);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(graph->GetState(50, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(45));
    EXPECT_EQ(state, State_Paused);

    std::thread cue([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        cueing->Cue();
    });
    EXPECT_EQ(graph->GetState(20000, &state), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    cue.join();
    EXPECT_EQ(state, State_Paused);
    ASSERT_EQ(graph->Run(), S_OK);
    EXPECT_EQ(graph->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    EXPECT_EQ(graph->Stop(), S_OK);
}
