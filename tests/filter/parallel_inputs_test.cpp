// Inputs convert their samples side by side: a conversion runs under its input's own staging
// lock, outside the render lock, and only the upload and the composition wait for one another.
// Frames made by one input while another converts show each layer's last whole picture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "platform/d3d9/d3d9_testing.h"
#include "tests/filter/compose_harness.h"

using namespace compose_test;

namespace {

std::atomic<int> g_nConverted{0};

void CountConversion(CInputPin*)
{
    ++g_nConverted;
}

class ConversionHookScope {
public:
    ConversionHookScope()
    {
        g_nConverted = 0;
        CInputPin::SetAfterConversionHookForTesting(&CountConversion);
    }
    ~ConversionHookScope() { CInputPin::SetAfterConversionHookForTesting(nullptr); }
};

// While a control call or another input holds the render lock, a sample is still converted;
// it is uploaded once the lock is free.
TEST(ParallelInputs, ASampleIsConvertedWhileTheRenderLockIsHeldElsewhere)
{
    CMixerRig rig;
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB24, 64, 48);
    rig.AddInput(mt);
    rig.AddInput(mt);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    ConversionHookScope hook;
    std::atomic<HRESULT> hrPush{E_PENDING};
    std::thread streaming;
    {
        CAutoLock lock(rig.Mixer()->RenderLock());
        streaming = std::thread([&] { hrPush = rig.Push(1, PatternFrame(mt, 5)); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (g_nConverted.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(g_nConverted.load(), 1) << "the conversion waited for the render lock";
        EXPECT_EQ(hrPush.load(), E_PENDING) << "the upload did not wait for the render lock";
    }
    streaming.join();
    EXPECT_EQ(hrPush.load(), S_OK);
}

// Streaming starts with every layer's back texture made, so that the first samples of all the
// inputs, arriving together, only change textures' places under the render lock: no texture is
// made then, and the frames show the pictures.
TEST(ParallelInputs, TheFirstSamplesAfterTheStartMakeNoTexture)
{
    CMixerRig rig;
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 64, 48);
    rig.AddInput(mt);
    rig.AddInput(mt);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    const long nObjects = LiveD3D9ObjectCountForTesting();
    ASSERT_EQ(rig.Push(1, PatternFrame(mt, 7)), S_OK);
    ASSERT_EQ(rig.PushDue(0, PatternFrame(mt, 8)), S_OK);
    EXPECT_EQ(LiveD3D9ObjectCountForTesting(), nObjects);
    ASSERT_GE(rig.Sink()->SampleCount(), 1u);
    // The output shows input 1 drawn over input 0, both opaque and full frame.
    const std::vector<BYTE> last = rig.Sink()->Samples().back().data;
    const std::vector<BYTE> expected = WithOpaqueX(PatternFrame(mt, 7));
    ASSERT_GE(last.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), last.begin()));
    // After a stop and a new start the back textures are there already.
    ASSERT_EQ(rig.Stop(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    EXPECT_EQ(LiveD3D9ObjectCountForTesting(), nObjects);
}

// Input 0 makes a frame with every sample while input 1, an opaque layer over the whole frame,
// converts solid pictures of two colours as fast as it can on a thread of its own. Every frame
// shows input 1 whole in one of the two colours: never a picture half converted or half uploaded.
TEST(ParallelInputs, FramesMadeByOneInputWhileAnotherConverts)
{
    CMixerRig rig;
    constexpr LONG kW = 160, kH = 128;
    const CMediaType mt0 = VideoType(MEDIASUBTYPE_RGB32, kW, kH);
    const CMediaType mt1 = VideoType(MEDIASUBTYPE_RGB24, kW, kH);
    rig.AddInput(mt0);
    rig.AddInput(mt1);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    const BYTE colourA[3] = {0x10, 0x80, 0xF0}, colourB[3] = {0xE0, 0x40, 0x20};
    const std::vector<BYTE> frameA = SolidFrame(mt1, colourA), frameB = SolidFrame(mt1, colourB);
    const std::vector<BYTE> frame0 = PatternFrame(mt0, 1);

    ASSERT_EQ(rig.Push(1, frameA), S_OK);  // input 1 holds a picture before the first frame
    constexpr int kFrames = 150;
    std::atomic<bool> done{false};
    std::thread input1([&] {
        for (int i = 0; !done.load(); ++i) ASSERT_EQ(rig.Push(1, i % 2 ? frameB : frameA), S_OK);
    });
    for (int f = 0; f < kFrames; ++f) ASSERT_EQ(rig.PushDue(0, frame0), S_OK);
    done = true;
    input1.join();

    // Rows more than the logo's height and offset from either edge, which the logo never covers.
    const auto samples = rig.Sink()->Samples();
    ASSERT_GE(samples.size(), std::size_t{kFrames});
    std::set<std::uint32_t> seen;
    for (const CapturedSample& s : samples) {
        std::set<std::uint32_t> pixels;
        for (LONG y = 48; y < kH - 48; ++y)
            for (LONG x = 0; x < kW; ++x) {
                std::uint32_t p;
                std::memcpy(&p, s.data.data() + (y * kW + x) * 4, 4);
                pixels.insert(p);
            }
        EXPECT_EQ(pixels.size(), 1u) << "a frame shows parts of two pictures of input 1";
        seen.insert(pixels.begin(), pixels.end());
    }
    const std::set<std::uint32_t> colours = {0xFFF08010u, 0xFF2040E0u};
    for (const std::uint32_t p : seen) EXPECT_EQ(colours.count(p), 1u) << "pixel " << std::hex << p;
}

}  // namespace
