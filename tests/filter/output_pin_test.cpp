// COutputPin through a real graph: test-pattern sources on the inputs, the capture sink on the
// output. The one offered type, the format checks, the flip flag, the buffer size with a short
// grant, QueryAccept changing only the stride, the scene built for the agreed size, the output
// size while connected, the seeking pass-through and its binding.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "filter_test_support.h"
#include "platform/d3d9/d3d9_testing.h"
#include "platform/media/capture_sink.h"
#include "platform/media/filter_graph.h"
#include "platform/media/test_pattern.h"
#include "platform/win/win_testing.h"

using orvtest::Input;
using orvtest::MakeMixer;
using orvtest::VideoType;
using orvtest::Vih;

namespace {

// A source whose output pin answers IMediaSeeking with a fixed duration, so that a test can see
// where the mixer's seeking pass-through sends its calls.
class CSeekingSource;

class CSeekingSourcePin final : public orvtest::CTestSourcePin, public IMediaSeeking {
public:
    CSeekingSourcePin(orvtest::CTestSource* pFilter, LONGLONG duration)
        : CTestSourcePin(pFilter, &pFilter->m_cs, &pFilter->m_hr), m_llDuration(duration)
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return CTestSourcePin::QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return CTestSourcePin::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return CTestSourcePin::Release(); }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CTestSourcePin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* pDuration) override
    {
        *pDuration = m_llDuration;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRate(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRate(double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

private:
    LONGLONG m_llDuration;
};

class CSeekingSource final : public orvtest::CTestSource {
public:
    CSeekingSource(const CMediaType& type, LONGLONG duration)
        : CTestSource(type), m_seekingPin(this, duration)
    {
        m_seekingPin.m_offered = type;
    }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_seekingPin : nullptr; }
    IPin* OutputPin() { return &m_seekingPin; }

private:
    CSeekingSourcePin m_seekingPin;
};

class OutputPinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pGraph = CFilterGraph::Create();
        m_pMixer = MakeMixer();
        ASSERT_TRUE(m_pMixer);
        ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pMixer.Get(), L"Orvalen"));
        m_pSink = CCaptureSink::Create();
        ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pSink.Get(), L"Sink"));
        m_pOut = m_pMixer->OutputPin();
        ASSERT_EQ(S_OK,
                  m_pMixer->QueryInterface(IID_IOrvalenControl,
                                           reinterpret_cast<void**>(m_pControl.ReleaseAndGetAddressOf())));
    }
    void TearDown() override { (void)m_pGraph->Stop(); }

    // A test-pattern source connected to the input at list position index.
    HRESULT ConnectSource(int index, const GUID& subtype, LONG width, LONG height, bool topDown = false)
    {
        TestPatternConfig config;
        config.subtype = subtype;
        config.width = width;
        config.height = height;
        config.bTopDown = topDown;
        config.bLive = false;
        ComPtr<CTestPatternSource> pSource;
        HRESULT hr = CTestPatternSource::Create(config, &pSource);
        if (FAILED(hr)) return hr;
        hr = m_pGraph->AddFilter(pSource.Get(), nullptr);
        if (FAILED(hr)) return hr;
        m_sources.push_back(pSource);
        return m_pGraph->Connect(pSource->OutputPin(), Input(m_pMixer.Get(), index));
    }

    HRESULT ConnectOutput(const AM_MEDIA_TYPE* pmt = nullptr)
    {
        return m_pGraph->Connect(m_pOut, m_pSink->Pin(), pmt);
    }

    CMediaType Offered()
    {
        CMediaType mt;
        EXPECT_EQ(S_OK, m_pOut->GetMediaType(0, &mt));
        return mt;
    }

    CD3D9TestScope m_faults;
    CTestClockScope m_clock;
    ComPtr<CFilterGraph> m_pGraph;
    std::vector<ComPtr<CTestPatternSource>> m_sources;
    ComPtr<CFilter> m_pMixer;
    ComPtr<CCaptureSink> m_pSink;
    COutputPin* m_pOut = nullptr;
    ComPtr<IOrvalenControl> m_pControl;
};

TEST_F(OutputPinTest, EverythingWaitsForInput0)
{
    CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 64, 48);
    CMediaType offered;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, m_pOut->GetMediaType(0, &offered));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, m_pOut->CheckMediaType(&mt));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, m_pOut->SetMediaType(&mt));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, m_pOut->QueryAccept(&mt));
    EXPECT_TRUE(FAILED(ConnectOutput()));
}

TEST_F(OutputPinTest, OffersInput0sTypeAtItsSize)
{
    ASSERT_EQ(S_OK, ConnectSource(0, MEDIASUBTYPE_RGB24, 640, 480));
    AM_MEDIA_TYPE in{};
    ASSERT_EQ(S_OK, Input(m_pMixer.Get(), 0)->ConnectionMediaType(&in));
    CMediaType mt = Offered();
    EXPECT_EQ(MEDIATYPE_Video, mt.majortype);
    EXPECT_EQ(MEDIASUBTYPE_RGB24, mt.subtype);
    EXPECT_EQ(FORMAT_VideoInfo, mt.formattype);
    ASSERT_EQ(in.cbFormat, mt.cbFormat);
    EXPECT_EQ(640, Vih(mt)->bmiHeader.biWidth);
    EXPECT_EQ(480, Vih(mt)->bmiHeader.biHeight);
    EXPECT_EQ(640u * 480 * 3, Vih(mt)->bmiHeader.biSizeImage);
    EXPECT_EQ(Vih(in)->AvgTimePerFrame, Vih(mt)->AvgTimePerFrame);
    Vih(in)->bmiHeader.biSizeImage = Vih(mt)->bmiHeader.biSizeImage;
    EXPECT_EQ(0, std::memcmp(in.pbFormat, mt.pbFormat, in.cbFormat));  // everything else as input 0's
    FreeMediaType(in);

    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, m_pOut->GetMediaType(1, &mt));
    EXPECT_EQ(E_INVALIDARG, m_pOut->GetMediaType(-1, &mt));
}

TEST_F(OutputPinTest, TopDownInput0StaysTopDown)
{
    ASSERT_EQ(S_OK, ConnectSource(0, MEDIASUBTYPE_RGB32, 640, 480, true));
    CMediaType mt = Offered();
    EXPECT_EQ(-480, Vih(mt)->bmiHeader.biHeight);
    EXPECT_EQ(640u * 480 * 4, Vih(mt)->bmiHeader.biSizeImage);
}

TEST_F(OutputPinTest, ConfiguredSizeShapesTheOffer)
{
    ASSERT_EQ(S_OK, m_pControl->SetOutputSize(320, 240));
    ASSERT_EQ(S_OK, ConnectSource(0, MEDIASUBTYPE_YUY2, 640, 480));
    AM_MEDIA_TYPE in{};
    ASSERT_EQ(S_OK, Input(m_pMixer.Get(), 0)->ConnectionMediaType(&in));
    CMediaType mt = Offered();
    VIDEOINFOHEADER* v = Vih(mt);
    EXPECT_EQ(320, v->bmiHeader.biWidth);
    EXPECT_EQ(240, v->bmiHeader.biHeight);
    EXPECT_EQ(320, v->rcSource.right);
    EXPECT_EQ(240, v->rcSource.bottom);
    EXPECT_EQ(320, v->rcTarget.right);
    EXPECT_EQ(240, v->rcTarget.bottom);
    EXPECT_EQ(320u * 240 * 2, v->bmiHeader.biSizeImage);
    // Everything else is input 0's.
    VIDEOINFOHEADER expected = *Vih(in);
    expected.bmiHeader.biWidth = 320;
    expected.bmiHeader.biHeight = 240;
    expected.rcSource.right = expected.rcTarget.right = 320;
    expected.rcSource.bottom = expected.rcTarget.bottom = 240;
    expected.bmiHeader.biSizeImage = 320 * 240 * 2;
    EXPECT_EQ(0, std::memcmp(&expected, v, sizeof(VIDEOINFOHEADER)));
    EXPECT_EQ(in.lSampleSize, mt.lSampleSize);
    FreeMediaType(in);

    ASSERT_EQ(S_OK, ConnectOutput());
    EXPECT_EQ(320u, m_pSink->ConnectionType().VideoInfo()->bmiHeader.biWidth);
    int w = 0, h = 0;
    EXPECT_EQ(S_OK, m_pControl->GetOutputSize(&w, &h));
    EXPECT_EQ(320, w);
    EXPECT_EQ(240, h);
}

TEST_F(OutputPinTest, CheckMediaTypeTakesOnlyInput0sSubtype)
{
    ASSERT_EQ(S_OK, ConnectSource(0, MEDIASUBTYPE_RGB32, 64, 48));
    struct Case {
        const char* name;
        std::function<void(CMediaType&)> change;
        HRESULT hr;
    };
    const Case cases[] = {
        {"same subtype, any size", [](CMediaType& mt) { Vih(mt)->bmiHeader.biWidth = 1000; }, S_OK},
        {"no format block", [](CMediaType& mt) { mt.ResetFormatBuffer(); }, S_OK},
        {"YUY2", [](CMediaType& mt) { mt.SetSubtype(&MEDIASUBTYPE_YUY2); }, E_INVALIDARG},
        {"VideoInfo2", [](CMediaType& mt) { mt.SetFormatType(&FORMAT_VideoInfo2); }, E_INVALIDARG},
        {"audio", [](CMediaType& mt) { mt.SetType(&MEDIATYPE_Audio); }, E_INVALIDARG},
        {"short format block", [](CMediaType& mt) { (void)mt.ReallocFormatBuffer(50); }, E_INVALIDARG},
        {"width 0", [](CMediaType& mt) { Vih(mt)->bmiHeader.biWidth = 0; }, E_INVALIDARG},
        {"height 0", [](CMediaType& mt) { Vih(mt)->bmiHeader.biHeight = 0; }, E_INVALIDARG},
        {"4 GiB frame",
         [](CMediaType& mt) { Vih(mt)->bmiHeader.biWidth = Vih(mt)->bmiHeader.biHeight = 32768; },
         E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 64, 48);
        c.change(mt);
        EXPECT_EQ(c.hr, m_pOut->CheckMediaType(&mt));
    }
}

TEST_F(OutputPinTest, SceneIsSetUpAtTheProposedSize)
{
    ASSERT_EQ(S_OK, ConnectSource(0, MEDIASUBTYPE_RGB32, 16, 8));
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 100, 50);
    ASSERT_EQ(S_OK, ConnectOutput(&mt));
    RenderContext& render = m_pOut->Render();
    ASSERT_NE(nullptr, render.m_pReadback);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(S_OK, render.m_pReadback->GetDesc(&desc));
    EXPECT_EQ(100u, desc.Width);
    EXPECT_EQ(50u, desc.Height);
    EXPECT_EQ(400, m_pOut->OutputStride());
    EXPECT_NE(nullptr, m_pOut->QuadBuffer());
    EXPECT_NE(nullptr, m_pOut->Logo().m_pTexture);
    IDirect3DTexture9* pTex = Input(m_pMixer.Get(), 0)->Layer().m_pTexture;
    ASSERT_NE(nullptr, pTex);
    ASSERT_EQ(S_OK, pTex->GetLevelDesc(0, &desc));
    EXPECT_EQ(16u, desc.Width);
    EXPECT_EQ(8u, desc.Height);

    // Input1, connected after the output, has no texture until the output is set up again.
    ASSERT_EQ(S_OK, ConnectSource(1, MEDIASUBTYPE_RGB24, 8, 8));
    EXPECT_EQ(nullptr, Input(m_pMixer.Get(), 1)->Layer().m_pTexture);
}

struct FlipCase {
    LONG input, output;
    BOOL flip;
};

class OutputFlipTest : public OutputPinTest, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(OutputFlipTest, FlipFlagComparesTheSignsOfTheHeights)
{
    const FlipCase c = GetParam();
    ASSERT_EQ(S_OK, ConnectSource(0, MEDIASUBTYPE_RGB32, 64, 64, c.input < 0));
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 64, c.output);
    m_pMixer->SetFlipVertical(!c.flip);
    ASSERT_EQ(S_OK, ConnectOutput(&mt));
    EXPECT_EQ(c.flip, m_pMixer->FlipVertical());
}

INSTANTIATE_TEST_SUITE_P(Heights, OutputFlipTest,
                         ::testing::Values(FlipCase{64, -64, TRUE}, FlipCase{64, 64, FALSE},
                                           FlipCase{-64, 64, TRUE}, FlipCase{-64, -64, FALSE}));

TEST_F(OutputPinTest, BufferIsOneFrameOfTheWidestFormatAndAShortGrantFails)
{
    ASSERT_EQ(S_OK, ConnectSource(0, MEDIASUBTYPE_RGB565, 800, 600));
    ASSERT_EQ(S_OK, ConnectOutput());
    ComPtr<IMemAllocator> pAlloc;
    ASSERT_EQ(S_OK, CreateMemoryAllocator(pAlloc.ReleaseAndGetAddressOf()));
    ALLOCATOR_PROPERTIES props{3, 10, 16, 8};
    ASSERT_EQ(S_OK, m_pOut->DecideBufferSize(pAlloc.Get(), &props));
    EXPECT_EQ(1, props.cBuffers);
    EXPECT_EQ(800 * 600 * 4, props.cbBuffer);
    EXPECT_EQ(16, props.cbAlign);
    EXPECT_EQ(8, props.cbPrefix);
    ALLOCATOR_PROPERTIES granted{};
    ASSERT_EQ(S_OK, pAlloc->GetProperties(&granted));
    EXPECT_EQ(800 * 600 * 4, granted.cbBuffer);
    EXPECT_EQ(E_POINTER, m_pOut->DecideBufferSize(nullptr, &props));
    EXPECT_EQ(E_POINTER, m_pOut->DecideBufferSize(pAlloc.Get(), nullptr));

    ComPtr<IMemAllocator> pShort;
    ASSERT_EQ(S_OK, CreateMemoryAllocator(pShort.ReleaseAndGetAddressOf()));
    AllocatorFaultsForTesting faults;
    faults.cbMaxBuffer = 800 * 600 * 4 - 1;
    static_cast<CMemAllocator*>(pShort.Get())->SetFaultsForTesting(faults);
    props = {1, 0, 1, 0};
    EXPECT_EQ(E_FAIL, m_pOut->DecideBufferSize(pShort.Get(), &props));

    // Through the handshake: every allocator grants a byte less, so the output cannot connect.
    ASSERT_EQ(S_OK, m_pGraph->DisconnectPin(m_pOut));
    CMemAllocator::SetDefaultFaultsForTesting(faults);
    EXPECT_TRUE(FAILED(ConnectOutput()));
    CMemAllocator::ClearDefaultFaultsForTesting();
    EXPECT_FALSE(m_pOut->IsConnected());
}

TEST_F(OutputPinTest, QueryAcceptChangesOnlyTheStrideAndFlip)
{
    ASSERT_EQ(S_OK, ConnectSource(0, MEDIASUBTYPE_RGB32, 640, 480));
    ASSERT_EQ(S_OK, ConnectOutput());
    ASSERT_EQ(640 * 4, m_pOut->OutputStride());
    IDirect3DSurface9* pReadback = m_pOut->Render().m_pReadback;

    CMediaType wide = VideoType(MEDIASUBTYPE_RGB32, 1024, -480);
    EXPECT_EQ(S_OK, m_pOut->QueryAccept(&wide));
    EXPECT_EQ(1024 * 4, m_pOut->OutputStride());
    EXPECT_EQ(TRUE, m_pMixer->FlipVertical());
    EXPECT_EQ(640, m_pOut->ConnectionTypeUnlocked().VideoInfo()->bmiHeader.biWidth);
    EXPECT_EQ(pReadback, m_pOut->Render().m_pReadback);

    CMediaType other = VideoType(MEDIASUBTYPE_YUY2, 2048, 480);
    EXPECT_EQ(E_INVALIDARG, m_pOut->QueryAccept(&other));
    other = VideoType(MEDIASUBTYPE_RGB32, 2048, 480);
    other.ResetFormatBuffer();
    EXPECT_EQ(E_INVALIDARG, m_pOut->QueryAccept(&other));
    EXPECT_EQ(1024 * 4, m_pOut->OutputStride());
    EXPECT_EQ(E_POINTER, m_pOut->QueryAccept(nullptr));
}

// A downstream filter may ask from inside a delivery, which holds the render lock, or from a
// thread the streaming thread waits for: QueryAccept must not wait for any of the three locks.
TEST_F(OutputPinTest, QueryAcceptWaitsForNoneOfTheFilterLocks)
{
    ASSERT_EQ(S_OK, ConnectSource(0, MEDIASUBTYPE_RGB32, 64, 48));
    ASSERT_EQ(S_OK, ConnectOutput());
    std::promise<void> held, done;
    std::thread holder([&] {
        CAutoLock filter(m_pMixer->FilterLock());
        CAutoLock input(m_pMixer->InputLock());
        CAutoLock render(m_pMixer->RenderLock());
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    const CMediaType wide = VideoType(MEDIASUBTYPE_RGB32, 80, 48);
    auto answer = std::async(std::launch::async, [&] { return m_pOut->QueryAccept(&wide); });
    const bool answered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    done.set_value();
    holder.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(S_OK, answer.get());
    EXPECT_EQ(80 * 4, m_pOut->OutputStride());
}

TEST_F(OutputPinTest, OutputSizeWhileConnected)
{
    ASSERT_EQ(S_OK, m_pControl->SetOutputSize(64, 48));
    ASSERT_EQ(S_OK, ConnectSource(0, MEDIASUBTYPE_RGB32, 32, 16, true));
    ASSERT_EQ(S_OK, ConnectOutput());
    EXPECT_EQ(E_INVALIDARG, m_pControl->SetOutputSize(0, 480));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, m_pControl->SetOutputSize(640, 480));
    int w = 0, h = 0;
    EXPECT_EQ(S_OK, m_pControl->GetOutputSize(&w, &h));
    EXPECT_EQ(64, w);
    EXPECT_EQ(48, h);

    // The connection's size as stored: a top-down agreed type gives a negative height.
    ASSERT_EQ(S_OK, m_pGraph->DisconnectPin(m_pOut));
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 20, -10);
    ASSERT_EQ(S_OK, ConnectOutput(&mt));
    EXPECT_EQ(S_OK, m_pControl->GetOutputSize(&w, &h));
    EXPECT_EQ(20, w);
    EXPECT_EQ(-10, h);
}

TEST_F(OutputPinTest, SecondSetupReplacesTheSceneAndKeepsTheLogo)
{
    ASSERT_EQ(S_OK, ConnectSource(0, MEDIASUBTYPE_RGB32, 16, 8));
    ASSERT_EQ(S_OK, ConnectOutput());
    m_pOut->Logo().m_nTop = 3;
    IDirect3DDevice9* pOldDevice = m_pOut->Render().m_pDevice;
    IDirect3DTexture9* pOldTexture = Input(m_pMixer.Get(), 0)->Layer().m_pTexture;
    pOldDevice->AddRef();
    pOldTexture->AddRef();

    ASSERT_EQ(S_OK, m_pGraph->DisconnectPin(m_pOut));
    EXPECT_EQ(pOldDevice, m_pOut->Render().m_pDevice);  // disconnecting releases nothing
    ASSERT_EQ(S_OK, ConnectOutput());
    EXPECT_NE(pOldDevice, m_pOut->Render().m_pDevice);
    EXPECT_NE(pOldTexture, Input(m_pMixer.Get(), 0)->Layer().m_pTexture);
    EXPECT_EQ(3, m_pOut->Logo().m_nTop);
    pOldDevice->Release();
    pOldTexture->Release();
}

TEST_F(OutputPinTest, DeviceFailureRefusesTheConnection)
{
    ASSERT_EQ(S_OK, ConnectSource(0, MEDIASUBTYPE_RGB32, 16, 8));
    SetDirect3DCreate9FailsForTesting(true);
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 16, 8);
    EXPECT_EQ(E_FAIL, m_pOut->SetMediaType(&mt));
    EXPECT_TRUE(FAILED(ConnectOutput()));
    EXPECT_FALSE(m_pOut->IsConnected());
    EXPECT_EQ(nullptr, m_pOut->Render().m_pDevice);
}

// Input 0 reconnected larger while the output stays connected: its texture keeps the size it was
// made with and gets the part of each new frame that it has room for.
TEST_F(OutputPinTest, InputReconnectedAtAnotherSizeUploadsTheOverlap)
{
    ASSERT_EQ(S_OK, ConnectSource(0, MEDIASUBTYPE_RGB32, 4, 2));
    ASSERT_EQ(S_OK, ConnectOutput());
    CInputPin* pIn = Input(m_pMixer.Get(), 0);
    ComPtr<IPin> hold(pIn);
    ASSERT_EQ(S_OK, m_pGraph->DisconnectPin(pIn));
    const CMediaType larger = VideoType(MEDIASUBTYPE_RGB32, 6, 3);
    orvtest::CTestSource* pSource = new orvtest::CTestSource(larger);
    ComPtr<orvtest::CTestSource> keep(pSource);
    ASSERT_EQ(S_OK, m_pGraph->AddFilter(pSource, L"Larger"));
    ASSERT_EQ(S_OK, m_pGraph->Connect(pSource->Pin(), pIn, &larger));
    ASSERT_EQ(6, pIn->Layer().m_nWidth);
    ASSERT_EQ(S_OK, pSource->Pause());
    ASSERT_EQ(S_OK, m_pMixer->Pause());

    const std::vector<BYTE> frame = orvtest::Pattern(6 * 3 * 4, 1);
    // The first sample is due; the sink, still stopped, refuses the frame made from it.
    ASSERT_EQ(VFW_E_WRONG_STATE, pSource->Pin()->Push(frame));
    IDirect3DTexture9* pTex = pIn->Layer().m_pTexture;
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(S_OK, pTex->GetLevelDesc(0, &desc));
    EXPECT_EQ(4u, desc.Width);
    EXPECT_EQ(2u, desc.Height);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(S_OK, pTex->LockRect(0, &lr, nullptr, 0));
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(0,
                  std::memcmp(static_cast<BYTE*>(lr.pBits) + r * lr.Pitch, frame.data() + r * 6 * 4, 4 * 4))
            << r;
    ASSERT_EQ(S_OK, pTex->UnlockRect(0));
    (void)m_pMixer->Stop();
    (void)pSource->Stop();
}

TEST_F(OutputPinTest, NotifyIgnoresQualityMessages)
{
    EXPECT_EQ(S_OK, m_pOut->Notify(nullptr, Quality{Famine, 500, 0, 0}));
    EXPECT_EQ(S_OK, m_pOut->Notify(m_pMixer.Get(), Quality{Flood, 2000, 10, 20}));
}

TEST_F(OutputPinTest, SeekingPassThroughIsMadeOnceAndOutlivesItsInput)
{
    ComPtr<IMediaSeeking> pSeek1, pSeek2;
    ASSERT_EQ(S_OK, m_pOut->QueryInterface(IID_IMediaSeeking,
                                           reinterpret_cast<void**>(pSeek1.ReleaseAndGetAddressOf())));
    ASSERT_EQ(S_OK, m_pOut->QueryInterface(IID_IMediaSeeking,
                                           reinterpret_cast<void**>(pSeek2.ReleaseAndGetAddressOf())));
    EXPECT_EQ(pSeek1.Get(), pSeek2.Get());
    ComPtr<IUnknown> pPosition;
    EXPECT_EQ(S_OK, m_pOut->QueryInterface(IID_IMediaPosition,
                                           reinterpret_cast<void**>(pPosition.ReleaseAndGetAddressOf())));
    LONGLONG duration = 0;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pSeek1->GetDuration(&duration));

    // Input0 connected, then disconnected while Input1 is free: the source's release removes
    // Input0, which the pass-through was made for. Seeking then goes to the new input 0.
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 16, 8);
    ComPtr<CSeekingSource> pFirst(new CSeekingSource(mt, 111)), pSecond(new CSeekingSource(mt, 222));
    ASSERT_EQ(S_OK, m_pGraph->AddFilter(pFirst.Get(), L"First"));
    ASSERT_EQ(S_OK, m_pGraph->AddFilter(pSecond.Get(), L"Second"));
    ASSERT_EQ(S_OK, m_pGraph->Connect(pFirst->OutputPin(), Input(m_pMixer.Get(), 0), &mt));
    EXPECT_EQ(S_OK, pSeek1->GetDuration(&duration));
    EXPECT_EQ(111, duration);
    ASSERT_EQ(S_OK, m_pGraph->DisconnectPin(Input(m_pMixer.Get(), 0)));
    ASSERT_EQ(L"Input1", std::wstring(Input(m_pMixer.Get(), 0)->Name()));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pSeek1->GetDuration(&duration));
    ASSERT_EQ(S_OK, m_pGraph->Connect(pSecond->OutputPin(), Input(m_pMixer.Get(), 0), &mt));
    EXPECT_EQ(S_OK, pSeek1->GetDuration(&duration));
    EXPECT_EQ(222, duration);
    ASSERT_EQ(S_OK, m_pGraph->DisconnectPin(Input(m_pMixer.Get(), 0)));

    SetPosPassThruFailureForTesting(E_OUTOFMEMORY);
    ComPtr<CFilter> pOther = MakeMixer();
    void* pv = nullptr;
    EXPECT_EQ(E_OUTOFMEMORY, pOther->OutputPin()->QueryInterface(IID_IMediaSeeking, &pv));
    SetPosPassThruFailureForTesting(S_OK);
    EXPECT_EQ(S_OK, pOther->OutputPin()->QueryInterface(IID_IMediaSeeking, &pv));
    static_cast<IUnknown*>(pv)->Release();
}

TEST_F(OutputPinTest, ReceiveWhileFlushingIsRefused)
{
    ASSERT_EQ(S_OK, ConnectSource(0, MEDIASUBTYPE_RGB32, 16, 8));
    ASSERT_EQ(S_OK, ConnectOutput());
    CInputPin* pIn = Input(m_pMixer.Get(), 0);
    ASSERT_EQ(S_OK, m_pMixer->Pause());
    ASSERT_EQ(S_OK, pIn->BeginFlush());
    ComPtr<IMemAllocator> pAlloc;
    ASSERT_EQ(S_OK, CreateMemoryAllocator(pAlloc.ReleaseAndGetAddressOf()));
    ALLOCATOR_PROPERTIES props{1, 16 * 8 * 4, 1, 0}, actual{};
    ASSERT_EQ(S_OK, pAlloc->SetProperties(&props, &actual));
    ASSERT_EQ(S_OK, pAlloc->Commit());
    IMediaSample* pSample = nullptr;
    ASSERT_EQ(S_OK, pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0));
    EXPECT_EQ(S_FALSE, pIn->Receive(pSample));
    ASSERT_EQ(S_OK, pIn->EndFlush());
    pSample->Release();
    (void)pAlloc->Decommit();
}

}  // namespace
