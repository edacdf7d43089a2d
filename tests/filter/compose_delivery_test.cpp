// When frames are made, what they carry, and how each failure of a frame is reported, through a
// real graph with a test clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "compositor/compose.h"
#include "compositor/render_device.h"
#include "filter/output_pin.h"
#include "platform/d3d9/d3d9_testing.h"
#include "platform/media/test_pattern.h"
#include "tests/filter/compose_harness.h"
#include "tests/filter/input_rates.h"

using namespace compose_test;
using namespace std::chrono_literals;

namespace {

constexpr LONG kW = 8;
constexpr LONG kH = 4;

struct Rig {
    explicit Rig(bool plainOutputSamples = false, bool connectOutput = true) : rig(plainOutputSamples)
    {
        mt = VideoType(MEDIASUBTYPE_RGB32, kW, kH);
        rig.AddInput(mt);
        if (connectOutput) {
            EXPECT_EQ(rig.ConnectOutput(), S_OK);
        }
        EXPECT_EQ(rig.Run(), S_OK);
        frame = PatternFrame(mt, 5);
    }
    CMixerRig rig;
    CMediaType mt;
    std::vector<BYTE> frame;
};

// ---- The frame limit ----

// Pushes a sample into input 0 at each arrival time (ticks after the run started, in rising
// order) and returns the indices of the samples that made a frame.
std::vector<std::size_t> DueSamples(Rig& r, const std::vector<LONGLONG>& arrivals)
{
    LARGE_INTEGER liStart{};
    QueryPerformanceCounter(&liStart);
    const LONGLONG start = liStart.QuadPart;
    std::vector<std::size_t> due;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        r.rig.Clock().Set(start + arrivals[i], CMixerRig::kFrequency);
        const std::size_t before = r.rig.Sink()->SampleCount();
        EXPECT_EQ(r.rig.Push(0, r.frame), S_OK);
        if (r.rig.Sink()->SampleCount() > before) due.push_back(i);
    }
    return due;
}

// n arrivals at a steady rate num/den frames per second, each moved by up to jitter ticks either
// way (a fixed pseudo-random sequence).
std::vector<LONGLONG> Steady(int n, std::int64_t num, std::int64_t den, LONGLONG jitter = 0)
{
    std::vector<LONGLONG> t;
    std::uint32_t seed = 12345;
    for (int k = 0; k < n; ++k) {
        seed = seed * 1664525u + 1013904223u;
        const LONGLONG offset =
            jitter == 0 ? 0 : static_cast<LONGLONG>(seed >> 8) % (2 * jitter + 1) - jitter;
        t.push_back(std::max<LONGLONG>(0, CMixerRig::kFrequency * den * k / num + offset));
    }
    std::sort(t.begin(), t.end());
    return t;
}

std::vector<std::size_t> Every(std::size_t step, std::size_t n)
{
    std::vector<std::size_t> v;
    for (std::size_t i = 0; i < n; i += step) v.push_back(i);
    return v;
}

// The most frames that any window of one second, both edges included, holds.
std::size_t MostFramesInASecond(const std::vector<LONGLONG>& arrivals, const std::vector<std::size_t>& due)
{
    std::size_t most = 0;
    for (std::size_t i = 0, j = 0; j < due.size(); ++j) {
        while (arrivals[due[j]] - arrivals[due[i]] > CMixerRig::kFrequency) ++i;
        most = std::max(most, j - i + 1);
    }
    return most;
}

constexpr LONGLONG kMillisecond = CMixerRig::kFrequency / 1000;

TEST(ComposeFrameLimit, TheFirstSampleOfEveryStreamIsDue)
{
    Rig r;
    EXPECT_EQ(r.rig.Push(0, r.frame), S_OK);  // straight after the start
    EXPECT_EQ(r.rig.Sink()->SampleCount(), 1u);
    EXPECT_EQ(r.rig.Push(0, r.frame), S_OK);  // no time has passed
    EXPECT_EQ(r.rig.Sink()->SampleCount(), 1u);
    ASSERT_EQ(r.rig.Stop(), S_OK);
    ASSERT_EQ(r.rig.Run(), S_OK);
    EXPECT_EQ(r.rig.Push(0, r.frame), S_OK);  // a new stream: due again
    EXPECT_EQ(r.rig.Sink()->SampleCount(), 2u);
}

struct RateCase {
    const char* name;
    std::int64_t num, den;
    LONGLONG jitter;
    std::size_t every;  // every this many samples make a frame
};

class ComposeFrameRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(ComposeFrameRate, SteadyInputsKeepTheirFramesUpToThirtyASecond)
{
    const RateCase& c = GetParam();
    Rig r;
    const int n = static_cast<int>(c.num * 40 / c.den);  // forty seconds
    const std::vector<LONGLONG> arrivals = Steady(n, c.num, c.den, c.jitter);
    const std::vector<std::size_t> due = DueSamples(r, arrivals);
    EXPECT_EQ(due, Every(c.every, arrivals.size()));
    EXPECT_LE(MostFramesInASecond(arrivals, due), 31u);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ComposeFrameRate,
    ::testing::Values(RateCase{"Thirty", 30, 1, 0, 1},
                      RateCase{"ThirtyJitteredByThreeMilliseconds", 30, 1, 3 * kMillisecond, 1},
                      RateCase{"NtscThirty", 30000, 1001, 0, 1},
                      RateCase{"NtscThirtyJittered", 30000, 1001, 2 * kMillisecond, 1},
                      RateCase{"TwentyFive", 25, 1, 3 * kMillisecond, 1}, RateCase{"Sixty", 60, 1, 0, 2},
                      RateCase{"SixtyJittered", 60, 1, 2 * kMillisecond, 2}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(ComposeFrameLimit, NoSecondEverHoldsMoreThanThirtyOneFrames)
{
    // Irregular arrivals, from bursts to gaps of several frames.
    std::vector<LONGLONG> arrivals;
    std::uint32_t seed = 99;
    LONGLONG t = 0;
    for (int k = 0; k < 3000; ++k) {
        seed = seed * 1664525u + 1013904223u;
        t += static_cast<LONGLONG>(seed >> 8) % (45 * kMillisecond);
        arrivals.push_back(t);
    }
    Rig r;
    const std::vector<std::size_t> due = DueSamples(r, arrivals);
    EXPECT_GT(due.size(), 1000u);
    EXPECT_LE(MostFramesInASecond(arrivals, due), 31u);
}

TEST(ComposeFrameLimit, APauseInTheInputLetsNoBurstThrough)
{
    // Thirty frames a second for a second, nothing for half a second, then twenty samples that
    // were held up arriving a millisecond apart, then the steady rate again.
    std::vector<LONGLONG> arrivals = Steady(30, 30, 1);
    const LONGLONG resume = arrivals.back() + 500 * kMillisecond;
    for (int k = 0; k < 20; ++k) arrivals.push_back(resume + k * kMillisecond);
    for (int k = 1; k <= 30; ++k) arrivals.push_back(resume + 19 * kMillisecond + k * CMixerRig::kFrameTicks);
    Rig r;
    const std::vector<std::size_t> due = DueSamples(r, arrivals);
    std::vector<std::size_t> expected = Every(1, 30);
    expected.push_back(30);  // the first of the held-up samples starts a new schedule
    for (std::size_t k = 50; k < 80; ++k) expected.push_back(k);  // the steady ones are all due again
    EXPECT_EQ(due, expected);
}

TEST(ComposeFrameLimit, SamplesEveryTenMillisecondsMakeThirtyFramesASecond)
{
    Rig r;
    std::vector<int> framesAt;
    for (int k = 1; k <= 40; ++k) {
        r.rig.Clock().Advance(CMixerRig::kFrequency / 100);
        const std::size_t before = r.rig.Sink()->SampleCount();
        ASSERT_EQ(r.rig.Push(0, r.frame), S_OK);
        if (r.rig.Sink()->SampleCount() > before) framesAt.push_back(k);
    }
    // Each frame takes the slot 1/30 s after the one before; a sample up to a quarter of that
    // early takes the next slot.
    EXPECT_EQ(framesAt, (std::vector<int>{1, 4, 7, 11, 14, 17, 21, 24, 27, 31, 34, 37}));
}

TEST(ComposeFrameLimit, AnUnreadableCounterLetsEveryFrameThrough)
{
    Rig r;
    r.rig.Clock().SetFails(true);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(r.rig.Push(0, r.frame), S_OK);
    EXPECT_EQ(r.rig.Sink()->SampleCount(), 3u);
}

// ---- Times and flags ----

struct PropsCase {
    const char* name;
    SampleFields in;
    HRESULT hrTime;  // what GetTime of the output sample says (through IMediaSample2)
    bool syncPoint;
    bool preroll;
};

constexpr DWORD kTimes = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;

SampleFields Fields(DWORD flags, REFERENCE_TIME tStart = 1000, REFERENCE_TIME tStop = 2000)
{
    SampleFields fields;
    fields.flags = flags;
    fields.tStart = tStart;
    fields.tStop = tStop;
    return fields;
}

std::vector<PropsCase> PropsCases()
{
    return {
        {"StartAndStop", Fields(kTimes | AM_SAMPLE_SPLICEPOINT), S_OK, true, false},
        {"StartOnly", Fields(AM_SAMPLE_TIMEVALID | AM_SAMPLE_SPLICEPOINT), VFW_S_NO_STOP_TIME, true, false},
        {"NoTimes", Fields(AM_SAMPLE_SPLICEPOINT), VFW_E_SAMPLE_TIME_NOT_SET, true, false},
        {"NotASyncPoint", Fields(kTimes), S_OK, false, false},
        {"Preroll", Fields(kTimes | AM_SAMPLE_PREROLL), S_OK, false, true},
    };
}

class ComposeSampleProps : public ::testing::TestWithParam<std::tuple<PropsCase, bool>> {};

TEST_P(ComposeSampleProps, OutputCarriesTheTriggeringSamplesTimesAndFlags)
{
    const auto& [c, plain] = GetParam();
    Rig r(plain);
    ASSERT_EQ(r.rig.PushDue(0, r.frame, c.in), S_OK);
    const auto samples = r.rig.Sink()->Samples();
    ASSERT_EQ(samples.size(), 1u);
    const CapturedSample& s = samples[0];
    EXPECT_EQ(s.bHasProps2, !plain);
    // Through IMediaSample a valid start is set with the recorded stop beside it.
    const HRESULT hrTime = plain && c.hrTime == VFW_S_NO_STOP_TIME ? S_OK : c.hrTime;
    EXPECT_EQ(s.hrTime, hrTime);
    if (SUCCEEDED(hrTime)) {
        EXPECT_EQ(s.tStart, c.in.tStart);
    }
    if (hrTime == S_OK) {
        EXPECT_EQ(s.tStop, c.in.tStop);
    }
    EXPECT_EQ(s.bSyncPoint, c.syncPoint);
    // The buffer was asked for with the sample's times as hints, and as no sync point unless
    // the sample is one.
    const auto requests = r.rig.Sink()->BufferRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].tStart,
              (c.in.flags & AM_SAMPLE_TIMEVALID) ? std::optional(c.in.tStart) : std::nullopt);
    EXPECT_EQ(requests[0].tStop,
              (c.in.flags & AM_SAMPLE_STOPVALID) ? std::optional(c.in.tStop) : std::nullopt);
    EXPECT_EQ(requests[0].dwFlags, c.syncPoint ? 0u : DWORD{AM_GBF_NOTASYNCPOINT});
    // Preroll travels only in the sample flags, which IMediaSample alone cannot carry.
    if (!plain) {
        EXPECT_EQ(s.bPreroll, c.preroll);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ComposeSampleProps,
                         ::testing::Combine(::testing::ValuesIn(PropsCases()), ::testing::Bool()),
                         [](const auto& tc) {
                             return std::string(std::get<0>(tc.param).name) +
                                    (std::get<1>(tc.param) ? "_IMediaSample" : "_IMediaSample2");
                         });

// A frame triggered by the second input carries that input's times, not the first one's.
TEST(ComposeSampleProps, TheTriggeringInputsTimesWhicheverInputItIs)
{
    CMixerRig rig;
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, kW, kH);
    rig.AddInput(mt);
    const int second = rig.AddInput(mt);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    const std::vector<BYTE> frame = PatternFrame(mt, 5);
    ASSERT_EQ(rig.Push(0, frame, Fields(kTimes | AM_SAMPLE_SPLICEPOINT, 1000, 2000)), S_OK);
    ASSERT_EQ(rig.Sink()->SampleCount(), 1u) << "the first sample of a stream makes a frame";
    // Input 0 sets the pace while it delivers; silent for more than two of its frames, it leaves
    // the frames to the other inputs.
    rig.Clock().Advance(2 * CMixerRig::kFrameTicks);
    ASSERT_EQ(rig.PushDue(second, frame, Fields(kTimes | AM_SAMPLE_SPLICEPOINT, 7000, 9000)), S_OK);
    const auto samples = rig.Sink()->Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].tStart, 1000);
    EXPECT_EQ(samples[1].tStart, 7000);
    EXPECT_EQ(samples[1].tStop, 9000);
    const auto requests = rig.Sink()->BufferRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].tStart, std::optional<REFERENCE_TIME>(7000));
}

TEST(ComposeSampleProps, TypeSpecificFlagsPassAndTheTypeChangeBitStaysTheOutputsOwn)
{
    Rig r;
    SampleFields fields;
    fields.typeSpecificFlags = 0x00C0FFEE;
    fields.pNewType = &r.mt;  // announces input 0's own type again
    ASSERT_EQ(r.rig.PushDue(0, r.frame, fields), S_OK);
    const auto samples = r.rig.Sink()->Samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].dwTypeSpecificFlags, 0x00C0FFEEu);
    EXPECT_EQ(samples[0].dwSampleFlags & AM_SAMPLE_TYPECHANGED, 0u);
    EXPECT_EQ(samples[0].dwSampleFlags & kTimes, kTimes);
}

TEST(ComposeSampleProps, MediaTimesPassThroughIMediaSample)
{
    Rig r(/*plainOutputSamples=*/true);
    SampleFields fields;
    fields.mediaTime = {{42, 43}};
    ASSERT_EQ(r.rig.PushDue(0, r.frame, fields), S_OK);
    ASSERT_EQ(r.rig.PushDue(0, r.frame), S_OK);
    const auto samples = r.rig.Sink()->Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].hrMediaTime, S_OK);
    EXPECT_EQ(samples[0].mtStart, 42);
    EXPECT_EQ(samples[0].mtStop, 43);
    EXPECT_NE(samples[1].hrMediaTime, S_OK);
}

// The first sample delivered after each start is a discontinuity whatever its input was; the
// others are not, whatever theirs were.
TEST(ComposeSampleProps, DiscontinuityMarksTheFirstSampleAfterEachStart)
{
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "IMediaSample" : "IMediaSample2");
        Rig r(plain);
        const SampleFields marked = Fields(kTimes | AM_SAMPLE_DATADISCONTINUITY);
        ASSERT_EQ(r.rig.PushDue(0, r.frame), S_OK);
        ASSERT_EQ(r.rig.PushDue(0, r.frame, marked), S_OK);
        ASSERT_EQ(r.rig.PushDue(0, r.frame), S_OK);
        ASSERT_EQ(r.rig.Stop(), S_OK);
        ASSERT_EQ(r.rig.Run(), S_OK);
        ASSERT_EQ(r.rig.PushDue(0, r.frame), S_OK);
        std::vector<bool> marks;
        for (const auto& s : r.rig.Sink()->Samples()) marks.push_back(s.bDiscontinuity);
        EXPECT_EQ(marks, (std::vector<bool>{true, false, false, true}));
    }
}

// ---- Failures ----

// A failure ends the frame with its code, leaves no output sample out and no frame delivered, and
// the next due frame goes through.
struct FailureCase {
    const char* name;
    HRESULT expected;
    std::function<void(CMixerRig&)> inject;
    bool reachedDeliver = false;  // the discontinuity mark was spent on the failed sample
};

std::vector<FailureCase> FailureCases()
{
    return {
        {"ClearFails", D3DERR_INVALIDCALL,
         [](CMixerRig&) { SetD3D9CallFailsForTesting(D3D9Call::Clear, D3DERR_INVALIDCALL, 0, 1); }},
        {"GetBufferFails", VFW_E_TIMEOUT,
         [](CMixerRig& rig) {
             AllocatorFaultsForTesting faults;
             faults.hrGetBuffer = VFW_E_TIMEOUT;
             rig.Sink()->Allocator()->SetFaultsForTesting(faults);
         }},
        {"ReadBackFails", D3DERR_DRIVERINTERNALERROR,
         [](CMixerRig&) {
             SetD3D9CallFailsForTesting(D3D9Call::GetRenderTargetData, D3DERR_DRIVERINTERNALERROR, 0, 1);
         }},
        {"ReadBackLockFails", D3DERR_INVALIDCALL,
         [](CMixerRig&) { SetD3D9CallFailsForTesting(D3D9Call::SurfaceLockRect, D3DERR_INVALIDCALL, 0, 1); }},
        {"DeliverFails", E_UNEXPECTED,
         [](CMixerRig& rig) { rig.Mixer()->OutputPin()->SetDeliverFailureForTesting(E_UNEXPECTED, 1); },
         true},
        // A stride widened by QueryAccept that the agreed buffer cannot hold.
        {"StrideBeyondTheBuffer", VFW_E_BUFFER_OVERFLOW,
         [](CMixerRig& rig) {
             const CMediaType wide = VideoType(MEDIASUBTYPE_RGB32, kW + 1, kH);
             ASSERT_EQ(rig.OutputPin()->QueryAccept(&wide), S_OK);
         }},
    };
}

class ComposeFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ComposeFailure, ReturnsItsCodeReleasesTheSampleAndGoesOn)
{
    Rig r;
    GetParam().inject(r.rig);
    EXPECT_EQ(r.rig.PushDue(0, r.frame), GetParam().expected);
    EXPECT_EQ(r.rig.Sink()->SampleCount(), 0u);
    EXPECT_EQ(r.rig.Sink()->Allocator()->OutstandingForTesting(), 0);

    r.rig.Sink()->Allocator()->SetFaultsForTesting({});
    const CMediaType agreed = VideoType(MEDIASUBTYPE_RGB32, kW, kH);
    ASSERT_EQ(r.rig.OutputPin()->QueryAccept(&agreed), S_OK);
    EXPECT_EQ(r.rig.PushDue(0, r.frame), S_OK);
    const auto samples = r.rig.Sink()->Samples();
    ASSERT_EQ(samples.size(), 1u);
    // The discontinuity mark stays for the next sample unless it was applied to the failed one.
    EXPECT_EQ(samples[0].bDiscontinuity, !GetParam().reachedDeliver);
    EXPECT_EQ(std::vector<BYTE>(samples[0].data.begin(),
                                samples[0].data.begin() + static_cast<long>(r.frame.size())),
              WithOpaqueX(r.frame));
}

INSTANTIATE_TEST_SUITE_P(Paths, ComposeFailure, ::testing::ValuesIn(FailureCases()),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(ComposeFailures, WithoutADeviceEveryDueFrameFailsWithEPointer)
{
    Rig r(false, /*connectOutput=*/false);
    EXPECT_EQ(r.rig.Push(0, r.frame), E_POINTER);  // the first after the start is due
    EXPECT_EQ(r.rig.Push(0, r.frame), S_OK);       // not due
    EXPECT_EQ(r.rig.PushDue(0, r.frame), E_POINTER);
    EXPECT_EQ(r.rig.PushDue(0, r.frame), E_POINTER);
}

TEST(ComposeFailures, ALostDeviceFailsEveryFrameWithoutHoldingTheBuffer)
{
    Rig r;
    LoseDeviceForTesting(r.rig.Mixer()->OutputPin()->Render().m_pDevice);
    // One output buffer: a frame that kept it would block the next one for ever.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.rig.PushDue(0, r.frame), D3DERR_DEVICELOST);
    EXPECT_EQ(r.rig.Sink()->SampleCount(), 0u);
    EXPECT_EQ(r.rig.Sink()->Allocator()->OutstandingForTesting(), 0);
}

// A device survives the output's disconnection, but there is no allocator to fill.
TEST(ComposeFailures, OutputDisconnectedAfterSetUpFailsWithNotConnected)
{
    Rig r;
    ASSERT_EQ(r.rig.Stop(), S_OK);
    ASSERT_EQ(r.rig.Graph()->DisconnectPin(r.rig.OutputPin()), S_OK);
    ASSERT_NE(r.rig.Mixer()->OutputPin()->Render().m_pDevice, nullptr);
    ASSERT_EQ(r.rig.Run(), S_OK);
    EXPECT_EQ(r.rig.PushDue(0, r.frame), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(r.rig.Mixer()->OutputPin()->Logo().m_nTop, -50);  // nothing was drawn
}

TEST(ComposeFailures, SuccessCodesOfTheDeliveryBecomeSOk)
{
    Rig r;
    r.rig.Sink()->SetReceiveResult(S_FALSE);
    EXPECT_EQ(r.rig.PushDue(0, r.frame), S_OK);
    EXPECT_EQ(r.rig.Sink()->SampleCount(), 1u);
}

// A stride widened within the agreed buffer: rows land at the new stride and the picture keeps
// its size. RGB24 rows of 8 pixels at a stride of 10 pixels fit the 8 x 4 x 4 bytes agreed.
TEST(ComposeFailures, WidenedStrideThatFitsIsUsed)
{
    CMixerRig rig;
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB24, kW, kH);
    rig.AddInput(mt);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    const CMediaType wide = VideoType(MEDIASUBTYPE_RGB24, kW + 2, kH);
    ASSERT_EQ(rig.OutputPin()->QueryAccept(&wide), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    const std::vector<BYTE> in = PatternFrame(mt, 9);
    ASSERT_EQ(rig.PushDue(0, in), S_OK);
    const auto samples = rig.Sink()->Samples();
    ASSERT_EQ(samples.size(), 1u);
    constexpr std::size_t row = kW * 3, stride = (kW + 2) * 3;
    for (std::size_t y = 0; y < kH; ++y) {
        EXPECT_TRUE(std::equal(in.begin() + static_cast<long>(y * row),
                               in.begin() + static_cast<long>((y + 1) * row),
                               samples[0].data.begin() + static_cast<long>(y * stride)))
            << "row " << y;
    }
}

}  // namespace

namespace {

// ---- Stopping while a frame is made ----

// A sample that passed the acceptance step before the filter stopped makes no frame after it.
TEST(ComposeStop, NoFrameOnceTheFilterHasStopped)
{
    Rig r;
    ASSERT_EQ(r.rig.PushDue(0, r.frame), S_OK);
    ASSERT_EQ(r.rig.Stop(), S_OK);
    CInputPin* pPin = r.rig.Mixer()->GetInputPin(0);
    r.rig.Clock().Advance(CMixerRig::kFrameTicks);
    CAutoLock lock(r.rig.Mixer()->RenderLock());
    const LONGLONG last = r.rig.Mixer()->LastFrameRenderLocked();
    EXPECT_EQ(ComposeFrame(nullptr, r.rig.Mixer(), pPin), VFW_E_WRONG_STATE);
    EXPECT_EQ(r.rig.Mixer()->LastFrameRenderLocked(), last);
    EXPECT_EQ(r.rig.Sink()->SampleCount(), 1u);
}

// Stop returns only once the frame being delivered has ended, so that the graph cannot change a
// connection that the frame still reads.
TEST(ComposeStop, StopWaitsForTheFrameInProgress)
{
    Rig r;
    r.rig.Sink()->SetBlocking(true);
    auto delivery = std::async(std::launch::async, [&] { return r.rig.PushDue(0, r.frame); });
    ASSERT_TRUE(r.rig.Sink()->WaitUntilBlocked(10'000));
    auto stop = std::async(std::launch::async, [&] { return r.rig.Mixer()->Stop(); });
    EXPECT_EQ(stop.wait_for(100ms), std::future_status::timeout);
    r.rig.Sink()->SetBlocking(false);
    ASSERT_EQ(stop.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(stop.get(), S_OK);
    ASSERT_EQ(delivery.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(delivery.get(), S_OK);
}

}  // namespace

// ---- Inputs at different rates, live on the test clock ----

namespace {

using namespace input_rates;

// The gradient pattern's frame n of one input, as RGB32.
std::vector<BYTE> GradientFrame(std::int64_t n)
{
    TestPatternConfig config;
    config.subtype = MEDIASUBTYPE_RGB32;
    config.pattern = TestPattern::Gradient;
    config.width = kSide;
    config.height = kSide;
    std::vector<BYTE> frame(static_cast<std::size_t>(kSide * kSide * 4));
    RenderTestPatternFrame(config, n, frame.data());
    return frame;
}

struct Arrival {
    LONGLONG at;  // ticks after the start
    std::size_t input;
    std::int64_t n;
};

// Every input's frames arriving at their start times (input 0's moved by jitter0(n) ticks), in
// the order they arrive; of samples that arrive together, input 0's comes last.
template <typename Jitter>
std::vector<Arrival> Arrivals(const RatesCase& c, Jitter jitter0)
{
    std::vector<Arrival> all;
    for (std::size_t i = 0; i < c.rates.size(); ++i)
        for (std::int64_t n = 0; n < c.rates[i].FramesIn(kSeconds); ++n) {
            const LONGLONG at = n * c.rates[i].FrameTime() * CMixerRig::kFrequency / UNITS;
            all.push_back({i == 0 ? std::max<LONGLONG>(0, at + jitter0(n)) : at, i, n});
        }
    std::stable_sort(all.begin(), all.end(), [](const Arrival& a, const Arrival& b) {
        return a.at != b.at ? a.at < b.at : (a.input != 0 && b.input == 0);
    });
    return all;
}

// Pushes the arrivals into a rig of Gradient inputs at the case's rates, then, a frame after the
// last, end of stream on every input; the frames made.
std::vector<CapturedSample> MixLive(const RatesCase& c, const std::vector<Arrival>& arrivals)
{
    CMixerRig rig;
    for (const Rate& rate : c.rates)
        rig.AddInput(VideoType(MEDIASUBTYPE_RGB32, kSide, kSide, rate.FrameTime()));
    EXPECT_EQ(rig.ConnectOutput(), S_OK);
    PlaceLayers(rig.Control(), c.rates.size());
    LARGE_INTEGER liStart{};
    QueryPerformanceCounter(&liStart);
    const LONGLONG start = liStart.QuadPart;
    EXPECT_EQ(rig.Run(), S_OK);
    for (const Arrival& a : arrivals) {
        rig.Clock().Set(start + 1 + a.at, CMixerRig::kFrequency);
        const REFERENCE_TIME rt = c.rates[a.input].FrameTime();
        EXPECT_EQ(
            rig.Push(static_cast<int>(a.input), GradientFrame(a.n), Fields(kTimes, a.n * rt, (a.n + 1) * rt)),
            S_OK);
    }
    rig.Clock().Advance(CMixerRig::kFrameTicks);
    for (std::size_t i = 0; i < c.rates.size(); ++i)
        EXPECT_EQ(rig.InputPin(static_cast<int>(i))->EndOfStream(), S_OK);
    EXPECT_EQ(rig.Sink()->EndOfStreamCount(), 1);
    return rig.Sink()->Samples();
}

class LiveRates : public ::testing::TestWithParam<RatesCase> {};

// Each frame of input 0 is made once (every other one at 60 a second), showing every layer's
// newest frame, stamped with input 0's times; a layer's sample never takes input 0's slot.
TEST_P(LiveRates, EveryFrameOfInputZeroShowsOnceWithTheLayersNewest)
{
    const RatesCase& c = GetParam();
    const std::vector<CapturedSample> frames = MixLive(c, Arrivals(c, [](std::int64_t) { return 0; }));
    const std::vector<Shown> expected = ExpectedShown(c);
    EXPECT_EQ(ReadShown(frames, c.rates.size()), expected) << Describe(ReadShown(frames, c.rates.size()));
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t j = 0; j < frames.size(); ++j)
        EXPECT_EQ(frames[j].tStart, expected[j][0] * c.rates[0].FrameTime()) << "frame " << j;
}

// Input 0 a few milliseconds early or late (at most a quarter of a frame): still each frame once.
TEST_P(LiveRates, InputZeroJitteredWithinAQuarterFrameKeepsEveryFrame)
{
    const RatesCase& c = GetParam();
    const LONGLONG jitter = 2 * kMillisecond;
    const std::vector<Arrival> arrivals =
        Arrivals(c, [&](std::int64_t n) { return (n * 7919 % 5 - 2) * jitter / 2; });
    const std::vector<Shown> shown = ReadShown(MixLive(c, arrivals), c.rates.size());
    Shown input0;
    for (const Shown& row : shown) input0.push_back(row[0]);
    Shown expected0;
    for (std::int64_t n = 0; n < c.rates[0].FramesIn(kSeconds); n += c.input0Step) expected0.push_back(n);
    EXPECT_EQ(input0, expected0) << Describe(shown);
    // Each layer's frames in order; one whose frames last longer than input 0's, jitter and all,
    // skips none. (Live there are no instants: a layer at input 0's own rate can lose a frame to
    // input 0 coming late after it came early.)
    const REFERENCE_TIME rtJitter = 2 * jitter * UNITS / CMixerRig::kFrequency;
    for (std::size_t i = 1; i < c.rates.size(); ++i)
        for (std::size_t j = 1; j < shown.size(); ++j) {
            EXPECT_GE(shown[j][i], shown[j - 1][i]) << "layer " << i << " frame " << j;
            if (c.rates[i].FrameTime() >= c.rates[0].FrameTime() * c.input0Step + rtJitter) {
                EXPECT_LE(shown[j][i] - shown[j - 1][i], 1) << "layer " << i << " frame " << j;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Rates, LiveRates, ::testing::ValuesIn(RatesCases()),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A sample of input 0 that the limit holds back (more than a quarter of a frame early) is drawn at
// the next slot, before the next sample replaces its picture, and carries its own times.
TEST(LiveRates, AFrameHeldBackIsMadeAtTheNextSlot)
{
    const RatesCase c{"", {{30, 1}, {25, 1}}, 1};
    const LONGLONG early = 12 * kMillisecond;
    const std::vector<Arrival> arrivals = Arrivals(c, [&](std::int64_t n) { return n == 10 ? -early : 0; });
    const std::vector<CapturedSample> frames = MixLive(c, arrivals);
    const std::vector<Shown> expected = ExpectedShown(c);
    const std::vector<Shown> shown = ReadShown(frames, c.rates.size());
    ASSERT_EQ(shown.size(), expected.size()) << Describe(shown);
    for (std::size_t j = 0; j < shown.size(); ++j) {
        EXPECT_EQ(shown[j][0], expected[j][0]) << Describe(shown);
        EXPECT_EQ(frames[j].tStart, expected[j][0] * c.rates[0].FrameTime());
    }
    // Frame 10 was made when the layer's sample at 0.36 s arrived, before its picture was shown.
    EXPECT_EQ(shown[10][1], 8);
}

// The slots of the frame limit lie exactly frequency / 30 ticks apart, the remainder carried, at
// a counter frequency that 30 does not divide: each call a tick before a slot's early edge is not
// due, the one on it is, for a thousand seconds.
TEST(ComposeFrameLimit, SlotsKeepTheirPlaceAtAFrequencyThirtyDoesNotDivide)
{
    constexpr LONGLONG kOddFrequency = 10'000'019;  // 19 ticks over a multiple of 30
    constexpr LONGLONG kStart = 5'000'000;
    CTestClockScope clock(kStart, kOddFrequency);
    HRESULT hr = S_OK;
    ComPtr<IUnknown> pUnknown;
    CUnknown* pObject = CFilter::CreateInstance(nullptr, &hr);
    ASSERT_NE(pObject, nullptr);
    ASSERT_EQ(pObject->NonDelegatingQueryInterface(
                  IID_IUnknown, reinterpret_cast<void**>(pUnknown.ReleaseAndGetAddressOf())),
              S_OK);
    auto* pFilter = static_cast<CFilter*>(pObject);
    CAutoLock lock(pFilter->RenderLock());
    ASSERT_TRUE(FrameDue(pFilter)) << "the first call starts the schedule at the start";
    for (std::int64_t k = 1; k <= 30'000; ++k) {
        // Slot k - 1 lies at (k - 1) x F / 30; the next is due from three quarters of an interval
        // after it: the first tick at or after (4k - 1) x F / 120.
        const LONGLONG edge = ((4 * k - 1) * kOddFrequency + 119) / 120;
        clock.Set(kStart + edge - 1, kOddFrequency);
        ASSERT_FALSE(FrameDue(pFilter)) << "slot " << k;
        clock.Set(kStart + edge, kOddFrequency);
        ASSERT_TRUE(FrameDue(pFilter)) << "slot " << k;
    }
}

}  // namespace
