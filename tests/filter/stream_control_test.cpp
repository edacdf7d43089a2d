// End of stream, flushes and new segments on the mixer's inputs, through a real graph.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/media/mtype.h"
#include "tests/filter/compose_harness.h"

using namespace compose_test;
using namespace std::chrono_literals;

namespace {

constexpr LONG kW = 8;
constexpr LONG kH = 4;

// Two connected inputs (and the spare Input2), the output connected, running.
struct TwoInputs {
    explicit TwoInputs(bool connectOutput = true)
    {
        mt = VideoType(MEDIASUBTYPE_RGB32, kW, kH);
        rig.AddInput(mt);
        rig.AddInput(mt);
        if (connectOutput) {
            EXPECT_EQ(rig.ConnectOutput(), S_OK);
        }
        EXPECT_EQ(rig.Run(), S_OK);
        frame = PatternFrame(mt, 2);
    }
    CMixerRig rig;
    CMediaType mt;
    std::vector<BYTE> frame;
};

TEST(StreamControlEndOfStream, GoesOnOnceEveryConnectedInputHasEndedAndAgainAfterThat)
{
    TwoInputs t;
    ASSERT_NE(t.rig.InputPin(2), nullptr);  // the spare input never holds it back
    EXPECT_EQ(t.rig.InputPin(0)->EndOfStream(), S_OK);
    EXPECT_EQ(t.rig.Sink()->EndOfStreamCount(), 0);
    EXPECT_EQ(t.rig.InputPin(1)->EndOfStream(), S_OK);
    EXPECT_EQ(t.rig.Sink()->EndOfStreamCount(), 1);
    EXPECT_EQ(t.rig.InputPin(0)->EndOfStream(), S_OK);
    EXPECT_EQ(t.rig.InputPin(1)->EndOfStream(), S_OK);
    EXPECT_EQ(t.rig.Sink()->EndOfStreamCount(), 3);
}

TEST(StreamControlEndOfStream, FlagsSurviveAFlushAndAreClearedByTheNextStart)
{
    TwoInputs t;
    EXPECT_EQ(t.rig.InputPin(0)->EndOfStream(), S_OK);
    EXPECT_EQ(t.rig.InputPin(0)->BeginFlush(), S_OK);
    EXPECT_EQ(t.rig.InputPin(0)->EndFlush(), S_OK);
    EXPECT_EQ(t.rig.InputPin(1)->EndOfStream(), S_OK);
    EXPECT_EQ(t.rig.Sink()->EndOfStreamCount(), 1);

    ASSERT_EQ(t.rig.Stop(), S_OK);
    ASSERT_EQ(t.rig.Run(), S_OK);
    EXPECT_EQ(t.rig.InputPin(1)->EndOfStream(), S_OK);
    EXPECT_EQ(t.rig.Sink()->EndOfStreamCount(), 1);
}

TEST(StreamControlFlush, IsPassedOnAtOnceAndRefusesSamplesUntilItEnds)
{
    TwoInputs t;
    EXPECT_EQ(t.rig.InputPin(1)->BeginFlush(), S_OK);
    EXPECT_EQ(t.rig.Sink()->BeginFlushCount(), 1);
    EXPECT_EQ(t.rig.PushDue(1, t.frame), S_FALSE);
    EXPECT_EQ(t.rig.PushDue(0, t.frame), S_OK);  // only the flushing input refuses
    EXPECT_EQ(t.rig.InputPin(1)->EndFlush(), S_OK);
    EXPECT_EQ(t.rig.Sink()->EndFlushCount(), 1);
    EXPECT_EQ(t.rig.PushDue(1, t.frame), S_OK);
}

TEST(StreamControlSegment, IsPassedOnAndRecordedOnThePin)
{
    TwoInputs t;
    EXPECT_EQ(t.rig.InputPin(1)->NewSegment(100, 900, 2.0), S_OK);
    const auto segments = t.rig.Sink()->Segments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0], std::make_tuple(REFERENCE_TIME{100}, REFERENCE_TIME{900}, 2.0));
    CInputPin* pPin = t.rig.Mixer()->GetInputPin(1);
    EXPECT_EQ(pPin->CurrentStartTime(), 100);
    EXPECT_EQ(pPin->CurrentStopTime(), 900);
    EXPECT_EQ(pPin->CurrentRate(), 2.0);
}

// Without an output connection every forwarding fails; the flush leaves the input accepting
// samples and the segment is not recorded.
TEST(StreamControlUnconnectedOutput, FailsWithNotConnectedAndChangesNothing)
{
    TwoInputs t(/*connectOutput=*/false);
    CInputPin* pPin = t.rig.Mixer()->GetInputPin(0);
    EXPECT_EQ(pPin->BeginFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_FALSE(pPin->IsFlushing());
    EXPECT_EQ(t.rig.Push(0, t.frame), E_POINTER);  // accepted and due, but there is no device
    EXPECT_EQ(t.rig.Push(0, t.frame), S_OK);       // accepted, not due
    EXPECT_EQ(pPin->EndFlush(), VFW_E_NOT_CONNECTED);
    const REFERENCE_TIME start = pPin->CurrentStartTime();
    EXPECT_EQ(pPin->NewSegment(start + 5, start + 10, 1.0), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(pPin->CurrentStartTime(), start);
    EXPECT_EQ(pPin->EndOfStream(), S_OK);  // only one of two inputs has ended: nothing to send
    EXPECT_EQ(t.rig.InputPin(1)->EndOfStream(), VFW_E_NOT_CONNECTED);
}

// A delivery blocked downstream holds the render lock; control calls then wait for it while
// holding the input lock (and one the filter lock too). A flush must still reach downstream and
// free them all.
TEST(StreamControlFlush, ReleasesADeliveryBlockedDownstreamWhileAControlCallWaits)
{
    TwoInputs t;
    t.rig.Sink()->SetBlocking(true);
    auto delivery = std::async(std::launch::async, [&] { return t.rig.PushDue(0, t.frame); });
    ASSERT_TRUE(t.rig.Sink()->WaitUntilBlocked(10'000));
    auto control = std::async(std::launch::async, [&] { return t.rig.Control()->SetAlpha(1, 0.25f); });
    // One that holds the filter lock as well while it waits.
    auto typeQuery = std::async(std::launch::async, [&] {
        AM_MEDIA_TYPE mt{};
        const HRESULT hr = t.rig.Control()->GetInputMediaType(0, &mt);
        FreeMediaType(mt);
        return hr;
    });
    EXPECT_EQ(control.wait_for(100ms), std::future_status::timeout);  // waits for the render lock
    EXPECT_EQ(typeQuery.wait_for(1ms), std::future_status::timeout);

    auto flush = std::async(std::launch::async, [&] { return t.rig.InputPin(0)->BeginFlush(); });
    ASSERT_EQ(flush.wait_for(10s), std::future_status::ready) << "the flush did not get through";
    EXPECT_EQ(flush.get(), S_OK);
    ASSERT_EQ(delivery.wait_for(10s), std::future_status::ready) << "the delivery was not released";
    EXPECT_EQ(delivery.get(), S_OK);  // the sink's S_FALSE becomes S_OK
    ASSERT_EQ(control.wait_for(10s), std::future_status::ready) << "the control call never got the lock";
    EXPECT_EQ(control.get(), S_OK);
    ASSERT_EQ(typeQuery.wait_for(10s), std::future_status::ready) << "the type query never got the lock";
    EXPECT_EQ(typeQuery.get(), S_OK);
    EXPECT_EQ(t.rig.InputPin(0)->EndFlush(), S_OK);

    t.rig.Sink()->SetBlocking(false);
    EXPECT_EQ(t.rig.PushDue(0, t.frame), S_OK);
    EXPECT_EQ(t.rig.Sink()->SampleCount(), 1u);
}

}  // namespace
