// CInputPin: its format checks and type offers, the staging frame sized from the format and kept
// when a type is refused, and Receive: the acceptance step, the conversion into the staging frame
// and a short sample that is never read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "filter_test_support.h"

using orvtest::CTestSource;
using orvtest::Input;
using orvtest::MakeMixer;
using orvtest::Pattern;
using orvtest::VideoType;
using orvtest::Vih;

namespace {

class InputPinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pMixer = MakeMixer();
        ASSERT_TRUE(m_pMixer);
        m_pPin = Input(m_pMixer.Get(), 0);
    }
    void TearDown() override
    {
        if (m_pSource) {
            (void)m_pMixer->Stop();
            (void)m_pSource->Stop();
        }
        if (m_pMixer) orvtest::DisconnectAllInputs(m_pMixer.Get());
    }

    HRESULT Connect(const CMediaType& mt)
    {
        m_pSource = ComPtr<CTestSource>(new CTestSource(mt));
        return m_pSource->Pin()->Connect(m_pPin, &mt);
    }

    std::vector<BYTE> Staging()
    {
        CAutoLock lock(m_pMixer->RenderLock());
        const LayerState& layer = m_pPin->Layer();
        if (layer.m_pStaging == nullptr) return {};
        return {layer.m_pStaging, layer.m_pStaging + std::size_t{4} * layer.m_nWidth * layer.m_nHeight};
    }

    ComPtr<CFilter> m_pMixer;
    CInputPin* m_pPin = nullptr;
    ComPtr<CTestSource> m_pSource;
};

TEST_F(InputPinTest, CheckMediaTypeTable)
{
    struct Case {
        const char* name;
        std::function<void(CMediaType&)> change;
        HRESULT hr;
    };
    const Case cases[] = {
        {"RGB32", [](CMediaType&) {}, S_OK},
        {"RGB565", [](CMediaType& mt) { mt.SetSubtype(&MEDIASUBTYPE_RGB565); }, S_OK},
        {"RGB24", [](CMediaType& mt) { mt.SetSubtype(&MEDIASUBTYPE_RGB24); }, S_OK},
        {"YUY2", [](CMediaType& mt) { mt.SetSubtype(&MEDIASUBTYPE_YUY2); }, S_OK},
        {"any size, top-down", [](CMediaType& mt) { Vih(mt)->bmiHeader.biHeight = -7; }, S_OK},
        {"no format block", [](CMediaType& mt) { mt.ResetFormatBuffer(); }, S_OK},
        {"RGB555", [](CMediaType& mt) { mt.SetSubtype(&MEDIASUBTYPE_RGB555); }, E_INVALIDARG},
        {"VideoInfo2", [](CMediaType& mt) { mt.SetFormatType(&FORMAT_VideoInfo2); }, E_INVALIDARG},
        {"audio", [](CMediaType& mt) { mt.SetType(&MEDIATYPE_Audio); }, E_INVALIDARG},
        {"short format block",
         [](CMediaType& mt) { (void)mt.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER) - 1); }, E_INVALIDARG},
        {"width 0", [](CMediaType& mt) { Vih(mt)->bmiHeader.biWidth = 0; }, E_INVALIDARG},
        {"width -4", [](CMediaType& mt) { Vih(mt)->bmiHeader.biWidth = -4; }, E_INVALIDARG},
        {"height 0", [](CMediaType& mt) { Vih(mt)->bmiHeader.biHeight = 0; }, E_INVALIDARG},
        {"2^31 bytes",
         [](CMediaType& mt) { Vih(mt)->bmiHeader.biWidth = 1 << 14, Vih(mt)->bmiHeader.biHeight = 1 << 15; },
         E_INVALIDARG},
        {"most negative height", [](CMediaType& mt) { Vih(mt)->bmiHeader.biHeight = INT32_MIN; },
         E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 16, 8);
        c.change(mt);
        EXPECT_EQ(c.hr, m_pPin->CheckMediaType(&mt));
    }
    EXPECT_EQ(E_POINTER, m_pPin->CheckMediaType(nullptr));
}

TEST_F(InputPinTest, OffersTheFiveSubtypesWithoutFormat)
{
    const GUID* expected[] = {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB565, &MEDIASUBTYPE_RGB24,
                              &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_ARGB32};
    for (int i = 0; i < 5; ++i) {
        CMediaType mt;
        ASSERT_EQ(S_OK, m_pPin->GetMediaType(i, &mt));
        EXPECT_EQ(MEDIATYPE_Video, mt.majortype);
        EXPECT_EQ(*expected[i], mt.subtype);
        EXPECT_EQ(GUID_NULL, mt.formattype);
        EXPECT_EQ(nullptr, mt.pbFormat);
    }
    CMediaType mt;
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, m_pPin->GetMediaType(5, &mt));
    EXPECT_EQ(E_INVALIDARG, m_pPin->GetMediaType(-1, &mt));
    EXPECT_EQ(E_POINTER, m_pPin->GetMediaType(0, nullptr));
}

TEST_F(InputPinTest, StagingFrameIsSizedFromTheFormat)
{
    CMediaType mt = VideoType(MEDIASUBTYPE_RGB24, 13, -5);  // odd width, top-down
    ASSERT_EQ(S_OK, Connect(mt));
    EXPECT_EQ(13, m_pPin->Layer().m_nWidth);
    EXPECT_EQ(5, m_pPin->Layer().m_nHeight);
    EXPECT_EQ(13u * 5 * 4, Staging().size());
}

TEST_F(InputPinTest, ARefusedTypeKeepsTheStagingFrame)
{
    const CMediaType first = VideoType(MEDIASUBTYPE_RGB32, 6, 3);
    ASSERT_EQ(S_OK, m_pPin->SetMediaType(&first));
    const BYTE* pStaging = m_pPin->Layer().m_pStaging;
    ASSERT_NE(nullptr, pStaging);

    struct Case {
        const char* name;
        std::function<void(CMediaType&)> change;
        HRESULT hr;
    };
    const Case cases[] = {
        {"no format block", [](CMediaType& mt) { mt.ResetFormatBuffer(); }, E_UNEXPECTED},
        {"short format block", [](CMediaType& mt) { (void)mt.ReallocFormatBuffer(40); }, E_INVALIDARG},
        {"width 0", [](CMediaType& mt) { Vih(mt)->bmiHeader.biWidth = 0; }, E_INVALIDARG},
        {"height 0", [](CMediaType& mt) { Vih(mt)->bmiHeader.biHeight = 0; }, E_INVALIDARG},
        {"too large",
         [](CMediaType& mt) { Vih(mt)->bmiHeader.biWidth = 70000, Vih(mt)->bmiHeader.biHeight = -70000; },
         E_INVALIDARG},
        {"subtype", [](CMediaType& mt) { mt.SetSubtype(&MEDIASUBTYPE_RGB555); }, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 40, 20);
        c.change(mt);
        EXPECT_EQ(c.hr, m_pPin->SetMediaType(&mt));
        EXPECT_EQ(pStaging, m_pPin->Layer().m_pStaging);
        EXPECT_EQ(6, m_pPin->Layer().m_nWidth);
        EXPECT_EQ(3, m_pPin->Layer().m_nHeight);
    }

    CInputPin::SetStagingAllocationFailsForTesting(true);
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 40, 20);
    EXPECT_EQ(E_OUTOFMEMORY, m_pPin->SetMediaType(&mt));
    CInputPin::SetStagingAllocationFailsForTesting(false);
    EXPECT_EQ(pStaging, m_pPin->Layer().m_pStaging);
    EXPECT_EQ(6, m_pPin->Layer().m_nWidth);
}

TEST_F(InputPinTest, DisconnectingKeepsTheStagingFrame)
{
    ASSERT_EQ(S_OK, Connect(VideoType(MEDIASUBTYPE_RGB32, 4, 2)));
    const BYTE* pStaging = m_pPin->Layer().m_pStaging;
    ComPtr<IPin> hold(m_pPin);
    ASSERT_EQ(S_OK, m_pPin->Disconnect());
    ASSERT_EQ(S_OK, m_pSource->Pin()->Disconnect());
    EXPECT_EQ(pStaging, m_pPin->Layer().m_pStaging);
    EXPECT_EQ(4, m_pPin->Layer().m_nWidth);
    EXPECT_EQ(E_FAIL, m_pPin->NotifyAllocator(nullptr, FALSE));
}

// One sample of every format lands in the staging frame as its conversion gives it.
TEST_F(InputPinTest, ReceiveConvertsIntoTheStagingFrame)
{
    constexpr LONG kW = 4, kH = 2;
    ASSERT_EQ(S_OK, Connect(VideoType(MEDIASUBTYPE_YUY2, kW, kH)));
    ASSERT_EQ(S_OK, m_pSource->Pause());
    ASSERT_EQ(S_OK, m_pMixer->Pause());

    // Row 0 (top): black then white macropixels; row 1: mid grey. Staging is bottom row first.
    const std::vector<BYTE> yuy2 = {16,  128, 16,  128, 235, 128, 235, 128,  // top row
                                    128, 128, 128, 128, 128, 128, 128, 128};
    // The first sample after the start is due, and without an output there is no device to draw
    // with; the conversion has happened all the same.
    ASSERT_EQ(E_POINTER, m_pSource->Pin()->Push(yuy2));
    const std::vector<BYTE> staging = Staging();
    ASSERT_EQ(std::size_t{kW * kH * 4}, staging.size());
    const std::vector<BYTE> grey = {130, 130, 130, 255};
    for (int x = 0; x < kW; ++x)
        EXPECT_EQ(grey, std::vector<BYTE>(staging.begin() + x * 4, staging.begin() + x * 4 + 4)) << x;
    EXPECT_EQ((std::vector<BYTE>{0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255}),
              std::vector<BYTE>(staging.begin() + kW * 4, staging.end()));
}

TEST_F(InputPinTest, ShortSampleIsNotReadAndTheLayerKeepsItsPicture)
{
    constexpr LONG kW = 5, kH = 3;
    CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, kW, kH);
    ASSERT_EQ(S_OK, Connect(mt));
    ASSERT_EQ(S_OK, m_pSource->Pause());
    ASSERT_EQ(S_OK, m_pMixer->Pause());

    const std::vector<BYTE> frame = Pattern(kW * kH * 4, 3);
    ASSERT_EQ(E_POINTER, m_pSource->Pin()->Push(frame));  // due, without a device
    ASSERT_EQ(frame, Staging());

    // A sample holding one byte less than a frame.
    std::vector<BYTE> shortFrame = Pattern(kW * kH * 4 - 1, 9);
    EXPECT_EQ(S_OK, m_pSource->Pin()->Push(shortFrame));
    EXPECT_EQ(frame, Staging());
}

TEST_F(InputPinTest, ReceiveWhileStoppedIsRefusedAndChangesNothing)
{
    ASSERT_EQ(S_OK, Connect(VideoType(MEDIASUBTYPE_RGB32, 2, 2)));
    ASSERT_EQ(S_OK, m_pSource->Pause());
    const std::vector<BYTE> before = Staging();
    EXPECT_EQ(VFW_E_WRONG_STATE, m_pSource->Pin()->Push(Pattern(16, 1)));
    EXPECT_EQ(before, Staging());
}

TEST_F(InputPinTest, ActiveClearsEndOfStream)
{
    ASSERT_EQ(S_OK, Connect(VideoType(MEDIASUBTYPE_RGB32, 2, 2)));
    (void)m_pPin->EndOfStream();  // the output is not connected, so it goes no further
    {
        CAutoLock lock(m_pMixer->InputLock());
        EXPECT_TRUE(m_pPin->EndOfStreamInputLocked());
    }
    ASSERT_EQ(S_OK, m_pMixer->Pause());
    CAutoLock lock(m_pMixer->InputLock());
    EXPECT_FALSE(m_pPin->EndOfStreamInputLocked());
}

}  // namespace
