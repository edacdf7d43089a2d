// The pin base classes: the connection handshake with its failure paths, type agreement,
// allocator negotiation, the acceptance step of Receive and the state changes of the filter base.
#include <gtest/gtest.h>

#include "platform/com/comptr.h"
#include "platform/media/streams.h"
#include "tests/platform/media/recording_filters.h"

using test::CallLog;
using test::CRecordingFilter;
using test::VideoType;

namespace {

struct PinPair : test::FilterPair {
    PinPair()
    {
        pUp->m_out.m_offered.push_back(VideoType(MEDIASUBTYPE_RGB32, 8, 4));
        pUp->m_out.m_offered.push_back(VideoType(MEDIASUBTYPE_YUY2, 8, 4, 16));
    }
    HRESULT Connect(const AM_MEDIA_TYPE* pmt = nullptr) { return pUp->m_out.Connect(&pDown->m_in, pmt); }
};

const std::vector<std::string> kFullHandshake = {
    "out.CheckConnect",   "out.CheckMediaType",  "out.SetMediaType",
    "in.CheckConnect",    "in.CheckMediaType",   "in.SetMediaType",
    "in.CompleteConnect", "out.CompleteConnect", "out.DecideBufferSize",
};

}  // namespace

TEST(Handshake, CallsEveryStepInOrderAndAgreesOnTheFirstAcceptableType)
{
    PinPair p;
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.log.calls, kFullHandshake);
    EXPECT_TRUE(p.pUp->m_out.IsConnected());
    EXPECT_TRUE(p.pDown->m_in.IsConnected());

    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(p.pDown->m_in.ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
    ASSERT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER));
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biWidth, 8);
    FreeMediaType(mt);

    // The input has the output's allocator, sized as the output asked.
    ASSERT_NE(p.pUp->m_out.Allocator(), nullptr);
    EXPECT_EQ(p.pUp->m_out.Allocator(), p.pDown->m_in.Allocator());
    EXPECT_EQ(p.pUp->m_out.m_granted.cbBuffer, 1024);
    EXPECT_FALSE(p.pDown->m_in.IsReadOnly());

    IPin* pPeer = nullptr;
    ASSERT_EQ(p.pDown->m_in.ConnectedTo(&pPeer), S_OK);
    EXPECT_EQ(pPeer, static_cast<IPin*>(&p.pUp->m_out));
    pPeer->Release();

    EXPECT_EQ(p.Connect(), VFW_E_ALREADY_CONNECTED);
}

TEST(Handshake, TriesThePeersTypesBeforeItsOwn)
{
    PinPair p;
    p.pDown->m_in.m_offered.push_back(VideoType(MEDIASUBTYPE_RGB565, 8, 4, 16));
    ASSERT_EQ(p.Connect(), S_OK);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(p.pUp->m_out.ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB565);
    FreeMediaType(mt);
}

TEST(Handshake, FallsBackToOwnTypesWhenThePeersAreRefused)
{
    PinPair p;
    // A peer type without a format block is refused by the output; its own RGB32 is refused by
    // the input, so YUY2 is agreed.
    CMediaType bare(&MEDIATYPE_Video);
    bare.SetSubtype(&MEDIASUBTYPE_RGB24);
    p.pDown->m_in.m_offered.push_back(bare);
    p.pDown->m_in.m_accepted = {MEDIASUBTYPE_YUY2};
    ASSERT_EQ(p.Connect(), S_OK);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(p.pDown->m_in.ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2);
    FreeMediaType(mt);
}

TEST(Handshake, HonoursAGivenTypeAndAPartialOne)
{
    {
        PinPair p;
        CMediaType given = VideoType(MEDIASUBTYPE_RGB24, 6, 2, 24);
        ASSERT_EQ(p.Connect(&given), S_OK);
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(p.pDown->m_in.ConnectionMediaType(&mt), S_OK);
        EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
        FreeMediaType(mt);
    }
    {
        PinPair p;
        CMediaType partial(&MEDIATYPE_Video);
        partial.SetSubtype(&MEDIASUBTYPE_YUY2);
        ASSERT_EQ(p.Connect(&partial), S_OK);
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(p.pDown->m_in.ConnectionMediaType(&mt), S_OK);
        EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2);
        FreeMediaType(mt);
    }
}

// Each step's failure leaves both pins unconnected, with BreakConnect called on the pins that
// had started.
struct FailureCase {
    const char* step;
    HRESULT hr;
    HRESULT expected;
    std::vector<std::string> tailAfterFailure;  // calls that follow the failing one
};

class HandshakeFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(HandshakeFailure, LeavesBothPinsUnconnected)
{
    const FailureCase& c = GetParam();
    PinPair p;
    p.pUp->m_out.m_offered.resize(1);  // a single candidate keeps the log short
    p.log.failures[c.step] = c.hr;
    EXPECT_EQ(p.Connect(), c.expected);
    EXPECT_FALSE(p.pUp->m_out.IsConnected());
    EXPECT_FALSE(p.pDown->m_in.IsConnected());
    EXPECT_EQ(p.pDown->m_in.Allocator(), nullptr);
    EXPECT_EQ(p.pUp->m_out.Allocator(), nullptr);

    auto it = std::find(p.log.calls.begin(), p.log.calls.end(), c.step);
    ASSERT_NE(it, p.log.calls.end());
    std::vector<std::string> tail(it + 1, p.log.calls.end());
    EXPECT_EQ(tail, c.tailAfterFailure);

    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(p.pDown->m_in.ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(mt.majortype, GUID_NULL);
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, HandshakeFailure,
    testing::Values(
        FailureCase{"out.CheckConnect", E_UNEXPECTED, E_UNEXPECTED, {"out.BreakConnect"}},
        FailureCase{"out.CheckMediaType", E_FAIL, VFW_E_NO_ACCEPTABLE_TYPES, {"out.BreakConnect"}},
        FailureCase{"out.SetMediaType", E_OUTOFMEMORY, E_OUTOFMEMORY, {"out.BreakConnect"}},
        FailureCase{"in.CheckConnect", E_UNEXPECTED, E_UNEXPECTED, {"in.BreakConnect", "out.BreakConnect"}},
        FailureCase{"in.CheckMediaType",
                    E_INVALIDARG,
                    VFW_E_NO_ACCEPTABLE_TYPES,
                    {"in.BreakConnect", "out.BreakConnect"}},
        FailureCase{"in.SetMediaType", E_UNEXPECTED, E_UNEXPECTED, {"in.BreakConnect", "out.BreakConnect"}},
        FailureCase{"in.CompleteConnect", E_ABORT, E_ABORT, {"in.BreakConnect", "out.BreakConnect"}},
        FailureCase{"out.CompleteConnect", E_ABORT, E_ABORT, {"in.BreakConnect", "out.BreakConnect"}},
        FailureCase{"out.DecideBufferSize",
                    E_FAIL,
                    VFW_E_NO_ACCEPTABLE_TYPES,
                    {"out.DecideBufferSize", "in.BreakConnect", "out.BreakConnect"}}),
    [](const testing::TestParamInfo<FailureCase>& param) {
        std::string name = param.param.step;
        name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
        return name;
    });

TEST(Handshake, DisconnectBreaksTheConnectionAndRefusesWhileActive)
{
    PinPair p;
    ASSERT_EQ(p.Connect(), S_OK);
    ASSERT_EQ(p.pDown->Pause(), S_OK);
    EXPECT_EQ(p.pDown->m_in.Disconnect(), VFW_E_NOT_STOPPED);
    ASSERT_EQ(p.pDown->Stop(), S_OK);
    p.log.calls.clear();
    EXPECT_EQ(p.pDown->m_in.Disconnect(), S_OK);
    EXPECT_EQ(p.pUp->m_out.Disconnect(), S_OK);
    EXPECT_EQ(p.log.calls, (std::vector<std::string>{"in.BreakConnect", "out.BreakConnect"}));
    EXPECT_EQ(p.pDown->m_in.Disconnect(), S_FALSE);
    EXPECT_EQ(p.pDown->m_in.Allocator(), nullptr);
}

TEST(Handshake, RefusesPinsOfTheSameDirection)
{
    test::FilterPair pair;
    CRecordingFilter* a = pair.pUp;
    CRecordingFilter* b = pair.pDown;
    EXPECT_EQ(a->m_out.Connect(&b->m_out, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_FALSE(a->m_out.IsConnected());
    CMediaType given = VideoType(MEDIASUBTYPE_RGB32, 2, 2);
    EXPECT_EQ(b->m_in.ReceiveConnection(&a->m_in, &given), VFW_E_INVALID_DIRECTION);
}

TEST(PinBase, QueryAcceptAndEnumerationFollowTheVirtuals)
{
    PinPair p;
    CMediaType rgb = VideoType(MEDIASUBTYPE_RGB32, 2, 2);
    CMediaType audio(&MEDIATYPE_Audio);
    EXPECT_EQ(p.pDown->m_in.QueryAccept(&rgb), S_OK);
    EXPECT_EQ(p.pDown->m_in.QueryAccept(&audio), S_FALSE);

    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(p.pUp->m_out.EnumMediaTypes(types.ReleaseAndGetAddressOf()), S_OK);
    AM_MEDIA_TYPE* got[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(types->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(got[0]->subtype, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(got[1]->subtype, MEDIASUBTYPE_YUY2);
    EXPECT_EQ(got[1]->cbFormat, sizeof(VIDEOINFOHEADER));
    DeleteMediaType(got[0]);
    DeleteMediaType(got[1]);
    EXPECT_EQ(types->Reset(), S_OK);
    EXPECT_EQ(types->Skip(2), S_OK);
    EXPECT_EQ(types->Skip(1), S_FALSE);

    p.pUp->m_out.IncrementTypeVersion();
    EXPECT_EQ(types->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);

    PIN_INFO info{};
    ASSERT_EQ(p.pDown->m_in.QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    EXPECT_STREQ(info.achName, L"In");
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(p.pDown));
    info.pFilter->Release();
}

TEST(PinBase, NewSegmentIsRecorded)
{
    PinPair p;
    EXPECT_EQ(p.pDown->m_in.NewSegment(10, 20, 1.5), S_OK);
    EXPECT_EQ(p.pDown->m_in.CurrentStartTime(), 10);
    EXPECT_EQ(p.pDown->m_in.CurrentStopTime(), 20);
    EXPECT_EQ(p.pDown->m_in.CurrentRate(), 1.5);
}

TEST(PinBase, ReferencesGoToTheFilter)
{
    PinPair p;
    const ULONG before = p.pDown->RefCountForTesting();
    IPin* pin = &p.pDown->m_in;
    pin->AddRef();
    EXPECT_EQ(p.pDown->RefCountForTesting(), before + 1);
    IMemInputPin* mem = nullptr;
    ASSERT_EQ(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&mem)), S_OK);
    EXPECT_EQ(p.pDown->RefCountForTesting(), before + 2);
    mem->Release();
    pin->Release();
    EXPECT_EQ(p.pDown->RefCountForTesting(), before);
}
