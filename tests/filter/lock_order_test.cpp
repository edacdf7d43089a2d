// The three locks under contention: a streaming thread (render lock), control calls (input then
// render lock, some with the filter lock first, the keys and the sampling filter with the layer's
// staging lock between), connection churn on the spare input (filter,
// input and render lock, pins made and destroyed), an application thread taking and dropping
// references on whatever pins exist (the release rule: filter then input lock, and the render
// lock when a surplus input is destroyed) and QueryAccept from yet another thread (none of the
// three). Run under the thread sanitizer, a lock taken out of order is reported as an inversion;
// a deadlock shows as the test's time-out. Afterwards every object is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "filter_test_support.h"
#include "platform/media/capture_sink.h"
#include "platform/media/filter_graph.h"

using orvtest::CTestSource;
using orvtest::MakeMixer;
using orvtest::Pattern;
using orvtest::VideoType;
using namespace std::chrono_literals;

namespace {

TEST(LockOrderTest, StreamingConnectionAndReleaseOnManyThreads)
{
    const long liveAtStart = CModuleCounters::LiveObjects();
    {
        ComPtr<CFilterGraph> pGraph = CFilterGraph::Create();
        ComPtr<CFilter> pMixer = MakeMixer();
        ComPtr<CCaptureSink> pSink = CCaptureSink::Create();
        const CMediaType type = VideoType(MEDIASUBTYPE_RGB32, 32, 16);
        const CMediaType spareType = VideoType(MEDIASUBTYPE_RGB24, 8, 8);
        ComPtr<CTestSource> pStream(new CTestSource(type));
        ComPtr<CTestSource> pSpare(new CTestSource(spareType));
        ASSERT_EQ(S_OK, pGraph->AddFilter(pMixer.Get(), L"Orvalen"));
        ASSERT_EQ(S_OK, pGraph->AddFilter(pSink.Get(), L"Sink"));
        ASSERT_EQ(S_OK, pGraph->AddFilter(pStream.Get(), L"Stream"));
        ASSERT_EQ(S_OK, pGraph->AddFilter(pSpare.Get(), L"Spare"));
        ASSERT_EQ(S_OK, pGraph->Connect(pStream->Pin(), pMixer->GetPin(1), &type));
        ASSERT_EQ(S_OK, pGraph->Connect(pMixer->OutputPin(), pSink->Pin()));
        ComPtr<IOrvalenControl> pControl;
        ASSERT_EQ(S_OK, pMixer->QueryInterface(IID_IOrvalenControl,
                                               reinterpret_cast<void**>(pControl.ReleaseAndGetAddressOf())));
        ComPtr<IOrvalenLayerEffects> pEffects;
        ASSERT_EQ(S_OK, pMixer->QueryInterface(IID_IOrvalenLayerEffects,
                                               reinterpret_cast<void**>(pEffects.ReleaseAndGetAddressOf())));
        ASSERT_EQ(S_OK, pGraph->Run());

        std::atomic<bool> stop{false};
        std::atomic<int> pushes{0}, churns{0}, releases{0};
        std::vector<std::thread> threads;

        threads.emplace_back([&] {  // streaming into Input0
            const std::vector<BYTE> frame = Pattern(32 * 16 * 4);
            for (REFERENCE_TIME t = 0; !stop; t += UNITS / 100) {
                (void)pStream->Pin()->Push(frame, t);
                ++pushes;
                std::this_thread::sleep_for(1ms);
            }
        });
        threads.emplace_back([&] {  // an application's control calls
            for (int i = 0; !stop; ++i) {
                int count = 0;
                (void)pControl->GetInputCount(&count);
                const int index = i % (count + 1);
                (void)pControl->SetAlpha(index, 0.5f);
                (void)pControl->SetRotation(index, 0.1f * static_cast<float>(i % 7), 0, 0);
                (void)pControl->SetInputVisible(index, i % 2);
                AM_MEDIA_TYPE mt{};
                if (pControl->GetInputMediaType(index, &mt) != E_INVALIDARG) FreeMediaType(mt);
                int w = 0, h = 0;
                (void)pControl->GetOutputSize(&w, &h);
                (void)pControl->SetOutputSize(64, 64);  // connected: refused
                (void)pControl->SetBackgroundColor(static_cast<COLORREF>(i));
                // The effects: the keys take the layer's staging lock between the input and
                // render locks, and the sampling filter remakes the layer's textures under them.
                (void)pEffects->SetChromaKey(index, i % 3 != 0, 0x0000FF00, 0.2f, 0.1f, 0.5f);
                (void)pEffects->SetSamplingFilter(index, i % kOrvalenSamplingFilterCount);
                (void)pEffects->SetCrop(index, i % 4, 0, 8, 8);
                (void)pEffects->SetBlendMode(index, i % kOrvalenBlendModeCount);
            }
        });
        threads.emplace_back([&] {  // connection churn on the spare input
            while (!stop) {
                (void)pGraph->Stop();
                ComPtr<IPin> pFree;
                {
                    CAutoLock lock(pMixer->FilterLock());  // the release thread may destroy free inputs
                    pFree = ComPtr<IPin>(pMixer->GetPin(pMixer->GetPinCount() - 1));
                }
                if (pFree && SUCCEEDED(pGraph->Connect(pSpare->Pin(), pFree.Get(), &spareType))) ++churns;
                (void)pGraph->Run();
                std::this_thread::sleep_for(5ms);
                (void)pGraph->Stop();
                (void)pGraph->DisconnectPin(pSpare->Pin());  // leaves two free inputs until a release
                (void)pGraph->Run();
                std::this_thread::sleep_for(5ms);
            }
        });
        threads.emplace_back([&] {  // references taken and dropped on whatever pins exist
            for (int i = 0; !stop; ++i) {
                IPin* pPin = nullptr;
                {
                    // GetPin hands out no reference: take one before the pin can go.
                    CAutoLock lock(pMixer->FilterLock());
                    const int n = pMixer->GetPinCount();
                    pPin = pMixer->GetPin(i % n);
                    if (pPin != nullptr) pPin->AddRef();
                }
                if (pPin == nullptr) continue;
                PIN_INFO info{};
                if (SUCCEEDED(pPin->QueryPinInfo(&info)) && info.pFilter != nullptr) info.pFilter->Release();
                pPin->Release();  // may destroy a surplus free input
                ++releases;
            }
        });
        threads.emplace_back([&] {  // a downstream filter asking about the same format
            const CMediaType same = VideoType(MEDIASUBTYPE_RGB32, 32, 16);
            while (!stop) (void)pMixer->OutputPin()->QueryAccept(&same);
        });

        std::this_thread::sleep_for(2s);
        stop = true;
        for (std::thread& t : threads) t.join();
        ASSERT_EQ(S_OK, pGraph->Stop());

        EXPECT_GT(pushes.load(), 50);
        EXPECT_GT(churns.load(), 5);
        EXPECT_GT(releases.load(), 100);
        EXPECT_GT(pSink->SampleCount(), 0u);
        // At most Input0, the spare's input and one free input are left.
        EXPECT_LE(pMixer->GetPinCount(), 4);
        EXPECT_GE(pMixer->GetPinCount(), 3);

        for (IBaseFilter* p :
             {static_cast<IBaseFilter*>(pMixer.Get()), static_cast<IBaseFilter*>(pSink.Get()),
              static_cast<IBaseFilter*>(pStream.Get()), static_cast<IBaseFilter*>(pSpare.Get())})
            (void)pGraph->RemoveFilter(p);
    }
    EXPECT_EQ(liveAtStart, CModuleCounters::LiveObjects());
}

}  // namespace
