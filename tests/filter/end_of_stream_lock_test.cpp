// End of stream meeting a pin released under the filter lock. A renderer that hears end of stream
// asks its upstream pin's seeking for the stop position (as the system's renderers do), which
// reaches the mixer's input 0 through the output's seeking pass-through under the filter lock.
// Meanwhile the graph's thread lets go of a pin it listed, and an input pin's release takes the
// filter lock and then the input lock. Were the end of stream delivered under the input lock,
// each thread would hold the lock the other waits for; the mixer delivers it after letting go.
// The two threads are put in that order on purpose; a deadlock fails the test within seconds
// rather than hanging it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "filter_test_support.h"
#include "platform/media/filter_graph.h"
#include "platform/media/renderer.h"
#include "platform/media/test_pattern.h"

using orvtest::MakeMixer;
using namespace std::chrono_literals;

namespace {

// A renderer that, on its first end of stream, runs a callback on the streaming thread first.
class CEndOfStreamRenderer final : public CBaseRenderer {
public:
    CEndOfStreamRenderer() : CBaseRenderer(GUID_NULL, L"end of stream renderer", nullptr, nullptr) {}

    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        return pmt != nullptr && *pmt->Type() == MEDIATYPE_Video ? S_OK : E_INVALIDARG;
    }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
    HRESULT EndOfStream() override
    {
        if (m_onEnd && !m_bCalled) {
            m_bCalled = true;
            m_onEnd();
        }
        return CBaseRenderer::EndOfStream();
    }

    std::function<void()> m_onEnd;  // set before the graph runs
    bool m_bCalled = false;         // streaming thread only
};

// Ends the test program when a wait that a deadlock would never end runs out: the threads cannot
// be freed, and the test is to fail, not hang until ctest's time-out.
void FailOnDeadlock(const char* what)
{
    std::fprintf(stderr, "deadlock: %s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

TEST(EndOfStreamLockTest, ARendererAskingForTheStopPositionMeetsAPinReleasedUnderTheFilterLock)
{
    ComPtr<CFilterGraph> graph = CFilterGraph::Create();
    ComPtr<CFilter> mixer = MakeMixer();
    ASSERT_TRUE(mixer);
    ComPtr<CEndOfStreamRenderer> renderer(new CEndOfStreamRenderer());
    TestPatternConfig config;
    config.width = 16;
    config.height = 8;
    config.bLive = false;
    config.nFrameLimit = 2;
    ComPtr<CTestPatternSource> source;
    ASSERT_EQ(CTestPatternSource::Create(config, &source), S_OK);
    ASSERT_EQ(graph->AddFilter(source.Get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(mixer.Get(), L"Orvalen"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Renderer"), S_OK);
    ASSERT_EQ(graph->Connect(source->OutputPin(), mixer->GetPin(1)), S_OK);
    ASSERT_EQ(graph->Connect(mixer->GetPin(0), renderer->GetPin(0)), S_OK);
    ComPtr<IMediaSeeking> upstream;
    ASSERT_EQ(mixer->GetPin(0)->QueryInterface(IID_IMediaSeeking,
                                               reinterpret_cast<void**>(upstream.ReleaseAndGetAddressOf())),
              S_OK);

    // The reference that a listing of the mixer's pins holds on input 0.
    IPin* pListed = mixer->GetPin(1);
    pListed->AddRef();

    std::promise<void> atEnd, released, askDone;
    std::shared_future<void> releaseStarted = released.get_future().share();
    renderer->m_onEnd = [&] {
        atEnd.set_value();
        // The release goes first and takes the filter lock; then this thread asks for the stop.
        if (releaseStarted.wait_for(5s) != std::future_status::ready) FailOnDeadlock("no release");
        std::this_thread::sleep_for(100ms);
        LONGLONG stop = 0;
        (void)upstream->GetStopPosition(&stop);
        askDone.set_value();
    };
    ASSERT_EQ(graph->Run(), S_OK);
    std::future<void> endReached = atEnd.get_future();
    ASSERT_EQ(endReached.wait_for(10s), std::future_status::ready) << "no end of stream";
    std::thread releaser([&] {
        released.set_value();
        pListed->Release();
    });
    if (askDone.get_future().wait_for(5s) != std::future_status::ready)
        FailOnDeadlock("the end of stream and the pin's release wait for each other");
    releaser.join();
    LONG code = 0;
    EXPECT_EQ(graph->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(graph->Stop(), S_OK);
}

}  // namespace
