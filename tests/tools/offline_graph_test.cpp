// The offline graph as orvalen-mix wires it (test patterns on a sample scheduler -> the mixer on
// virtual time -> the frame sink), with a writer that is deliberately slow: the writer's speed
// paces the run, and no frame is lost or repeated.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "filter/filter.h"
#include "io/frame_sink_filter.h"
#include "layers/orvalen_control.h"
#include "platform/media/filter_graph.h"
#include "platform/media/sample_scheduler.h"
#include "platform/media/test_pattern.h"
#include "platform/win/win.h"

namespace {

// Takes 5 ms a frame and keeps a fingerprint of each.
class CSlowWriter final : public CFrameWriter {
public:
    explicit CSlowWriter(std::vector<std::uint64_t>* pFrames) : m_pFrames(pFrames) {}
    HRESULT WriteFrame(const BYTE* pFrame, std::size_t cb) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::uint64_t h = 1469598103934665603ull;
        for (std::size_t i = 0; i < cb; ++i) h = (h ^ pFrame[i]) * 1099511628211ull;
        m_pFrames->push_back(h);
        ++m_nFrames;
        return S_OK;
    }
    HRESULT Close() override { return S_OK; }
    std::string Describe() const override { return "slow"; }

private:
    std::vector<std::uint64_t>* m_pFrames;
};

IPin* FirstPin(IBaseFilter* pFilter, PIN_DIRECTION dir, bool bFree)
{
    ComPtr<IEnumPins> pins;
    if (FAILED(pFilter->EnumPins(pins.ReleaseAndGetAddressOf()))) return nullptr;
    for (;;) {
        IPin* p = nullptr;
        ULONG n = 0;
        if (pins->Next(1, &p, &n) != S_OK || n == 0) return nullptr;
        ComPtr<IPin> pin = ComPtr<IPin>::Adopt(p);
        PIN_DIRECTION d;
        ComPtr<IPin> peer;
        if (FAILED(pin->QueryDirection(&d)) || d != dir) continue;
        if (bFree && SUCCEEDED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf()))) continue;
        return pin.Get();  // the filter keeps its pins
    }
}

TEST(OfflineGraph, ASlowWriterPacesTheRunAndLosesNothing)
{
    constexpr std::int64_t kFrames = 40;
    SetVirtualPerformanceCounter(-UNITS, UNITS);
    std::vector<std::uint64_t> written;
    {
        ComPtr<CFilterGraph> graph = CFilterGraph::Create();
        ASSERT_TRUE(graph);
        HRESULT hr = S_OK;
        CUnknown* pUnknown = CFilter::CreateInstance(nullptr, &hr);
        ASSERT_NE(pUnknown, nullptr);
        ComPtr<IBaseFilter> mixer;
        ASSERT_EQ(S_OK, pUnknown->NonDelegatingQueryInterface(
                            IID_IBaseFilter, reinterpret_cast<void**>(mixer.ReleaseAndGetAddressOf())));
        ASSERT_EQ(S_OK, graph->AddFilter(mixer.Get(), L"mixer"));

        auto scheduler = std::make_shared<CSampleScheduler>();
        scheduler->SetTurnCallback([](const CSampleScheduler::Turn& turn) {
            if (turn.bLastOfTime) SetVirtualPerformanceCounter(turn.rtStart, UNITS);
        });
        std::vector<ComPtr<CTestPatternSource>> sources;
        for (const TestPattern pattern : {TestPattern::Ball, TestPattern::Checker}) {
            TestPatternConfig config;
            config.pattern = pattern;
            config.width = 64;
            config.height = 48;
            config.bLive = false;
            ComPtr<CTestPatternSource> source;
            ASSERT_EQ(S_OK, CTestPatternSource::Create(config, &source));
            source->Stream()->SetScheduler(scheduler, scheduler->AddStream());
            ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), nullptr));
            ASSERT_EQ(S_OK, graph->Connect(source->OutputPin(), FirstPin(mixer.Get(), PINDIR_INPUT, true)));
            sources.push_back(source);
        }
        ComPtr<IOrvalenControl> control;
        ASSERT_EQ(S_OK, mixer->QueryInterface(IID_IOrvalenControl,
                                              reinterpret_cast<void**>(control.ReleaseAndGetAddressOf())));
        ASSERT_EQ(S_OK, control->SetScaling(1, 0.5f, 0.5f));

        ComPtr<CFrameSinkFilter> sink = CFrameSinkFilter::CreateWithFactory(
            [&](const VideoFormat&, std::unique_ptr<CFrameWriter>* ppWriter, std::string*) {
                *ppWriter = std::make_unique<CSlowWriter>(&written);
                return S_OK;
            },
            kFrames, std::nullopt);
        ASSERT_EQ(S_OK, graph->AddFilter(sink.Get(), L"sink"));
        ASSERT_EQ(S_OK, graph->Connect(FirstPin(mixer.Get(), PINDIR_OUTPUT, false), sink->GetPin(0)));

        ASSERT_EQ(S_OK, graph->Run());
        bool bComplete = false;
        for (int waits = 0; waits < 300 && !bComplete; ++waits) {
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            if (graph->GetEvent(&code, &p1, &p2, 100) == S_OK) bComplete = code == EC_COMPLETE;
        }
        EXPECT_TRUE(bComplete);
        (void)graph->Stop();
        EXPECT_EQ(S_OK, sink->Finish());
        EXPECT_EQ(0, sink->FramesRepeatedLate());
        // Every source frame up to the limit went through: the mixer made every frame.
        for (const auto& source : sources) EXPECT_GE(source->Stream()->FramesDelivered(), kFrames);
    }
    UseSteadyPerformanceCounter();
    ASSERT_EQ(static_cast<std::size_t>(kFrames), written.size());
    // The ball moves every frame: forty different pictures, none repeated.
    EXPECT_EQ(static_cast<std::size_t>(kFrames),
              std::set<std::uint64_t>(written.begin(), written.end()).size());
}

}  // namespace
