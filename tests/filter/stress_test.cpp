// Four inputs streaming at their own rates and sizes on their own threads, two threads calling
// every control method in a loop, and a thread connecting and disconnecting a fifth source on the
// spare input, for a bounded time. Meant to run under the thread sanitizer as well: no race, no
// deadlock (the test's time-out), and every delivered frame made of colours the scene can give.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numbers>
#include <set>
#include <thread>

#include "formats/conversions.h"
#include "platform/com/memory.h"
#include "platform/media/mtype.h"
#include "tests/filter/compose_harness.h"

using namespace compose_test;
using namespace std::chrono_literals;

namespace {

constexpr LONG kOutW = 64;
constexpr LONG kOutH = 96;
constexpr COLORREF kBackground = 0x00102030;  // red 0x30, green 0x20, blue 0x10

using Colour = std::tuple<int, int, int>;  // blue, green, red

// The staging colour of a solid frame: the frame converted as the input pin converts it.
Colour StagingColour(const CMediaType& mt, const std::vector<BYTE>& frame)
{
    std::vector<BYTE> px(8);
    if (*mt.Subtype() == MEDIASUBTYPE_RGB24) Rgb24ToBgra(frame.data(), 3, px.data(), 4, 1, 1);
    if (*mt.Subtype() == MEDIASUBTYPE_RGB565) Rgb565ToBgra(frame.data(), 2, px.data(), 4, 1, 1);
    if (*mt.Subtype() == MEDIASUBTYPE_YUY2) Yuy2ToBgra(frame.data(), px.data(), 8, 2, 1);
    if (*mt.Subtype() == MEDIASUBTYPE_RGB32) std::copy_n(frame.begin(), 4, px.begin());
    return {px[0], px[1], px[2]};
}

void CallEveryControlMethod(IOrvalenControl* c, unsigned seed, std::atomic<bool>& stop)
{
    unsigned n = seed;
    while (!stop) {
        n = n * 1103515245u + 12345u;
        const int index = static_cast<int>((n >> 16) % 6) - 1;  // -1 .. 4: bad indices too
        const float f = static_cast<float>((n >> 8) % 100) / 100.0f;
        BOOL b = FALSE;
        float x = 0, y = 0, z = 0;
        float m[16] = {};
        int count = 0, w = 0, h = 0;
        COLORREF cr = 0;
        (void)c->SetInputVisible(index, (n & 1) ? TRUE : FALSE);
        (void)c->GetInputVisible(index, &b);
        (void)c->SetScaling(index, 0.5f + f, 1.5f - f);
        (void)c->GetScaling(index, &x, &y);
        (void)c->SetRotation(index, f, -f, 2.0f * std::numbers::pi_v<float> * f);
        (void)c->GetRotation(index, &x, &y, &z);
        (void)c->SetTranslation(index, f - 0.5f, 0.5f - f, f);
        (void)c->GetTranslation(index, &x, &y, &z);
        for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f - f / 2 : 0.0f;
        m[15] = 1.0f;
        (void)c->SetTransform(index, (n & 2) ? m : nullptr);
        (void)c->GetTransform(index, m);
        (void)c->SetAlpha(index, (n & 4) ? 1.0f : 0.0f);  // opaque or clear: no blended colours
        (void)c->GetAlpha(index, &x);
        (void)c->SetDepthTest(index, (n & 8) ? TRUE : FALSE);
        (void)c->GetDepthTest(index, &b);
        (void)c->GetInputCount(&count);
        BSTR name = nullptr;
        if (SUCCEEDED(c->GetInputName(index, &name))) SysFreeString(name);
        AM_MEDIA_TYPE mt{};
        (void)c->GetInputMediaType(index, &mt);
        FreeMediaType(mt);
        (void)c->SetBackgroundColor(kBackground);
        (void)c->GetBackgroundColor(&cr);
        (void)c->SetOutputSize(32, 32);  // refused while the output is connected
        (void)c->GetOutputSize(&w, &h);
    }
}

TEST(StressMixer, StreamingControlAndConnectionChurnTogether)
{
    CMixerRig rig(/*plainOutputSamples=*/false, /*realClock=*/true);
    const std::vector<CMediaType> types = {
        VideoType(MEDIASUBTYPE_RGB32, kOutW, kOutH), VideoType(MEDIASUBTYPE_RGB24, 40, -30),
        VideoType(MEDIASUBTYPE_RGB565, 24, 24), VideoType(MEDIASUBTYPE_YUY2, 32, 16)};
    // One pixel of each format (a macropixel of two for YUY2): blue, green, magenta, red.
    const std::vector<std::vector<BYTE>> pixels = {
        {200, 10, 10, 0}, {10, 200, 10}, {0x1F, 0xF8}, {81, 90, 81, 240}};
    std::vector<std::vector<BYTE>> frames;
    std::set<Colour> allowed = {{0x10, 0x20, 0x30}, {255, 255, 255}};  // background; a layer without texture
    for (std::size_t k = 0; k < types.size(); ++k) {
        rig.AddInput(types[k]);
        frames.push_back(SolidFrame(types[k], pixels[k]));
        allowed.insert(StagingColour(types[k], frames.back()));
    }
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    ASSERT_EQ(rig.Control()->SetBackgroundColor(kBackground), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    for (std::size_t k = 0; k < types.size(); ++k) (void)rig.Push(static_cast<int>(k), frames[k]);
    // Frames made before every input has had a picture show textures that hold none yet.
    const std::size_t firstChecked = rig.Sink()->SampleCount();

    const CMediaType spareType = VideoType(MEDIASUBTYPE_RGB32, 16, 16);
    ComPtr<CFrameSource> pSpare = rig.MakeSource(spareType);

    std::atomic<bool> stop{false};
    std::atomic<int> pushes{0};
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < types.size(); ++k) {
        threads.emplace_back([&, k] {
            const auto period = std::chrono::milliseconds(3 + 4 * k);
            REFERENCE_TIME t = 0;
            while (!stop) {
                SampleFields fields;
                fields.tStart = t;
                fields.tStop = t + 10000;
                t += 10000;
                (void)rig.Push(static_cast<int>(k), frames[k], fields);
                ++pushes;
                std::this_thread::sleep_for(period);
            }
        });
    }
    for (unsigned seed : {1u, 2u}) {
        threads.emplace_back([&, seed] { CallEveryControlMethod(rig.Control(), seed, stop); });
    }
    std::atomic<int> churns{0};
    threads.emplace_back([&] {
        // The graph connects only while stopped: stop, connect the spare source, run, then undo.
        while (!stop) {
            (void)rig.Stop();
            IPin* pFree = rig.Mixer()->GetPin(5);
            if (pFree && SUCCEEDED(rig.Graph()->Connect(pSpare->Pin(), pFree, &spareType))) ++churns;
            (void)rig.Run();
            std::this_thread::sleep_for(60ms);
            (void)rig.Stop();
            (void)rig.Graph()->DisconnectPin(pSpare->Pin());
            (void)rig.Run();
            std::this_thread::sleep_for(60ms);
        }
    });

    std::this_thread::sleep_for(3s);
    stop = true;
    for (auto& t : threads) t.join();
    ASSERT_EQ(rig.Stop(), S_OK);

    EXPECT_GT(pushes.load(), 100);
    EXPECT_GT(churns.load(), 2);
    const auto samples = rig.Sink()->Samples();
    EXPECT_GT(samples.size(), 5u);
    for (std::size_t i = firstChecked; i < samples.size(); ++i) {
        const CapturedSample& s = samples[i];
        ASSERT_GE(s.data.size(), static_cast<std::size_t>(kOutW) * kOutH * 4);
        ASSERT_EQ(s.hrTime, S_OK) << "frame " << i;
        ASSERT_LT(s.tStart, s.tStop);
        // Outside the logo strip (upright rows 0 .. 41 from column 10 on) every pixel is the
        // background or one input's colour: layers are opaque or clear and sampled by nearest texel.
        for (LONG row = 0; row < kOutH; ++row) {
            const LONG upright = kOutH - 1 - row;
            for (LONG x = 0; x < kOutW; ++x) {
                if (upright < 42 && x >= 10) continue;
                const BYTE* p = s.data.data() + (static_cast<std::size_t>(row) * kOutW + x) * 4;
                ASSERT_TRUE(allowed.count({p[0], p[1], p[2]}))
                    << "frame " << i << " pixel " << x << "," << upright << " = " << int(p[0]) << ","
                    << int(p[1]) << "," << int(p[2]);
            }
        }
    }
}

}  // namespace
