// Push sources of our own (tests/windows/source_frames.h) in the system's filter graph manager,
// into Orvalen.dll and out through the system's sample grabber and null renderer (under Wine in
// CI): an RGB565 input beside an RGB32 one, their picture against the Linux build's picture of
// the same scene, end of stream gathered over inputs of different lengths, and seeking with
// flushes through the graph's IMediaSeeking.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "layers/orvalen_control.h"
#include "platform/com/comptr.h"
#include "tests/windows/device_scenes.h"
#include "tests/windows/graph_support.h"
#include "tests/windows/source_frames.h"

// clang-format off
#include <windows.h>
#include <qedit.h>
// clang-format on

extern "C" const CLSID CLSID_SampleGrabber;
extern "C" const CLSID CLSID_NullRenderer;

namespace {

using namespace orvalen_windows_test;

constexpr REFERENCE_TIME kFrame = UNITS / 10;  // every source here delivers 10 frames a second

// The output frames (RGB565 of 64 x 48, bottom-up) the grabber passes on, each with its start
// time; called on the streaming thread.
class FrameCollector : public ISampleGrabberCB {
public:
    struct Frame {
        REFERENCE_TIME tStart = -1;
        CFrameSource::Clock::time_point arrival;  // when the grabber passed it on
        std::vector<BYTE> data;
        // The RGB565 code of pixel (x, y), counted from the top.
        WORD At(int x, int y) const
        {
            const std::size_t i =
                (static_cast<std::size_t>(kSourceSceneHeight - 1 - y) * kSourceSceneWidth + x) * 2;
            return static_cast<WORD>(data[i] | data[i + 1] << 8);
        }
    };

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
    // Lives in the test fixture, longer than the graph that calls it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* pSample) override
    {
        Frame frame;
        frame.arrival = CFrameSource::Clock::now();
        REFERENCE_TIME tStop = 0;
        if (FAILED(pSample->GetTime(&frame.tStart, &tStop))) frame.tStart = -1;
        BYTE* p = nullptr;
        const std::size_t cb = static_cast<std::size_t>(kSourceSceneWidth) * kSourceSceneHeight * 2;
        if (SUCCEEDED(pSample->GetPointer(&p)) &&
            static_cast<std::size_t>(pSample->GetActualDataLength()) >= cb)
            frame.data.assign(p, p + cb);
        std::lock_guard<std::mutex> lock(m_cs);
        m_frames.push_back(std::move(frame));
        return S_OK;
    }
    std::vector<Frame> Frames()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_frames;
    }

private:
    std::mutex m_cs;
    std::vector<Frame> m_frames;  // m_cs
};

// Pixels that neither the logo strip (rows 10 to 41 and columns 10 on, once it rests) nor a layer
// shrunk to half its size about the centre ever covers, one pixel away from the edges (where the
// system's pixel centres may sample a layer's opposite edge): input 0's own picture.
constexpr int kClearX = 4, kClearY = 45;
// The centre: a layer shrunk to half its size about the centre covers it.
constexpr int kCentreX = kSourceSceneWidth / 2, kCentreY = kSourceSceneHeight / 2;

// RGB565 code of the colour FrameColour gives frame n.
WORD FrameCode(LONGLONG n)
{
    return ToRgb565(SourcePixel(SourcePicture::FrameColour, 1, 1, 0, 0, n));
}

// The frame number a FrameColour code tells (its red bits), or -1 for another colour.
int FrameOf(WORD code)
{
    const int n = code >> 11;
    return FrameCode(n) == code ? n : -1;
}

class SourceGraphTest : public ::testing::Test {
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
        if (m_run) (void)m_run->Stop();
        m_seeking = nullptr;
        m_events = nullptr;
        m_run = nullptr;
        m_control = nullptr;
        m_sink = m_grabberFilter = m_mixer = nullptr;
        m_graph = nullptr;
        m_sources.clear();
        EXPECT_EQ(RunRegsvr32(true), 0u);
        CoUninitialize();
    }

    // A source of each configuration into the mixer's next free input, in order (the first through
    // the graph's Connect, the others through ConnectDirect), then the output into the grabber.
    void Build(const std::vector<FrameSourceConfig>& inputs)
    {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            ComPtr<CFrameSource> source;
            ASSERT_EQ(CFrameSource::Create(inputs[i], &source), S_OK);
            const std::wstring name = L"Source" + std::to_wstring(i);
            ASSERT_EQ(m_graph->AddFilter(source.Get(), name.c_str()), S_OK);
            ComPtr<IPin> input = FreePin(m_mixer.Get(), PINDIR_INPUT);
            ASSERT_TRUE(input);
            const HRESULT hr = i == 0 ? m_graph->Connect(source->Stream(), input.Get())
                                      : m_graph->ConnectDirect(source->Stream(), input.Get(), nullptr);
            ASSERT_EQ(hr, S_OK) << "input " << i;
            m_sources.push_back(std::move(source));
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
        const bool bVideoInfo = mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER);
        const BITMAPINFOHEADER bmi = bVideoInfo
                                         ? reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader
                                         : BITMAPINFOHEADER{};
        CoTaskMemFree(mt.pbFormat);
        ASSERT_EQ(mt.subtype, MEDIASUBTYPE_RGB565) << "the output has input 0's format";
        ASSERT_TRUE(bVideoInfo);
        ASSERT_EQ(bmi.biWidth, kSourceSceneWidth);
        ASSERT_EQ(bmi.biHeight, kSourceSceneHeight) << "bottom-up, as input 0";
        ASSERT_EQ(grabber->SetCallback(&m_collector, 0), S_OK);
    }

    // The event code WaitForCompletion gives within the time (0 when it times out).
    LONG WaitForCompletion(long ms)
    {
        LONG code = 0;
        return m_events->WaitForCompletion(ms, &code) == S_OK ? code : 0;
    }

    // Waits until a frame of stream time tStart or later has come, after the first nSkip frames.
    bool WaitForFrameAt(REFERENCE_TIME tStart, std::size_t nSkip, DWORD ms)
    {
        for (const DWORD t0 = GetTickCount(); GetTickCount() - t0 < ms; Sleep(20)) {
            const std::vector<FrameCollector::Frame> frames = m_collector.Frames();
            for (std::size_t i = nSkip; i < frames.size(); ++i)
                if (frames[i].tStart >= tStart) return true;
        }
        return false;
    }

    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IBaseFilter> m_mixer, m_grabberFilter, m_sink;
    ComPtr<IOrvalenControl> m_control;
    ComPtr<IMediaControl> m_run;
    ComPtr<IMediaEvent> m_events;
    ComPtr<IMediaSeeking> m_seeking;
    std::vector<ComPtr<CFrameSource>> m_sources;
    FrameCollector m_collector;
};

// ---------------------------------------------------------------------------------------------
// The scene against the Linux build's picture of it.

// Histogram buckets of a pixel's difference, in steps of RGB565 (the largest of its channels).
constexpr std::array<int, 6> kStepTops = {0, 1, 2, 4, 8, 63};

std::size_t StepBucket(int d)
{
    return static_cast<std::size_t>(std::lower_bound(kStepTops.begin(), kStepTops.end(), d) -
                                    kStepTops.begin());
}

int StepDifference(WORD a, WORD b)
{
    const int dr = std::abs((a >> 11) - (b >> 11));
    const int dg = std::abs(((a >> 5) & 63) - ((b >> 5) & 63));
    const int db = std::abs((a & 31) - (b & 31));
    return std::max({dr, dg, db});
}

// The bound, in steps of RGB565. The two devices blend the layer at opacity 0.5 with their own
// rounding (Wine's Direct3D 9 on llvmpipe in CI, our integer blend on Linux), which may differ by
// one in 8 bits and so, where that crosses a step, by one step of the output's 5 or 6 bits. Both
// put pixel centres on whole coordinates and sample the same texels, so every pixel stays within
// that step of the same pixel of ours (under Wine on llvmpipe: 29 pixels of 3072 one step off,
// none more); the 3 x 3 histogram is printed to show that no difference is one of place.
constexpr int kStepBound = 1;

TEST_F(SourceGraphTest, TheSceneOfOurSourcesMatchesTheLinuxBuildsPicture)
{
    const std::string reference = std::string(ORVALEN_SOURCE_REFERENCE_DIR) + "/source_scene.ppm";
    std::vector<BYTE> oursBgrx;
    ASSERT_TRUE(ReadScenePpm(reference, kSourceSceneWidth, kSourceSceneHeight, &oursBgrx))
        << "no reference picture " << reference << " (scripts/wine-tests.sh writes it)";
    Build({SourceSceneInput(0), SourceSceneInput(1)});
    ASSERT_EQ(ApplySourceScene(m_control.Get()), S_OK);
    ASSERT_TRUE(SUCCEEDED(m_run->Run()));
    EXPECT_EQ(WaitForCompletion(20000), EC_COMPLETE);
    ASSERT_TRUE(SUCCEEDED(m_run->Stop()));

    const std::vector<FrameCollector::Frame> frames = m_collector.Frames();
    ASSERT_FALSE(frames.empty());
    const auto it = frames.end() - 1;
    ASSERT_GE(it->tStart, 2 * kFrame) << "the last frame comes before both pictures are in";
    ASSERT_FALSE(it->data.empty());
    // The system's picture, for a person to look at beside ours.
    (void)WriteScenePpm(std::string(ORVALEN_SOURCE_OUTPUT_DIR) + "/source_scene_system.ppm",
                        Rgb565FrameToBgrx(it->data.data(), kSourceSceneWidth, kSourceSceneHeight),
                        kSourceSceneWidth, kSourceSceneHeight);

    auto ours = [&](int x, int y) {
        const BYTE* p = &oursBgrx[(static_cast<std::size_t>(y) * kSourceSceneWidth + x) * 4];
        return ToRgb565(static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[1]) << 8 | p[0]);
    };
    std::array<int, kStepTops.size()> same{}, neighbour{};
    int nAbove = 0;
    for (int y = 0; y < kSourceSceneHeight; ++y)
        for (int x = 0; x < kSourceSceneWidth; ++x) {
            const WORD system = it->At(x, y);
            const int d = StepDifference(ours(x, y), system);
            int nearest = d;
            for (int ny = std::max(0, y - 1); ny <= std::min(kSourceSceneHeight - 1, y + 1); ++ny)
                for (int nx = std::max(0, x - 1); nx <= std::min(kSourceSceneWidth - 1, x + 1); ++nx)
                    nearest = std::min(nearest, StepDifference(ours(nx, ny), system));
            ++same[StepBucket(d)];
            ++neighbour[StepBucket(nearest)];
            if (d > kStepBound) ++nAbove;
        }
    auto histogram = [](const std::array<int, kStepTops.size()>& buckets) {
        std::string text;
        int low = 0;
        for (std::size_t i = 0; i < kStepTops.size(); ++i) {
            char cell[40];
            if (low == kStepTops[i])
                std::snprintf(cell, sizeof cell, " [%d]=%d", low, buckets[i]);
            else
                std::snprintf(cell, sizeof cell, " [%d-%d]=%d", low, kStepTops[i], buckets[i]);
            text += cell;
            low = kStepTops[i] + 1;
        }
        return text;
    };
    std::printf("source_scene RGB565 steps, same pixel:%s\n", histogram(same).c_str());
    std::printf("source_scene RGB565 steps, 3 x 3     :%s\n", histogram(neighbour).c_str());
    EXPECT_EQ(nAbove, 0) << nAbove << " pixels differ by more than " << kStepBound
                         << " step from the same pixel of ours";
}

// ---------------------------------------------------------------------------------------------
// End of stream over inputs of different lengths.

// Five frames a second: the filter makes at most 30 frames a second of wall-clock time and holds
// back a frame that comes sooner, so a sample delivered late by more than the gap between the two
// (a loaded machine under Wine) would lose the next one; a long gap keeps the count exact.
constexpr REFERENCE_TIME kEndFrame = UNITS / 5;

struct LengthCase {
    const char* name;
    LONGLONG nFrames0, nFrames1;  // input 0 (RGB565) and input 1 (RGB32)
};

class EndOfStreamTest : public SourceGraphTest, public ::testing::WithParamInterface<LengthCase> {};

// The mixer sends end of stream on once both inputs have ended: the graph completes only after
// the longer input's last frame, and every frame of the longer input after the shorter one's end
// still comes, stamped with its own time. Each frame shows each input's newest picture,
// unchanged through RGB565: input 0's at a pixel of its own, input 1's (shrunk to half) at the
// centre; an ended input shows its last picture.
TEST_P(EndOfStreamTest, TheMixerEndsAfterEveryInputAndTheLongerInputsFramesAllCome)
{
    const LengthCase& c = GetParam();
    FrameSourceConfig in0, in1;
    in0.picture = in1.picture = SourcePicture::FrameColour;
    in0.rtFrameLength = in1.rtFrameLength = kEndFrame;
    in0.nFrames = c.nFrames0;
    in1.nFrames = c.nFrames1;
    in1.subtype = MEDIASUBTYPE_RGB32;
    in1.width = 32;
    in1.height = 24;
    Build({in0, in1});
    ASSERT_EQ(m_control->SetScaling(1, 0.5f, 0.5f), S_OK);
    ASSERT_TRUE(SUCCEEDED(m_run->Run()));
    ASSERT_EQ(WaitForCompletion(20000), EC_COMPLETE);
    const std::vector<FrameCollector::Frame> frames = m_collector.Frames();
    const std::size_t longer = c.nFrames0 > c.nFrames1 ? 0 : 1;
    const LONGLONG nLongDelivered = m_sources[longer]->Stream()->FramesDelivered();
    const auto fills = m_sources[longer]->FillTimes();
    ASSERT_TRUE(SUCCEEDED(m_run->Stop()));

    const LONGLONG nShort = std::min(c.nFrames0, c.nFrames1), nLong = std::max(c.nFrames0, c.nFrames1);
    EXPECT_EQ(nLongDelivered, nLong)
        << "the graph completed before the longer input had delivered every frame";
    ASSERT_FALSE(frames.empty());

    std::string times;
    for (const FrameCollector::Frame& f : frames) times += " " + std::to_string(f.tStart / (UNITS / 1000));
    SCOPED_TRACE("frame times (ms):" + times);
    // From the shorter input's end on, one frame for each of the longer input's samples, in order,
    // but for a sample that came within the frame limit's 1/30 s of the frame before it (a sample
    // delivered late, then one on time, on a loaded machine): the filter drops that one, by design.
    std::vector<REFERENCE_TIME> tail;
    for (const FrameCollector::Frame& f : frames)
        if (f.tStart >= nShort * kEndFrame) tail.push_back(f.tStart);
    std::vector<REFERENCE_TIME> expected;
    for (LONGLONG n = nShort; n < nLong; ++n) {
        const bool bMade = std::find(tail.begin(), tail.end(), n * kEndFrame) != tail.end();
        auto fill = fills.find(n);
        ASSERT_NE(fill, fills.end()) << "frame " << n << " was not delivered";
        // The last frame made before this sample came.
        auto before = std::find_if(frames.rbegin(), frames.rend(), [&](const FrameCollector::Frame& f) {
            return f.arrival < fill->second && f.tStart < n * kEndFrame;
        });
        const bool bWithinLimit = before != frames.rend() &&
                                  fill->second - before->arrival < std::chrono::milliseconds(1000 / 30 + 10);
        // The stream's last sample, when the frame limit held it back, is dropped at the end if its
        // slot has not come by then (the end does not wait for it): on a loaded machine it may be
        // missing, and only it.
        const bool bLastMayBeHeld = n == nLong - 1;
        if (bMade || (!bWithinLimit && !bLastMayBeHeld)) expected.push_back(n * kEndFrame);
    }
    EXPECT_EQ(tail, expected);

    for (const FrameCollector::Frame& f : frames) {
        ASSERT_FALSE(f.data.empty());
        ASSERT_EQ(f.tStart % kEndFrame, 0) << f.tStart;
        const LONGLONG n = f.tStart / kEndFrame;
        // The frame an input shows: this time's or, when the other input's sample of the same
        // time made the frame first, the one before; after its end, its last.
        auto shows = [&](LONGLONG nFrames, WORD code) {
            const int shown = FrameOf(code);
            const LONGLONG last = std::min(n, nFrames - 1);
            return shown == last || (n < nFrames && shown == n - 1);
        };
        EXPECT_TRUE(shows(c.nFrames0, f.At(kClearX, kClearY)))
            << "input 0 at " << n << ": 0x" << std::hex << f.At(kClearX, kClearY);
        EXPECT_TRUE(shows(c.nFrames1, f.At(kCentreX, kCentreY)))
            << "input 1 at " << n << ": 0x" << std::hex << f.At(kCentreX, kCentreY);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, EndOfStreamTest,
                         ::testing::Values(LengthCase{"Input0Shorter", 3, 8},
                                           LengthCase{"Input1Shorter", 8, 3}),
                         [](const ::testing::TestParamInfo<LengthCase>& param) {
                             return std::string(param.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Seeking.

// The graph's seeking reaches our source through the mixer: the duration is the source's; a seek
// while running flushes and the stream starts again at stream time 0 with the frame at the new
// position; after Stop, a seek to the start and Run, the whole stream plays again, in its own
// colours.
TEST_F(SourceGraphTest, SeekingReachesOurSourceThroughTheMixer)
{
    FrameSourceConfig config;
    config.picture = SourcePicture::FrameColour;
    config.nFrames = 20;
    Build({config});
    LONGLONG duration = 0;
    ASSERT_EQ(m_seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 20 * kFrame);

    ASSERT_TRUE(SUCCEEDED(m_run->Run()));
    ASSERT_TRUE(WaitForFrameAt(3 * kFrame, 0, 10000)) << "no frames while running";
    const std::size_t nBefore = m_collector.Frames().size();
    LONGLONG start = 12 * kFrame;
    ASSERT_TRUE(SUCCEEDED(
        m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)));
    EXPECT_EQ(WaitForCompletion(20000), EC_COMPLETE)
        << "the graph did not complete after a seek while running";
    std::vector<FrameCollector::Frame> frames = m_collector.Frames();

    // Frames from before the seek show their own times; after it, the stream starts again at 0
    // with frame 12, and ends with frame 19 at 0.7 s.
    std::size_t restart = nBefore;
    while (restart < frames.size() && (restart == 0 || frames[restart].tStart > frames[restart - 1].tStart))
        ++restart;
    ASSERT_LT(restart, frames.size()) << "no frame after the seek started the stream again";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const LONGLONG n = frames[i].tStart / kFrame + (i >= restart ? 12 : 0);
        EXPECT_EQ(FrameOf(frames[i].At(kClearX, kClearY)), n) << "frame " << i << " at " << frames[i].tStart;
    }
    EXPECT_EQ(frames.back().tStart, 7 * kFrame);

    // Stopped, sought back to the start and run again: all 20 frames once more.
    ASSERT_TRUE(SUCCEEDED(m_run->Stop()));
    start = 0;
    ASSERT_TRUE(SUCCEEDED(
        m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)));
    const std::size_t nFirstRun = frames.size();
    ASSERT_TRUE(SUCCEEDED(m_run->Run()));
    // The graph keeps its completion signalled across Stop and Run, so the end is seen at the
    // source: once it has delivered all 20 frames, each has been mixed (or dropped by the frame
    // limit) and handed to the grabber on the same thread.
    CSeekingSourceStream* pStream = m_sources[0]->Stream();
    for (const DWORD t0 = GetTickCount(); pStream->FramesDelivered() < 20 && GetTickCount() - t0 < 20000;)
        Sleep(20);
    ASSERT_EQ(pStream->FramesDelivered(), 20) << "the second run did not reach its end";
    frames = m_collector.Frames();
    ASSERT_GT(frames.size(), nFirstRun + 10) << "the second run made too few frames";
    EXPECT_EQ(frames[nFirstRun].tStart, 0);
    for (std::size_t i = nFirstRun; i < frames.size(); ++i)
        EXPECT_EQ(FrameOf(frames[i].At(kClearX, kClearY)), frames[i].tStart / kFrame)
            << "second run, frame " << i - nFirstRun << " at " << frames[i].tStart;
}

}  // namespace
