// The tee: one stream to several renderers, each sample delivered to every connected output.
#include "platform/media/tee.h"

#include <gtest/gtest.h>

#include "platform/media/capture_sink.h"
#include "platform/media/filter_graph.h"
#include "platform/media/test_pattern.h"

namespace {

struct TeeGraph {
    ComPtr<CFilterGraph> graph = CFilterGraph::Create();
    ComPtr<CTestPatternSource> source;
    ComPtr<CTeeFilter> tee = CTeeFilter::Create(3);
    ComPtr<CCaptureSink> sinks[2] = {CCaptureSink::Create(), CCaptureSink::Create()};

    explicit TeeGraph(LONGLONG frames)
    {
        TestPatternConfig c;
        c.subtype = MEDIASUBTYPE_RGB24;
        c.width = 6;
        c.height = 4;
        c.pattern = TestPattern::Gradient;
        c.bLive = false;
        c.nFrameLimit = frames;
        EXPECT_EQ(CTestPatternSource::Create(c, &source), S_OK);
        EXPECT_EQ(graph->AddFilter(source.Get(), L"source"), S_OK);
        EXPECT_EQ(graph->AddFilter(tee.Get(), L"tee"), S_OK);
        EXPECT_EQ(graph->AddFilter(sinks[0].Get(), L"sink 0"), S_OK);
        EXPECT_EQ(graph->AddFilter(sinks[1].Get(), L"sink 1"), S_OK);
    }
};

TEST(Tee, EverySampleReachesEveryConnectedOutput)
{
    TeeGraph g(5);
    // The outputs carry the input's type, so they connect after it.
    EXPECT_TRUE(FAILED(g.graph->Connect(g.tee->OutputPin(0), g.sinks[0]->Pin())));
    ASSERT_EQ(S_OK, g.graph->Connect(g.source->OutputPin(), g.tee->InputPin()));
    ASSERT_EQ(S_OK, g.graph->Connect(g.tee->OutputPin(0), g.sinks[0]->Pin()));
    ASSERT_EQ(S_OK, g.graph->Connect(g.tee->OutputPin(2), g.sinks[1]->Pin()));  // output 1 stays free
    EXPECT_TRUE(g.sinks[0]->ConnectionType() == g.tee->InputPin()->CurrentMediaType());
    EXPECT_TRUE(g.sinks[1]->ConnectionType() == g.tee->InputPin()->CurrentMediaType());

    ASSERT_EQ(S_OK, g.graph->Run());
    LONG code = 0;
    ASSERT_EQ(S_OK, g.graph->WaitForCompletion(5000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    ASSERT_EQ(S_OK, g.graph->Stop());

    const std::vector<CapturedSample> a = g.sinks[0]->Samples(), b = g.sinks[1]->Samples();
    ASSERT_EQ(5u, a.size());
    ASSERT_EQ(5u, b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].data, b[i].data) << "sample " << i;
        EXPECT_EQ(static_cast<REFERENCE_TIME>(i) * (UNITS / 30), a[i].tStart);
        EXPECT_EQ(a[i].tStart, b[i].tStart);
    }
    EXPECT_NE(a[0].data, a[4].data) << "the gradient moves";
    EXPECT_EQ(1, g.sinks[0]->EndOfStreamCount());
    EXPECT_EQ(1, g.sinks[1]->EndOfStreamCount());
}

// A failing output reports its failure upstream, and the other output still gets the sample.
TEST(Tee, AFailingOutputStopsTheStreamButTheOthersGetTheSample)
{
    TeeGraph g(3);
    ASSERT_EQ(S_OK, g.graph->Connect(g.source->OutputPin(), g.tee->InputPin()));
    ASSERT_EQ(S_OK, g.graph->Connect(g.tee->OutputPin(0), g.sinks[0]->Pin()));
    ASSERT_EQ(S_OK, g.graph->Connect(g.tee->OutputPin(1), g.sinks[1]->Pin()));
    g.sinks[0]->SetReceiveResult(E_FAIL);
    ASSERT_EQ(S_OK, g.graph->Run());
    LONG code = 0;
    ASSERT_EQ(S_OK, g.graph->WaitForCompletion(5000, &code));
    EXPECT_NE(EC_COMPLETE, code);
    ASSERT_EQ(S_OK, g.graph->Stop());
    EXPECT_EQ(1u, g.sinks[0]->SampleCount());
    EXPECT_EQ(1u, g.sinks[1]->SampleCount());
}

}  // namespace
