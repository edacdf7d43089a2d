// Orvalen.dll running in the system's filter graph manager (through Wine in CI): seeking and
// flushing through the graph's IMediaSeeking, and the
// control interface called from another thread while the graph runs. The sources are RGB32 AVI
// files of one colour each through the system's source and splitter; the output goes through a
// sample grabber, whose callback records every frame's time and centre pixel.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "layers/orvalen_control.h"
#include "platform/com/comptr.h"
#include "tests/windows/graph_support.h"

// clang-format off
#include <windows.h>
#include <qedit.h>
// clang-format on

extern "C" const CLSID CLSID_SampleGrabber;
extern "C" const CLSID CLSID_NullRenderer;

namespace {

using namespace orvalen_windows_test;

constexpr LONGLONG kSecond = 10000000;  // REFERENCE_TIME units

struct Frame {
    double time;      // the sample's start, seconds of stream time (-1: none)
    COLORREF centre;  // RGB of the centre pixel
    COLORREF clear;   // RGB of a pixel that the logo strip never covers (kClearX, kClearY)
};

// The logo strip slides down one row with each composed frame, from above the picture until it
// rests at row 10, column 10, 32 rows high, and its place is kept across Stop and Run: from about
// the 42nd frame the filter makes it covers the centre of a 64 x 48 picture. Rows 42 and below,
// and columns 0 to 9, stay clear of it (one row and column away from the edges, where the system's
// pixel centres can sample the opposite edge of a layer).
constexpr int kClearX = 4, kClearY = 45;  // counted from the top

// Records each output frame (RGB32, 64 x 48) the grabber passes on; called on the streaming thread.
class FrameRecorder : public ISampleGrabberCB {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the test's stack, longer than the graph that calls it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* pSample) override
    {
        Frame frame{-1.0, CLR_INVALID, CLR_INVALID};
        REFERENCE_TIME tStart = 0, tStop = 0;
        if (SUCCEEDED(pSample->GetTime(&tStart, &tStop))) frame.time = static_cast<double>(tStart) / 1e7;
        BYTE* pBuffer = nullptr;
        if (SUCCEEDED(pSample->GetPointer(&pBuffer)) &&
            pSample->GetActualDataLength() >= kWidth * kHeight * 4) {
            frame.centre = PixelAt(pBuffer, kWidth / 2, kHeight / 2);
            frame.clear = PixelAt(pBuffer, kClearX, kClearY);
        }
        std::lock_guard<std::mutex> lock(m_cs);
        m_frames.push_back(frame);
        return S_OK;
    }
    std::vector<Frame> Frames()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_frames;
    }
    // The output's rows run bottom-up when its height is positive (set before the graph runs).
    void SetBottomUp(bool bBottomUp) { m_bBottomUp = bBottomUp; }

private:
    static constexpr int kWidth = 64, kHeight = 48;

    // Pixel (x, y), counted from the top of the picture, as RGB.
    COLORREF PixelAt(const BYTE* pBuffer, int x, int y) const
    {
        const int row = m_bBottomUp ? kHeight - 1 - y : y;
        const BYTE* p = pBuffer + (static_cast<std::size_t>(row) * kWidth + x) * 4;
        return RGB(p[2], p[1], p[0]);
    }

    bool m_bBottomUp = true;
    std::mutex m_cs;
    std::vector<Frame> m_frames;  // m_cs
};

std::wstring AviFile(const char* stem)
{
    return SystemPath((std::string(ORVALEN_AVI_DIR) + "/" + stem + ".avi").c_str());
}

bool Near(COLORREF a, COLORREF b, int tolerance)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance &&
           std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

constexpr COLORREF kLongColour = RGB(0xCC, 0x66, 0x33);  // rgb32_long.avi: 3 s at 10 frames a second

// The mixer between AVI sources and a sample grabber with a null renderer after it, in the
// system's graph, with the module registered for the test's time.
class SystemGraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(RunRegsvr32(false), 0u);
        m_graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
        m_mixer = Create<IBaseFilter>(CLSID_OrvalenFilter, IID_IBaseFilter);
        m_grabberFilter = Create<IBaseFilter>(CLSID_SampleGrabber, IID_IBaseFilter);
        m_sink = Create<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
        ASSERT_TRUE(m_graph && m_mixer && m_grabberFilter && m_sink);
        ASSERT_EQ(m_graph->AddFilter(m_mixer.Get(), L"Orvalen"), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_grabberFilter.Get(), L"Grabber"), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_sink.Get(), L"Sink"), S_OK);
        ASSERT_EQ(m_mixer->QueryInterface(IID_IOrvalenControl,
                                          reinterpret_cast<void**>(m_control.ReleaseAndGetAddressOf())),
                  S_OK);
        ASSERT_EQ(m_graph->QueryInterface(IID_IMediaControl,
                                          reinterpret_cast<void**>(m_run.ReleaseAndGetAddressOf())),
                  S_OK);
        ASSERT_EQ(m_graph->QueryInterface(IID_IMediaEvent,
                                          reinterpret_cast<void**>(m_events.ReleaseAndGetAddressOf())),
                  S_OK);
        ASSERT_EQ(m_graph->QueryInterface(IID_IMediaSeeking,
                                          reinterpret_cast<void**>(m_seeking.ReleaseAndGetAddressOf())),
                  S_OK);
    }
    void TearDown() override
    {
        if (m_run) m_run->Stop();
        m_seeking = nullptr;
        m_events = nullptr;
        m_run = nullptr;
        m_control = nullptr;
        m_sink = m_grabberFilter = m_mixer = nullptr;
        m_graph = nullptr;
        EXPECT_EQ(RunRegsvr32(true), 0u);
        CoUninitialize();
    }

    // Each stem's file into the next free input, in order, then the output into the grabber.
    void Build(std::initializer_list<const char*> stems)
    {
        for (const char* stem : stems) {
            ComPtr<IBaseFilter> source;
            ASSERT_EQ(
                m_graph->AddSourceFilter(AviFile(stem).c_str(), nullptr, source.ReleaseAndGetAddressOf()),
                S_OK)
                << stem;
            ASSERT_EQ(m_graph->Connect(FreePin(source.Get(), PINDIR_OUTPUT).Get(),
                                       FreePin(m_mixer.Get(), PINDIR_INPUT).Get()),
                      S_OK)
                << stem;
        }
        ASSERT_EQ(m_graph->Connect(FreePin(m_mixer.Get(), PINDIR_OUTPUT).Get(),
                                   FreePin(m_grabberFilter.Get(), PINDIR_INPUT).Get()),
                  S_OK);
        ASSERT_EQ(m_graph->Connect(FreePin(m_grabberFilter.Get(), PINDIR_OUTPUT).Get(),
                                   FreePin(m_sink.Get(), PINDIR_INPUT).Get()),
                  S_OK);
        ComPtr<ISampleGrabber> grabber;
        ASSERT_EQ(m_grabberFilter->QueryInterface(IID_ISampleGrabber,
                                                  reinterpret_cast<void**>(grabber.ReleaseAndGetAddressOf())),
                  S_OK);
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(grabber->GetConnectedMediaType(&mt), S_OK);
        ASSERT_EQ(mt.formattype, FORMAT_VideoInfo);
        m_recorder.SetBottomUp(reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biHeight > 0);
        CoTaskMemFree(mt.pbFormat);
        ASSERT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
        ASSERT_EQ(grabber->SetCallback(&m_recorder, 0), S_OK);
    }

    // The event code WaitForCompletion gives within the time (0 when it times out).
    LONG WaitForCompletion(long ms)
    {
        LONG code = 0;
        return m_events->WaitForCompletion(ms, &code) == S_OK ? code : 0;
    }

    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IBaseFilter> m_mixer, m_grabberFilter, m_sink;
    ComPtr<IOrvalenControl> m_control;
    ComPtr<IMediaControl> m_run;
    ComPtr<IMediaEvent> m_events;
    ComPtr<IMediaSeeking> m_seeking;
    FrameRecorder m_recorder;
};

// The graph's seeking reaches the source through the mixer's output: the duration is input 0's,
// a seek back while running flushes the graph and the stream starts again from that position,
// and a graph run to its end and sought back to the start runs to completion once more.
TEST_F(SystemGraphTest, SeekingThroughTheMixerFlushesAndRestarts)
{
    Build({"rgb32_long"});
    LONGLONG duration = 0;
    ASSERT_EQ(m_seeking->GetDuration(&duration), S_OK);
    EXPECT_NEAR(static_cast<double>(duration), 3.0 * kSecond, 0.15 * kSecond);

    ASSERT_TRUE(SUCCEEDED(m_run->Run()));
    Sleep(1500);
    const std::size_t nBefore = m_recorder.Frames().size();
    EXPECT_GT(nBefore, 0u) << "no frames while running";
    LONGLONG start = kSecond / 2;
    ASSERT_TRUE(SUCCEEDED(
        m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)));
    EXPECT_EQ(WaitForCompletion(30000), EC_COMPLETE)
        << "the graph did not complete after a seek while running";

    std::vector<Frame> frames = m_recorder.Frames();
    ASSERT_GT(frames.size(), nBefore);
    // After the seek the stream starts again at 0 (times are relative to the new start) and
    // covers the rest of the file, 2.5 s.
    bool bRestarted = false;
    for (std::size_t i = nBefore; i < frames.size(); ++i)
        if (frames[i].time < frames[i - 1].time) bRestarted = true;
    EXPECT_TRUE(bRestarted) << "no frame after the seek started the stream again";
    EXPECT_NEAR(frames.back().time, 2.4, 0.3);

    ASSERT_TRUE(SUCCEEDED(m_run->Stop()));
    start = 0;
    ASSERT_TRUE(SUCCEEDED(
        m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)));
    const std::size_t nFirstRun = m_recorder.Frames().size();
    ASSERT_TRUE(SUCCEEDED(m_run->Run()));
    // The system's graph keeps its completion signalled across Stop and Run, so the second
    // run's end is seen in the frames: the last one is the file's last.
    for (DWORD t0 = GetTickCount(); GetTickCount() - t0 < 30000; Sleep(100)) {
        frames = m_recorder.Frames();
        if (frames.size() > nFirstRun && frames.back().time > 2.85) break;
    }
    Sleep(300);
    frames = m_recorder.Frames();
    ASSERT_GT(frames.size(), nFirstRun + 20) << "the second run did not play the file again";
    EXPECT_GT(frames.back().time, 2.5);
    // Both runs show the file's colour. The centre is checked only while the logo strip has not
    // reached it: the strip keeps moving on across the runs, and over it the centre is the
    // file's colour blended with the logo.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const char* run = i < nFirstRun ? "first run" : "second run";
        EXPECT_TRUE(Near(frames[i].clear, kLongColour, 1))
            << run << ", frame " << i << " at " << frames[i].time << ": " << std::hex << frames[i].clear;
        if (i < 40) {
            EXPECT_TRUE(Near(frames[i].centre, kLongColour, 1))
                << run << ", frame " << i << " at " << frames[i].time << ": " << std::hex << frames[i].centre;
        }
    }
}

// IOrvalenControl from a thread of its own while the graph runs: every call returns (no lock
// cycle with the streaming thread), and the change reaches the frames that follow it.
TEST_F(SystemGraphTest, ControlFromAnotherThreadWhileRunningReachesTheFrames)
{
    Build({"rgb32_long"});
    ASSERT_TRUE(SUCCEEDED(m_run->Run()));
    Sleep(700);
    std::atomic<int> nFailures{0};
    std::atomic<bool> bDone{false};
    std::thread caller([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Toggle while frames are made, then leave input 0 invisible.
        for (int i = 0; i < 200; ++i) {
            float alpha = 0;
            if (m_control->SetAlpha(0, (i % 2) ? 1.0f : 0.5f) != S_OK) ++nFailures;
            if (m_control->GetAlpha(0, &alpha) != S_OK) ++nFailures;
        }
        if (m_control->SetAlpha(0, 0.0f) != S_OK) ++nFailures;
        bDone = true;
        CoUninitialize();
    });
    caller.join();
    EXPECT_TRUE(bDone);
    EXPECT_EQ(nFailures.load(), 0);
    const std::size_t nAtChange = m_recorder.Frames().size();
    EXPECT_EQ(WaitForCompletion(30000), EC_COMPLETE);
    ASSERT_TRUE(SUCCEEDED(m_run->Stop()));

    const std::vector<Frame> frames = m_recorder.Frames();
    ASSERT_GT(frames.size(), nAtChange + 5) << "too few frames after the change to see it";
    EXPECT_TRUE(Near(frames.front().clear, kLongColour, 1)) << "the first frame is not the file's colour";
    // The frame under way when the change came may still have the old alpha; the last one must not.
    EXPECT_FALSE(Near(frames.back().clear, kLongColour, 40)) << "input 0 at alpha 0 still shows";
}

}  // namespace
