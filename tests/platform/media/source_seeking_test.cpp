// The seekable push stream: positions on the frame grid, a seek while streaming (flush, new
// segment, frames from the new position stamped from 0), a seek that releases a delivery blocked
// downstream, refused positions, and the paused state a stream paced by the clock reports.
#include "platform/media/source_seeking.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "platform/media/capture_sink.h"
#include "platform/media/filter_graph.h"

namespace {

using namespace std::chrono_literals;

constexpr REFERENCE_TIME kFrame = UNITS / 100;

// A stream of nFrames frames of 8 bytes, each holding its frame number.
class CCountingStream final : public CSeekingSourceStream {
public:
    CCountingStream(CSource* pSource, HRESULT* phr) : CSeekingSourceStream(nullptr, phr, pSource, L"Out") {}

    HRESULT GetMediaType(CMediaType* pmt) override
    {
        *pmt = CMediaType();
        pmt->SetType(&MEDIATYPE_Video);
        pmt->SetSubtype(&MEDIASUBTYPE_RGB32);
        pmt->SetSampleSize(8);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override
    {
        ALLOCATOR_PROPERTIES want = *pRequest, actual{};
        want.cBuffers = 2;
        want.cbBuffer = 8;
        return pAlloc->SetProperties(&want, &actual);
    }
    HRESULT FillBuffer(IMediaSample* pSample) override
    {
        BYTE* p = nullptr;
        if (FAILED(pSample->GetPointer(&p))) return E_FAIL;
        std::memcpy(p, &m_nFrame, sizeof m_nFrame);
        ++m_nFrame;
        return pSample->SetActualDataLength(8);
    }

protected:
    HRESULT OnThreadCreate() override
    {
        m_nFrame = FirstFrame();
        return S_OK;
    }

private:
    LONGLONG m_nFrame = 0;
};

class CCountingSource final : public CSource {
public:
    CCountingSource() : CSource(L"counting", nullptr, GUID_NULL)
    {
        m_pStream = new CCountingStream(this, nullptr);
    }
    CCountingStream* Stream() { return m_pStream; }

private:
    CCountingStream* m_pStream;  // owned by CSource
};

LONGLONG FrameOf(const CapturedSample& sample)
{
    LONGLONG n = -1;
    if (sample.data.size() >= sizeof n) std::memcpy(&n, sample.data.data(), sizeof n);
    return n;
}

class SourceSeekingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_source = ComPtr<CCountingSource>(new CCountingSource());
        m_stream = m_source->Stream();
        m_stream->SetFrameLength(kFrame);
        m_stream->SetFrameCount(50);
        m_sink = CCaptureSink::Create();
        ASSERT_EQ(m_graph->AddFilter(m_source.Get(), L"Source"), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_sink.Get(), L"Sink"), S_OK);
        ASSERT_EQ(m_graph->Connect(m_stream, m_sink->GetPin(0)), S_OK);
        ASSERT_EQ(m_stream->QueryInterface(IID_IMediaSeeking,
                                           reinterpret_cast<void**>(m_seeking.ReleaseAndGetAddressOf())),
                  S_OK);
    }
    void TearDown() override { (void)m_graph->Stop(); }

    HRESULT SeekTo(LONGLONG start)
    {
        return m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                       AM_SEEKING_NoPositioning);
    }

    ComPtr<CFilterGraph> m_graph = CFilterGraph::Create();
    ComPtr<CCountingSource> m_source;
    CCountingStream* m_stream = nullptr;
    ComPtr<CCaptureSink> m_sink;
    ComPtr<IMediaSeeking> m_seeking;
};

TEST_F(SourceSeekingTest, ASeekWhileStreamingFlushesAndStartsANewSegmentAtTheFrame)
{
    LONGLONG duration = 0;
    ASSERT_EQ(m_seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 50 * kFrame);
    ASSERT_EQ(m_graph->Run(), S_OK);
    ASSERT_TRUE(m_sink->WaitForSamples(3, 5000));
    // Mid-frame positions go down to the frame's start.
    ASSERT_EQ(SeekTo(40 * kFrame + kFrame / 2), S_OK);
    ASSERT_TRUE(m_sink->WaitForEndOfStream(5000));
    ASSERT_EQ(m_graph->Stop(), S_OK);

    EXPECT_EQ(m_sink->BeginFlushCount(), 1);
    EXPECT_EQ(m_sink->EndFlushCount(), 1);
    ASSERT_EQ(m_sink->Segments().size(), 1u);
    EXPECT_EQ(m_sink->Segments()[0].tStart, 40 * kFrame);
    const std::vector<CapturedSample> samples = m_sink->Samples();
    // The samples after the flush: frames 40 to 49 stamped from 0, the first a discontinuity.
    std::size_t first = samples.size();
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (FrameOf(samples[i]) == 40 && samples[i].tStart == 0) first = i;
    ASSERT_LT(first, samples.size());
    ASSERT_EQ(samples.size() - first, 10u);
    for (std::size_t i = first; i < samples.size(); ++i) {
        EXPECT_EQ(FrameOf(samples[i]), 40 + static_cast<LONGLONG>(i - first));
        EXPECT_EQ(samples[i].tStart, static_cast<REFERENCE_TIME>(i - first) * kFrame);
    }
    EXPECT_TRUE(samples[first].dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY);
    LONGLONG current = 0;
    ASSERT_EQ(m_seeking->GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(current, 50 * kFrame);
}

// A delivery held downstream (a paused renderer's block) is released by the seek's flush, and
// the stream goes on from the new position.
TEST_F(SourceSeekingTest, ASeekReleasesADeliveryBlockedDownstream)
{
    m_sink->SetBlocking(true);
    ASSERT_EQ(m_graph->Run(), S_OK);
    ASSERT_TRUE(m_sink->WaitUntilBlocked(5000));
    auto seek = std::async(std::launch::async, [&] { return SeekTo(45 * kFrame); });
    ASSERT_EQ(seek.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the seek hangs";
    EXPECT_EQ(seek.get(), S_OK);
    m_sink->SetBlocking(false);
    m_sink->ReleaseBlocked();
    ASSERT_TRUE(m_sink->WaitForEndOfStream(5000));
    const std::vector<CapturedSample> samples = m_sink->Samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(FrameOf(samples.back()), 49);
    EXPECT_EQ(samples.back().tStart, 4 * kFrame);
}

// Positions outside the stream, or a stop before the start, are refused and change nothing; a
// stop alone ends the stream with the frame it falls in; ReturnTime gives the frame-grid values.
TEST_F(SourceSeekingTest, PositionsAreCheckedAndAStopEndsTheStreamEarly)
{
    struct Case {
        LONGLONG start, stop;
        DWORD startFlags, stopFlags;
    };
    const Case refused[] = {
        {-1, 0, AM_SEEKING_AbsolutePositioning, AM_SEEKING_NoPositioning},
        {51 * kFrame, 0, AM_SEEKING_AbsolutePositioning, AM_SEEKING_NoPositioning},
        {0, 51 * kFrame, AM_SEEKING_NoPositioning, AM_SEEKING_AbsolutePositioning},
        {20 * kFrame, 10 * kFrame, AM_SEEKING_AbsolutePositioning, AM_SEEKING_AbsolutePositioning},
        {0, kFrame, AM_SEEKING_NoPositioning, AM_SEEKING_RelativePositioning},
    };
    for (const Case& c : refused) {
        LONGLONG start = c.start, stop = c.stop;
        EXPECT_EQ(m_seeking->SetPositions(&start, c.startFlags, &stop, c.stopFlags), E_INVALIDARG)
            << c.start << " " << c.stop;
    }
    LONGLONG current = -1, stop = -1;
    ASSERT_EQ(m_seeking->GetPositions(&current, &stop), S_OK);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(stop, 50 * kFrame);

    LONGLONG start = 5 * kFrame + 1;
    stop = 10 * kFrame + 1;  // within frame 10: it is the last
    ASSERT_EQ(m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, &stop,
                                      AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime),
              S_OK);
    EXPECT_EQ(start, 5 * kFrame);
    EXPECT_EQ(stop, 10 * kFrame + 1);
    ASSERT_EQ(m_graph->Run(), S_OK);
    ASSERT_TRUE(m_sink->WaitForEndOfStream(5000));
    const std::vector<CapturedSample> samples = m_sink->Samples();
    ASSERT_EQ(samples.size(), 6u);
    EXPECT_EQ(FrameOf(samples.front()), 5);
    EXPECT_EQ(FrameOf(samples.back()), 10);
    EXPECT_EQ(m_seeking->SetRate(2.0), E_INVALIDARG);
    GUID format = GUID_NULL;
    EXPECT_EQ(m_seeking->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
    ASSERT_EQ(m_seeking->GetTimeFormat(&format), S_OK);
    EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
}

// Paused, a stream paced by the clock delivers nothing until it runs: the source says it cannot
// cue, so that a graph does not wait for its renderers' first sample; a stream that is not
// paced delivers while paused and reports the state as any filter does.
TEST_F(SourceSeekingTest, APausedSourcePacedByTheClockCannotCue)
{
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(m_source->GetState(0, &state), S_OK);
    ASSERT_EQ(m_graph->Pause(), S_OK);
    EXPECT_EQ(m_source->GetState(0, &state), VFW_S_CANT_CUE);
    EXPECT_EQ(state, State_Paused);
    ASSERT_EQ(m_graph->Run(), S_OK);
    EXPECT_EQ(m_source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_EQ(m_graph->Stop(), S_OK);
    m_stream->SetLive(false);
    ASSERT_EQ(m_graph->Pause(), S_OK);
    EXPECT_EQ(m_source->GetState(0, &state), S_OK);
}

// A renderer that, on end of stream, runs a callback on the streaming thread first.
class CEndOfStreamRenderer final : public CBaseRenderer {
public:
    CEndOfStreamRenderer() : CBaseRenderer(GUID_NULL, L"end of stream renderer", nullptr, nullptr) {}
    HRESULT CheckMediaType(const CMediaType* pmt) override { return pmt != nullptr ? S_OK : E_POINTER; }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
    HRESULT EndOfStream() override
    {
        if (m_onEnd) m_onEnd();
        return CBaseRenderer::EndOfStream();
    }
    std::function<void()> m_onEnd;  // set before the graph runs
};

// A renderer at end of stream asks upstream for the stop position on the source's streaming
// thread (as the system's renderers do) while the graph's Stop holds the source's filter lock and
// waits for that thread to end: the seeking's positions have a lock of their own, so the
// question is answered and Stop returns. A deadlock ends the program after five seconds.
TEST(SourceSeekingLockTest, AStopPositionAskedAtTheEndWhileTheGraphStops)
{
    ComPtr<CFilterGraph> graph = CFilterGraph::Create();
    ComPtr<CCountingSource> source(new CCountingSource());
    source->Stream()->SetFrameLength(kFrame);
    source->Stream()->SetFrameCount(3);
    source->Stream()->SetLive(false);
    ComPtr<CEndOfStreamRenderer> renderer(new CEndOfStreamRenderer());
    ASSERT_EQ(graph->AddFilter(source.Get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Renderer"), S_OK);
    ASSERT_EQ(graph->Connect(source->Stream(), renderer->GetPin(0)), S_OK);
    ComPtr<IMediaSeeking> upstream;
    ASSERT_EQ(source->Stream()->QueryInterface(IID_IMediaSeeking,
                                               reinterpret_cast<void**>(upstream.ReleaseAndGetAddressOf())),
              S_OK);
    std::promise<void> atEnd, stopping;
    std::shared_future<void> stopStarted = stopping.get_future().share();
    LONGLONG stop = 0;
    renderer->m_onEnd = [&] {
        atEnd.set_value();
        (void)stopStarted.wait_for(5s);
        std::this_thread::sleep_for(200ms);  // the graph's Stop takes the source's filter lock meanwhile
        (void)upstream->GetStopPosition(&stop);
    };
    ASSERT_EQ(graph->Run(), S_OK);
    ASSERT_EQ(atEnd.get_future().wait_for(10s), std::future_status::ready) << "no end of stream";
    stopping.set_value();
    auto stopped = std::async(std::launch::async, [&] { return graph->Stop(); });
    if (stopped.wait_for(5s) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: the graph's Stop and the stop position asked at the end\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    EXPECT_EQ(stopped.get(), S_OK);
    EXPECT_EQ(stop, 3 * kFrame);
}

}  // namespace
