// CInputPin's frame limit before the output is connected, on a test clock: the first sample
// after the start is due (and finds no device to draw with), the next ones are not until the
// clock moves on by the limit's interval; each is converted all the same. The test clock is our
// performance counter's, which the system's QueryPerformanceCounter has not: Linux only.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "platform/win/win_testing.h"

using orvtest::CTestSource;
using orvtest::Input;
using orvtest::MakeMixer;
using orvtest::Pattern;
using orvtest::VideoType;

namespace {

TEST(InputPinTimingTest, ReceiveBeforeTheOutputIsConnected)
{
    CTestClockScope clock{0, 10'000'000};  // frames are never due unless the test moves the clock
    ComPtr<CFilter> pMixer = MakeMixer();
    ASSERT_TRUE(pMixer);
    CInputPin* pPin = Input(pMixer.Get(), 0);
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 2, 2);
    ComPtr<CTestSource> pSource(new CTestSource(mt));
    ASSERT_EQ(S_OK, pSource->Pin()->Connect(pPin, &mt));
    const auto staging = [&] {
        CAutoLock lock(pMixer->RenderLock());
        const LayerState& layer = pPin->Layer();
        return std::vector<BYTE>(layer.m_pStaging,
                                 layer.m_pStaging + std::size_t{4} * layer.m_nWidth * layer.m_nHeight);
    };
    ASSERT_EQ(S_OK, pSource->Pause());
    ASSERT_EQ(S_OK, pMixer->Pause());
    EXPECT_EQ(E_POINTER, pSource->Pin()->Push(Pattern(16, 1)));  // the first after the start is due
    EXPECT_EQ(Pattern(16, 1), staging());                        // converted all the same
    EXPECT_EQ(S_OK, pSource->Pin()->Push(Pattern(16, 2)));       // not due: no time has passed
    EXPECT_EQ(Pattern(16, 2), staging());
    clock.Advance(10'000'000 / 30);
    EXPECT_EQ(E_POINTER, pSource->Pin()->Push(Pattern(16, 3)));
    EXPECT_EQ(Pattern(16, 3), staging());

    (void)pMixer->Stop();
    (void)pSource->Stop();
    orvtest::DisconnectAllInputs(pMixer.Get());
}

}  // namespace
