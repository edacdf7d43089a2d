// Offline graphs: scheduled sources hand the mixer's inputs a sample turn, so each input converts
// its sample at once and waits for the turn only to hand it over. The frames must be exactly
// those of the serial path (each sample delivered only in its turn) however the conversions race;
// a pin waiting for its turn must never hold up a stop; and a downstream pin that does not take
// turns itself still gets its samples in the scheduler's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/media/sample_scheduler.h"
#include "platform/media/test_pattern.h"
#include "platform/win/win.h"
#include "tests/filter/compose_harness.h"
#include "tests/filter/input_rates.h"

using namespace compose_test;

namespace {

using namespace std::chrono_literals;

IPin* FirstFreePin(IBaseFilter* pFilter, PIN_DIRECTION dir)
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
        if (SUCCEEDED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf()))) continue;
        return pin.Get();  // the filter keeps its pins
    }
}

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds timeout = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The conversions the mixer's inputs finished, in the order they finished: (input, its sample
// number). The after-conversion hook records them, and first sleeps a seeded while that is longer
// the lower the input's number, so that later inputs tend to finish first.
struct ConversionLog {
    std::mutex mx;
    std::vector<std::pair<int, int>> done;
    std::vector<CInputPin*> pins;
    std::vector<int> counts;
    std::vector<std::mt19937> random;
    bool bDelay = true;
};
ConversionLog* g_pLog = nullptr;

void LogConversion(CInputPin* pPin)
{
    ConversionLog& log = *g_pLog;
    const auto it = std::find(log.pins.begin(), log.pins.end(), pPin);
    ASSERT_NE(it, log.pins.end());
    const auto k = static_cast<std::size_t>(it - log.pins.begin());
    // Only this input's streaming thread touches its own generator and count.
    if (log.bDelay) {
        const auto span = static_cast<int>(log.pins.size() - k);
        std::this_thread::sleep_for(std::chrono::microseconds(log.random[k]() % (1500u * span)));
    }
    std::lock_guard<std::mutex> lock(log.mx);
    log.done.emplace_back(static_cast<int>(k), log.counts[k]++);
}

struct InputSpec {
    GUID subtype;
    TestPattern pattern;
    REFERENCE_TIME rtFrame;
    LONGLONG nFrames;
    LONG nSide = 0;  // width and height; 0: 64 x 48
};

// The offline graph as the tool makes it: test patterns on a scheduler (the turn moves the
// virtual performance counter), the mixer, and a sink that keeps every frame.
class COfflineMix {
public:
    COfflineMix(const std::vector<InputSpec>& specs, int nPhantomStreams = 0)
    {
        SetVirtualPerformanceCounter(-UNITS, UNITS);
        m_pGraph = CFilterGraph::Create();
        HRESULT hr = S_OK;
        CUnknown* pUnknown = CFilter::CreateInstance(nullptr, &hr);
        EXPECT_NE(pUnknown, nullptr);
        m_pMixer = static_cast<CFilter*>(pUnknown);
        EXPECT_EQ(S_OK,
                  pUnknown->NonDelegatingQueryInterface(
                      IID_IBaseFilter, reinterpret_cast<void**>(m_pMixerFilter.ReleaseAndGetAddressOf())));
        EXPECT_EQ(S_OK, m_pGraph->AddFilter(m_pMixerFilter.Get(), L"mixer"));
        m_pScheduler = std::make_shared<CSampleScheduler>();
        m_pScheduler->SetLastAtEqualTimes(0);
        m_pScheduler->SetTurnCallback([this](const CSampleScheduler::Turn& turn) {
            if (turn.bLastOfTime) SetVirtualPerformanceCounter(turn.rtStart, UNITS);
            std::lock_guard<std::mutex> lock(m_mxTurns);
            m_turns.push_back(turn);
        });
        for (const InputSpec& spec : specs) {
            TestPatternConfig config;
            config.subtype = spec.subtype;
            config.pattern = spec.pattern;
            config.width = spec.nSide > 0 ? spec.nSide : 64;
            config.height = spec.nSide > 0 ? spec.nSide : 48;
            config.AvgTimePerFrame = spec.rtFrame;
            config.bLive = false;
            config.nFrameLimit = spec.nFrames;
            ComPtr<CTestPatternSource> source;
            EXPECT_EQ(S_OK, CTestPatternSource::Create(config, &source));
            source->Stream()->SetScheduler(m_pScheduler, m_pScheduler->AddStream());
            EXPECT_EQ(S_OK, m_pGraph->AddFilter(source.Get(), nullptr));
            EXPECT_EQ(S_OK, m_pGraph->Connect(source->OutputPin(),
                                              FirstFreePin(m_pMixerFilter.Get(), PINDIR_INPUT)));
            m_sources.push_back(source);
        }
        for (int i = 0; i < nPhantomStreams; ++i) m_phantoms.push_back(m_pScheduler->AddStream());
        m_pSink = CFrameSink::Create();
        EXPECT_EQ(S_OK, m_pGraph->AddFilter(m_pSink.Get(), L"sink"));
        EXPECT_EQ(S_OK, m_pGraph->Connect(FirstFreePin(m_pMixerFilter.Get(), PINDIR_OUTPUT), m_pSink->Pin()));
    }
    ~COfflineMix()
    {
        (void)m_pGraph->Stop();
        UseSteadyPerformanceCounter();
    }

    CFilter* Mixer() { return m_pMixer; }
    IOrvalenControl* Control() { return m_pMixer; }
    CFilterGraph* Graph() { return m_pGraph.Get(); }
    CFrameSink* Sink() { return m_pSink.Get(); }
    CSampleScheduler& Scheduler() { return *m_pScheduler; }
    CSourceStream* Stream(int k) { return m_sources.at(static_cast<std::size_t>(k))->Stream(); }
    int Phantom(int i) const { return m_phantoms.at(static_cast<std::size_t>(i)); }
    std::size_t TurnCount()
    {
        std::lock_guard<std::mutex> lock(m_mxTurns);
        return m_turns.size();
    }

    // Runs until the mixer has passed on end of stream; the frames it made.
    std::vector<CapturedSample> RunToEnd()
    {
        EXPECT_EQ(S_OK, m_pGraph->Run());
        EXPECT_TRUE(WaitFor([&] { return m_pSink->EndOfStreamCount() > 0; }));
        EXPECT_EQ(S_OK, m_pGraph->Stop());
        return m_pSink->Samples();
    }

private:
    CD3D9TestScope m_d3dScope;
    ComPtr<CFilterGraph> m_pGraph;
    ComPtr<IBaseFilter> m_pMixerFilter;
    CFilter* m_pMixer = nullptr;
    std::shared_ptr<CSampleScheduler> m_pScheduler;
    std::vector<ComPtr<CTestPatternSource>> m_sources;
    std::vector<int> m_phantoms;
    ComPtr<CFrameSink> m_pSink;
    std::mutex m_mxTurns;
    std::vector<CSampleScheduler::Turn> m_turns;
};

class ConversionHookScope {
public:
    ConversionHookScope(CFilter* pMixer, int nInputs, unsigned seed, ConversionLog* pLog)
    {
        for (int k = 0; k < nInputs; ++k) {
            pLog->pins.push_back(pMixer->GetInputPin(k));
            pLog->counts.push_back(0);
            pLog->random.emplace_back(seed * 977u + static_cast<unsigned>(k));
        }
        g_pLog = pLog;
        CInputPin::SetAfterConversionHookForTesting(&LogConversion);
    }
    ~ConversionHookScope()
    {
        CInputPin::SetAfterConversionHookForTesting(nullptr);
        g_pLog = nullptr;
    }
};

class RefuseTurnScope {
public:
    explicit RefuseTurnScope(bool refuse) { CInputPin::SetRefuseSampleTurnForTesting(refuse); }
    ~RefuseTurnScope() { CInputPin::SetRefuseSampleTurnForTesting(false); }
};

// Three inputs of different formats and rates, each layer visible over the others.
const std::vector<InputSpec> kScene = {
    {MEDIASUBTYPE_RGB32, TestPattern::Ball, UNITS / 30, 15},
    {MEDIASUBTYPE_RGB24, TestPattern::Checker, UNITS / 25, 12},
    {MEDIASUBTYPE_YUY2, TestPattern::Bars, UNITS / 60, 30},
};

struct MixResult {
    std::vector<CapturedSample> frames;
    std::vector<std::pair<int, int>> conversions;
};

MixResult MixScene(bool bSerial, unsigned seed)
{
    const RefuseTurnScope refuse(bSerial);
    COfflineMix mix(kScene);
    EXPECT_EQ(S_OK, mix.Control()->SetScaling(1, 0.6f, 0.6f));
    EXPECT_EQ(S_OK, mix.Control()->SetAlpha(1, 0.5f));
    EXPECT_EQ(S_OK, mix.Control()->SetScaling(2, 0.5f, 0.4f));
    EXPECT_EQ(S_OK, mix.Control()->SetTranslation(2, 0.2f, -0.2f, 0.0f));
    EXPECT_EQ(S_OK, mix.Control()->SetAlpha(2, 0.75f));
    ConversionLog log;
    const ConversionHookScope hook(mix.Mixer(), static_cast<int>(kScene.size()), seed, &log);
    MixResult result;
    result.frames = mix.RunToEnd();
    result.conversions = log.done;
    return result;
}

// Whether the conversions finished in the scheduler's order: stream time, then input number,
// input 0 last.
bool InSchedulerOrder(const std::vector<std::pair<int, int>>& conversions)
{
    auto key = [](const std::pair<int, int>& c) {
        return std::make_pair(kScene[static_cast<std::size_t>(c.first)].rtFrame * c.second,
                              c.first == 0 ? static_cast<int>(kScene.size()) : c.first);
    };
    return std::is_sorted(conversions.begin(), conversions.end(),
                          [&](const auto& a, const auto& b) { return key(a) < key(b); });
}

TEST(OrderedHandOver, RacingConversionsGiveTheSerialPathsFrames)
{
    const MixResult serial = MixScene(/*bSerial=*/true, 1);
    ASSERT_GE(serial.frames.size(), 14u);
    EXPECT_TRUE(InSchedulerOrder(serial.conversions)) << "the serial path converts in its turns";
    bool bRaced = false;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        const MixResult ordered = MixScene(/*bSerial=*/false, seed);
        // Every sample of every input was converted, some of them out of the scheduler's order.
        std::size_t nSamples = 0;
        for (const InputSpec& spec : kScene) nSamples += static_cast<std::size_t>(spec.nFrames);
        EXPECT_EQ(ordered.conversions.size(), nSamples);
        bRaced = bRaced || !InSchedulerOrder(ordered.conversions);
        ASSERT_EQ(ordered.frames.size(), serial.frames.size());
        for (std::size_t i = 0; i < serial.frames.size(); ++i) {
            EXPECT_EQ(ordered.frames[i].tStart, serial.frames[i].tStart) << "frame " << i;
            EXPECT_TRUE(ordered.frames[i].data == serial.frames[i].data) << "frame " << i << " differs";
        }
    }
    EXPECT_TRUE(bRaced) << "no later input ever finished its conversion first: the test proved nothing";
}

// A pin waits for its turn while another stream of the scheduler (one with no source) has not
// announced its next sample. What ends the wait decides what becomes of the sample.
enum class Release { StopTheGraph, WithdrawTheOther, FinishTheOther };

class WaitingPin : public testing::TestWithParam<Release> {};

TEST_P(WaitingPin, NeverHoldsUpTheGraph)
{
    COfflineMix mix({{MEDIASUBTYPE_RGB32, TestPattern::Ball, UNITS / 30, 3}}, /*nPhantomStreams=*/1);
    ConversionLog log;
    log.bDelay = false;
    const ConversionHookScope hook(mix.Mixer(), 1, 0, &log);
    ASSERT_EQ(S_OK, mix.Graph()->Run());
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(log.mx);
        return !log.done.empty();
    }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(mix.Sink()->SampleCount(), 0u) << "the sample was handed over before its turn";
    EXPECT_EQ(mix.TurnCount(), 0u);

    switch (GetParam()) {
        case Release::StopTheGraph: {
            auto stopped = std::async(std::launch::async, [&] { return mix.Graph()->Stop(); });
            ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready) << "Stop waits for the turn";
            EXPECT_EQ(stopped.get(), S_OK);
            EXPECT_EQ(mix.Sink()->SampleCount(), 0u);
            EXPECT_EQ(mix.Stream(0)->FramesDelivered(), 0);
            return;
        }
        case Release::WithdrawTheOther:
            mix.Scheduler().Withdraw(mix.Phantom(0));
            break;
        case Release::FinishTheOther:
            mix.Scheduler().Finish(mix.Phantom(0));
            break;
    }
    // The turn comes: the sample and the two after it make their frames, then end of stream.
    EXPECT_TRUE(WaitFor([&] { return mix.Sink()->EndOfStreamCount() > 0; }));
    EXPECT_EQ(mix.Stream(0)->FramesDelivered(), 3);
    EXPECT_EQ(mix.Sink()->SampleCount(), 3u);
    EXPECT_EQ(S_OK, mix.Graph()->Stop());
}

INSTANTIATE_TEST_SUITE_P(Release, WaitingPin,
                         testing::Values(Release::StopTheGraph, Release::WithdrawTheOther,
                                         Release::FinishTheOther));

// A sink that logs (stream, start time) of each sample it takes, after a seeded pause. As a pin
// that takes turns itself it waits for the turn before logging, and, with bSkipOdd, hands every
// second sample nowhere without waiting (as a pin that refuses a sample does).
enum class SinkKind { Plain, TakesTurns, TakesSomeTurns };

struct OrderLog {
    std::mutex mx;
    std::vector<std::pair<REFERENCE_TIME, int>> received;
};

class CLogSink;

class CLogSinkPin final : public CBaseInputPin, public ISampleTurnReceiver {
public:
    ORVALEN_DECLARE_IUNKNOWN

    CLogSinkPin(CLogSink* pFilter, CCritSec* pLock, int nStream, SinkKind kind, OrderLog* pLog);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_ISampleTurnReceiver && m_kind != SinkKind::Plain)
            return GetInterface(static_cast<ISampleTurnReceiver*>(this), ppv);
        return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE SetSampleTurn(ISampleTurn* pTurn) override
    {
        std::lock_guard<std::mutex> lock(m_mx);
        m_pTurn = ComPtr<ISampleTurn>(pTurn);
        ++m_nTurnsSet;
        return S_OK;
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        return pmt != nullptr && *pmt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override
    {
        HRESULT hr = CBaseInputPin::Receive(pSample);
        if (hr != S_OK) return hr;
        REFERENCE_TIME tStart = 0, tStop = 0;
        (void)pSample->GetTime(&tStart, &tStop);
        ComPtr<ISampleTurn> turn;
        {
            std::lock_guard<std::mutex> lock(m_mx);
            turn = m_pTurn;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(m_random() % 2000u));
        const bool bSkip = m_kind == SinkKind::TakesSomeTurns && (m_nReceived++ % 2) == 1;
        if (bSkip) return S_FALSE;
        if (turn != nullptr) {
            hr = turn->WaitTurn();
            if (hr != S_OK) return S_FALSE;
            EXPECT_EQ(turn->WaitTurn(), S_OK) << "a second wait for the same sample";
        }
        std::lock_guard<std::mutex> lock(m_pLog->mx);
        m_pLog->received.emplace_back(tStart, m_nStream);
        return S_OK;
    }
    int TurnsSet()
    {
        std::lock_guard<std::mutex> lock(m_mx);
        return m_nTurnsSet;
    }
    ComPtr<ISampleTurn> Turn()
    {
        std::lock_guard<std::mutex> lock(m_mx);
        return m_pTurn;
    }

private:
    const int m_nStream;
    const SinkKind m_kind;
    OrderLog* m_pLog;
    std::mt19937 m_random;
    int m_nReceived = 0;  // the streaming thread
    std::mutex m_mx;
    ComPtr<ISampleTurn> m_pTurn;  // guarded by m_mx
    int m_nTurnsSet = 0;          // guarded by m_mx
};

constexpr CLSID kLogSinkClsid{0x7C51E3A0, 0x2B44, 0x4D8E, {0x9F, 0x10, 0x63, 0xA2, 0x5D, 0x0E, 0x71, 0xB4}};

class CLogSink final : public CCritSec, public CBaseFilter {
public:
    CLogSink(int nStream, SinkKind kind, OrderLog* pLog)
        : CBaseFilter(nullptr, nullptr, this, kLogSinkClsid), m_pin(this, this, nStream, kind, pLog)
    {
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    CLogSinkPin* Pin() { return &m_pin; }

private:
    CLogSinkPin m_pin;
};

CLogSinkPin::CLogSinkPin(CLogSink* pFilter, CCritSec* pLock, int nStream, SinkKind kind, OrderLog* pLog)
    : CBaseInputPin(nullptr, pFilter, pLock, nullptr, L"In"),
      m_nStream(nStream),
      m_kind(kind),
      m_pLog(pLog),
      m_random(static_cast<unsigned>(nStream) + 7u)
{
}

class OtherDownstream : public testing::TestWithParam<SinkKind> {};

TEST_P(OtherDownstream, GetsItsSamplesInTheSchedulersOrder)
{
    const SinkKind kind = GetParam();
    ComPtr<CFilterGraph> graph = CFilterGraph::Create();
    auto scheduler = std::make_shared<CSampleScheduler>();
    std::atomic<int> nTurns{0}, nEnds{0};
    scheduler->SetTurnCallback([&](const CSampleScheduler::Turn& turn) { ++(turn.bEnd ? nEnds : nTurns); });
    OrderLog log;
    const std::vector<std::pair<REFERENCE_TIME, LONGLONG>> streams = {{UNITS / 30, 12}, {UNITS / 25, 10}};
    std::vector<ComPtr<CTestPatternSource>> sources;
    std::vector<ComPtr<CLogSink>> sinks;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        TestPatternConfig config;
        config.width = 32;
        config.height = 16;
        config.AvgTimePerFrame = streams[i].first;
        config.nFrameLimit = streams[i].second;
        config.bLive = false;
        ComPtr<CTestPatternSource> source;
        ASSERT_EQ(S_OK, CTestPatternSource::Create(config, &source));
        source->Stream()->SetScheduler(scheduler, scheduler->AddStream());
        ComPtr<CLogSink> sink(new CLogSink(static_cast<int>(i), kind, &log));
        ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), nullptr));
        ASSERT_EQ(S_OK, graph->AddFilter(sink.Get(), nullptr));
        ASSERT_EQ(S_OK, graph->ConnectDirect(source->OutputPin(), sink->Pin(), nullptr));
        sources.push_back(source);
        sinks.push_back(sink);
    }
    ASSERT_EQ(S_OK, graph->Run());
    // Every sample had its turn, also those a pin refused without waiting, and both streams ended.
    EXPECT_TRUE(WaitFor([&] { return nEnds.load() == 2; }));
    EXPECT_EQ(nTurns.load(), 22);
    const ComPtr<ISampleTurn> turn = sinks[0]->Pin()->Turn();
    EXPECT_EQ(S_OK, graph->Stop());
    for (const auto& sink : sinks) EXPECT_EQ(sink->Pin()->TurnsSet(), kind == SinkKind::Plain ? 0 : 2);
    if (kind != SinkKind::Plain) {
        ASSERT_NE(turn, nullptr);
        EXPECT_EQ(sinks[0]->Pin()->Turn(), nullptr) << "the source takes its turn back when it stops";
        EXPECT_EQ(turn->WaitTurn(), S_FALSE) << "a turn taken back ends every wait at once";
    }

    std::lock_guard<std::mutex> lock(log.mx);
    EXPECT_EQ(log.received.size(), kind == SinkKind::TakesSomeTurns ? 11u : 22u);
    EXPECT_TRUE(std::is_sorted(log.received.begin(), log.received.end()))
        << "the samples reached the sinks out of the scheduler's order";
}

INSTANTIATE_TEST_SUITE_P(Kinds, OtherDownstream,
                         testing::Values(SinkKind::Plain, SinkKind::TakesTurns, SinkKind::TakesSomeTurns));

}  // namespace

// ---- Inputs at different rates, offline ----

namespace {

class OfflineRates : public ::testing::TestWithParam<input_rates::RatesCase> {};

// Each frame is made at a frame of input 0 (every other one at 60 a second), from every input's
// newest frame that starts at or before it: input 0's frames each appear once, and each layer
// shows its frames in order, each held until the next, whatever the two serial and racing
// hand-overs' timing.
TEST_P(OfflineRates, EveryFrameIsItsInstantsPicture)
{
    using namespace input_rates;
    const RatesCase& c = GetParam();
    std::vector<InputSpec> specs;
    for (const Rate& rate : c.rates)
        specs.push_back(
            {MEDIASUBTYPE_RGB32, TestPattern::Gradient, rate.FrameTime(), rate.FramesIn(kSeconds), kSide});
    for (const bool bSerial : {false, true}) {
        const RefuseTurnScope refuse(bSerial);
        COfflineMix mix(specs);
        PlaceLayers(mix.Control(), specs.size());
        const std::vector<CapturedSample> frames = mix.RunToEnd();
        const std::vector<Shown> shown = ReadShown(frames, specs.size());
        EXPECT_EQ(shown, ExpectedShown(c)) << (bSerial ? "serial: " : "racing: ") << Describe(shown);
        for (std::size_t j = 0; j < frames.size() && j < shown.size(); ++j)
            EXPECT_EQ(frames[j].tStart, shown[j][0] * c.rates[0].FrameTime()) << "frame " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, OfflineRates, ::testing::ValuesIn(input_rates::RatesCases()),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace

namespace {

// Once input 0 has ended (a clip shorter than its layer, a still picture), each sample of the
// layer makes a frame of its own at once, up to the limit; before, input 0's frames paced them.
TEST(OfflineRates, AfterInputZeroEndsTheLayerMakesTheFrames)
{
    using namespace input_rates;
    const REFERENCE_TIME rt0 = UNITS / 30;
    const REFERENCE_TIME rt1 = UNITS / 25;
    COfflineMix mix({{MEDIASUBTYPE_RGB32, TestPattern::Gradient, rt0, 3, kSide},
                     {MEDIASUBTYPE_RGB32, TestPattern::Gradient, rt1, 25, kSide}});
    PlaceLayers(mix.Control(), 2);
    const std::vector<CapturedSample> frames = mix.RunToEnd();
    // Input 0's three frames (up to 0.1 s) with the layer's newest; then the layer's frames from
    // 0.12 s on, each once, over input 0's last picture.
    std::vector<Shown> expected = {{0, 0}, {1, 0}, {2, 1}};
    for (std::int64_t m = 3; m < 25; ++m) expected.push_back({2, m});
    const std::vector<Shown> shown = ReadShown(frames, 2);
    EXPECT_EQ(shown, expected) << Describe(shown);
    for (std::size_t j = 3; j < frames.size(); ++j)
        EXPECT_EQ(frames[j].tStart, shown[j][1] * rt1) << "frame " << j;
}

}  // namespace
