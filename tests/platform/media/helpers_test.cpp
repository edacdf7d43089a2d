// Media-type helpers, the seeking pass-through and the test pictures.
#include <gtest/gtest.h>

#include "platform/com/memory.h"
#include "platform/media/streams.h"
#include "platform/media/test_pattern.h"
#include "tests/platform/media/recording_filters.h"

using test::CallLog;
using test::CRecordingFilter;
using test::VideoType;

TEST(MediaType, CopiesOwnAndCompareTheFormatBlock)
{
    CMediaType a = VideoType(MEDIASUBTYPE_RGB24, 3, 2, 24);
    CMediaType b(a);
    ASSERT_NE(b.Format(), a.Format());
    EXPECT_TRUE(a == b);
    reinterpret_cast<VIDEOINFOHEADER*>(b.Format())->bmiHeader.biWidth = 4;
    EXPECT_TRUE(a != b);

    AM_MEDIA_TYPE raw{};
    ASSERT_EQ(CopyMediaType(&raw, &a), S_OK);
    EXPECT_EQ(raw.cbFormat, sizeof(VIDEOINFOHEADER));
    FreeMediaType(raw);
    EXPECT_EQ(raw.pbFormat, nullptr);
    EXPECT_EQ(raw.cbFormat, 0u);

    SetTaskMemFailureForTesting(1);
    AM_MEDIA_TYPE failed{};
    EXPECT_EQ(CopyMediaType(&failed, &a), E_OUTOFMEMORY);
    EXPECT_EQ(failed.pbFormat, nullptr);
    EXPECT_EQ(failed.cbFormat, 0u);
    SetTaskMemFailureForTesting(0);

    AM_MEDIA_TYPE* heap = CreateMediaType(&a);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->subtype, MEDIASUBTYPE_RGB24);
    DeleteMediaType(heap);
    DeleteMediaType(nullptr);

    CMediaType partial(&MEDIATYPE_Video);
    EXPECT_TRUE(partial.IsPartiallySpecified());
    EXPECT_TRUE(a.MatchesPartial(&partial));
    partial.SetSubtype(&MEDIASUBTYPE_YUY2);
    EXPECT_FALSE(a.MatchesPartial(&partial));
    EXPECT_EQ(MediaTypeToString(a), "Video RGB24 3x2 24 bpp, 25.000 fps (VideoInfo, 88 bytes)");
}

TEST(MediaType, FormatBufferResizeKeepsLeadingBytes)
{
    CMediaType mt;
    BYTE* p = mt.AllocFormatBuffer(4);
    ASSERT_NE(p, nullptr);
    p[0] = 9;
    p = mt.ReallocFormatBuffer(8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 9);
    EXPECT_EQ(p[7], 0);
    EXPECT_EQ(mt.FormatLength(), 8u);
    mt.ResetFormatBuffer();
    EXPECT_EQ(mt.Format(), nullptr);
    EXPECT_EQ(mt.VideoInfo(), nullptr);
}

namespace {

// An upstream pin that seeks: a recording output pin that also answers IMediaSeeking by
// remembering the positions it was given.
class CSeekingOutputPin : public test::CRecordingOutputPin, public IMediaSeeking {
public:
    using test::CRecordingOutputPin::CRecordingOutputPin;
    ORVALEN_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CRecordingOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* p) override
    {
        return *p = AM_SEEKING_CanSeekAbsolute, S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* p) override
    {
        return *p = TIME_FORMAT_MEDIA_TIME, S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* p) override { return *p = TIME_FORMAT_MEDIA_TIME, S_OK; }
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* p) override { return *p = 12345, S_OK; }
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* p) override { return *p = m_stop, S_OK; }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* p) override { return *p = m_current, S_OK; }
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* c, DWORD, LONGLONG* s, DWORD) override
    {
        if (c != nullptr) m_current = *c;
        if (s != nullptr) m_stop = *s;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* c, LONGLONG* s) override
    {
        return *c = m_current, *s = m_stop, S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRate(double r) override { return m_rate = r, S_OK; }
    HRESULT STDMETHODCALLTYPE GetRate(double* r) override { return *r = m_rate, S_OK; }
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* p) override { return *p = 0, S_OK; }

    LONGLONG m_current = 0, m_stop = 0;
    double m_rate = 1.0;
};

class CSeekingSourceFilter : public CBaseFilter {
public:
    explicit CSeekingSourceFilter(CallLog* pLog)
        : CBaseFilter(nullptr, nullptr, &m_cs, GUID_NULL), m_out(this, &m_cs, pLog)
    {
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_out : nullptr; }
    CCritSec m_cs;
    CSeekingOutputPin m_out;
};

}  // namespace

TEST(PosPassThru, PassesSeekingToThePinsPeerAndCountsOnTheOuterObject)
{
    CallLog log;
    // The pass-through serves the input pin of `down`, whose peer is the seeking output of `up`.
    auto* up = new CSeekingSourceFilter(&log);
    auto* down = new CRecordingFilter(&log);
    ComPtr<IBaseFilter> h1(up), h2(down);
    up->m_out.m_offered.push_back(VideoType(MEDIASUBTYPE_RGB32, 2, 2));

    ComPtr<IUnknown> inner;
    IUnknown* outer = static_cast<IBaseFilter*>(down);
    ASSERT_EQ(CreatePosPassThru(outer, FALSE, &down->m_in, inner.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(
        inner->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.ReleaseAndGetAddressOf())),
        S_OK);
    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), VFW_E_NOT_CONNECTED);

    ASSERT_EQ(up->m_out.Connect(&down->m_in, nullptr), S_OK);
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 12345);
    LONGLONG pos = 500, stop = 900;
    EXPECT_EQ(
        seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
        S_OK);
    EXPECT_EQ(up->m_out.m_current, 500);
    EXPECT_EQ(up->m_out.m_stop, 900);
    EXPECT_EQ(seeking->SetRate(2.0), S_OK);
    EXPECT_EQ(up->m_out.m_rate, 2.0);

    // The interfaces count on the outer object, and their QueryInterface is the outer's.
    const ULONG before = down->RefCountForTesting();
    IMediaPosition* position = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)), S_OK);
    EXPECT_EQ(down->RefCountForTesting(), before + 1);
    // The automation face speaks seconds to the same peer, and sets one end at a time.
    REFTIME seconds = 0;
    EXPECT_EQ(position->get_Duration(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 12345 / 1e7);
    EXPECT_EQ(position->put_CurrentPosition(0.25), S_OK);
    EXPECT_EQ(up->m_out.m_current, 2'500'000);
    EXPECT_EQ(up->m_out.m_stop, 900);
    EXPECT_EQ(position->put_StopTime(1.5), S_OK);
    EXPECT_EQ(up->m_out.m_stop, 15'000'000);
    EXPECT_EQ(position->get_CurrentPosition(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 0.25);
    LONG bForward = OATRUE;
    EXPECT_EQ(position->CanSeekForward(&bForward), S_OK);
    EXPECT_EQ(bForward, OAFALSE) << "the peer can seek to absolute positions only";
    EXPECT_EQ(position->put_Rate(0.5), S_OK);
    EXPECT_EQ(up->m_out.m_rate, 0.5);
    UINT nTypeInfos = 1;
    EXPECT_EQ(position->GetTypeInfoCount(&nTypeInfos), S_OK);
    EXPECT_EQ(nTypeInfos, 0u);
    position->Release();
    EXPECT_EQ(down->RefCountForTesting(), before);
    IBaseFilter* viaSeeking = nullptr;
    ASSERT_EQ(seeking->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&viaSeeking)), S_OK);
    EXPECT_EQ(viaSeeking, static_cast<IBaseFilter*>(down));
    viaSeeking->Release();

    seeking = nullptr;
    ASSERT_EQ(up->m_out.Disconnect(), S_OK);
    ASSERT_EQ(down->m_in.Disconnect(), S_OK);
}

TEST(PosPassThru, CreationFailsOnDemandAndWithoutAPin)
{
    CallLog log;
    auto* f = new CRecordingFilter(&log);
    ComPtr<IBaseFilter> hold(f);
    IUnknown* out = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(CreatePosPassThru(nullptr, FALSE, nullptr, &out), E_POINTER);
    EXPECT_EQ(out, nullptr);
    SetPosPassThruFailureForTesting(E_OUTOFMEMORY);
    EXPECT_EQ(CreatePosPassThru(nullptr, FALSE, &f->m_in, &out), E_OUTOFMEMORY);
    SetPosPassThruFailureForTesting(S_OK);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(CreatePosPassThru(nullptr, TRUE, &f->m_in, &out), S_OK);
    ComPtr<ISeekingPassThru> init;
    ASSERT_EQ(
        out->QueryInterface(IID_ISeekingPassThru, reinterpret_cast<void**>(init.ReleaseAndGetAddressOf())),
        S_OK);
    EXPECT_EQ(init->Init(FALSE, &f->m_in), E_FAIL);  // bound once
    init = nullptr;
    out->Release();
}

TEST(TestPattern, ParsesTheCommandLineNames)
{
    TestPattern p;
    DWORD rgb = 0;
    EXPECT_TRUE(ParseTestPattern("ball", &p, &rgb));
    EXPECT_EQ(p, TestPattern::Ball);
    EXPECT_TRUE(ParseTestPattern("solid=FF8000", &p, &rgb));
    EXPECT_EQ(p, TestPattern::Solid);
    EXPECT_EQ(rgb, 0xFF8000u);
    EXPECT_TRUE(ParseTestPattern("solid=00aa0b", &p, &rgb));
    EXPECT_EQ(rgb, 0x00AA0Bu);
    for (const char* bad : {"", "Bars", "solid=", "solid=12345", "solid=GG0000", "solid=1234567"})
        EXPECT_FALSE(ParseTestPattern(bad, &p, &rgb)) << bad;
}

// A solid colour gives known bytes in every format: checks byte order, row order and packing.
TEST(TestPattern, SolidColourInEveryFormat)
{
    struct Case {
        GUID subtype;
        std::vector<BYTE> firstPixelBytes;
        LONG width;
    };
    const DWORD rgb = 0xFF8000;  // orange: R 255, G 128, B 0
    const Case cases[] = {
        {MEDIASUBTYPE_RGB32, {0x00, 0x80, 0xFF, 0xFF}, 3},
        {MEDIASUBTYPE_RGB24, {0x00, 0x80, 0xFF}, 3},
        {MEDIASUBTYPE_RGB565, {0x00, 0xFC}, 3},  // 11111 100000 00000
        // BT.601 studio range: Y = 16 + 219 x luma = 146, Cb = 128 + 224 x (B - Y')/1.772 = 53, Cr = 193
        {MEDIASUBTYPE_YUY2, {146, 53, 146, 193}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SubtypeName(c.subtype));
        TestPatternConfig config;
        config.subtype = c.subtype;
        config.width = c.width;
        config.height = 2;
        config.pattern = TestPattern::Solid;
        config.rgbSolid = rgb;
        CMediaType mt;
        ASSERT_EQ(MakeTestPatternMediaType(config, &mt), S_OK);
        const VIDEOINFOHEADER* vih = mt.VideoInfo();
        ASSERT_NE(vih, nullptr);
        const std::size_t size = vih->bmiHeader.biSizeImage;
        EXPECT_EQ(size,
                  static_cast<std::size_t>(c.width) * 2 * (vih->bmiHeader.biBitCount / 8));  // packed rows
        std::vector<BYTE> frame(size);
        RenderTestPatternFrame(config, 0, frame.data());
        const std::size_t n = c.firstPixelBytes.size();
        for (std::size_t i = 0; i + n <= size; i += n)
            EXPECT_TRUE(std::equal(c.firstPixelBytes.begin(), c.firstPixelBytes.end(), frame.begin() + i))
                << i;
    }
}

TEST(TestPattern, RowOrderFollowsTheHeightsSign)
{
    TestPatternConfig config;
    config.subtype = MEDIASUBTYPE_RGB24;
    config.width = 2;
    config.height = 3;
    config.pattern = TestPattern::Gradient;  // green grows downwards: the top row has G = 0
    std::vector<BYTE> bottomUp(18), topDown(18);
    RenderTestPatternFrame(config, 0, bottomUp.data());
    config.bTopDown = true;
    RenderTestPatternFrame(config, 0, topDown.data());
    EXPECT_EQ(bottomUp[1], 255);  // memory row 0 is the bottom row
    EXPECT_EQ(topDown[1], 0);     // memory row 0 is the top row
    CMediaType mt;
    ASSERT_EQ(MakeTestPatternMediaType(config, &mt), S_OK);
    EXPECT_EQ(mt.VideoInfo()->bmiHeader.biHeight, -3);
    config.subtype = MEDIASUBTYPE_YUY2;  // YUY2 ignores top-down: always a positive height
    config.width = 2;
    ASSERT_EQ(MakeTestPatternMediaType(config, &mt), S_OK);
    EXPECT_EQ(mt.VideoInfo()->bmiHeader.biHeight, 3);
    EXPECT_EQ(mt.VideoInfo()->bmiHeader.biCompression, 0x32595559u);
}

TEST(TestPattern, PicturesMoveAndConfigurationsAreChecked)
{
    for (TestPattern p :
         {TestPattern::Bars, TestPattern::Gradient, TestPattern::Checker, TestPattern::Ball}) {
        TestPatternConfig config;
        config.width = 32;
        config.height = 16;
        config.pattern = p;
        std::vector<BYTE> a(32 * 16 * 4), b(a.size());
        RenderTestPatternFrame(config, 0, a.data());
        RenderTestPatternFrame(config, 1, b.data());
        EXPECT_NE(a, b) << static_cast<int>(p);
    }
    TestPatternConfig c;
    c.subtype = MEDIASUBTYPE_YUY2;
    c.width = 3;
    EXPECT_EQ(ValidateTestPatternConfig(c), E_INVALIDARG);
    c.width = 0;
    EXPECT_EQ(ValidateTestPatternConfig(c), E_INVALIDARG);
    c.subtype = MEDIASUBTYPE_RGB555;
    c.width = 4;
    EXPECT_EQ(ValidateTestPatternConfig(c), E_INVALIDARG);
    c.subtype = MEDIASUBTYPE_RGB32;
    c.width = 40000;
    c.height = 40000;
    EXPECT_EQ(ValidateTestPatternConfig(c), E_INVALIDARG);
    ComPtr<CTestPatternSource> source;
    EXPECT_EQ(CTestPatternSource::Create(c, &source), E_INVALIDARG);
    EXPECT_FALSE(source);
}
