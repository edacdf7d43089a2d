// The acceptance step of CBaseInputPin::Receive, flushing, and the filter base's state changes
// over its pins.
#include <gtest/gtest.h>

#include "platform/media/streams.h"
#include "tests/platform/media/recording_filters.h"

using test::CallLog;
using test::CRecordingFilter;
using test::VideoType;

namespace {

// A sample that offers IMediaSample only, so the pin must gather the properties one by one.
class CPlainSample final : public IMediaSample {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IMediaSample) {
            *ppv = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_cRef; }  // lives on the test's stack

    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** pp) override
    {
        *pp = m_data;
        return S_OK;
    }
    LONG STDMETHODCALLTYPE GetSize() override { return sizeof m_data; }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override
    {
        if (!m_bTime) return VFW_E_SAMPLE_TIME_NOT_SET;
        *s = m_tStart;
        *e = m_tStart + 1;
        return m_bStop ? (*e = m_tStop, S_OK) : VFW_S_NO_STOP_TIME;
    }
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return m_bSync ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return E_NOTIMPL; }
    LONG STDMETHODCALLTYPE GetActualDataLength() override { return 3; }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** ppmt) override
    {
        if (!m_pType) {
            *ppmt = nullptr;
            return S_FALSE;
        }
        *ppmt = CreateMediaType(m_pType);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return m_bDiscontinuity ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

    BYTE m_data[8] = {};
    bool m_bTime = false, m_bStop = false, m_bSync = false, m_bDiscontinuity = false;
    REFERENCE_TIME m_tStart = 0, m_tStop = 0;
    const AM_MEDIA_TYPE* m_pType = nullptr;
    ULONG m_cRef = 1;
};

// Two recording filters connected out -> in, the downstream one in a graph that collects events.
struct Connected : test::FilterPair {
    ComPtr<CFilterGraph> graph = CFilterGraph::Create();

    Connected()
    {
        pUp->m_out.m_offered.push_back(VideoType(MEDIASUBTYPE_RGB32, 8, 4));
        pDown->m_in.m_accepted = {MEDIASUBTYPE_RGB32};
        EXPECT_EQ(graph->AddFilter(up.Get(), L"up"), S_OK);
        EXPECT_EQ(graph->AddFilter(down.Get(), L"down"), S_OK);
        EXPECT_EQ(graph->Connect(&pUp->m_out, &pDown->m_in), S_OK);
    }
    // A sample from the negotiated allocator (the upstream must be active to hand one out).
    ComPtr<IMediaSample> Sample()
    {
        IMediaSample* p = nullptr;
        EXPECT_EQ(pUp->m_out.GetDeliveryBuffer(&p, nullptr, nullptr, 0), S_OK);
        return ComPtr<IMediaSample>::Adopt(p);
    }
};

}  // namespace

TEST(Receive, RefusesNullStoppedFlushingAndAfterARuntimeError)
{
    Connected c;
    ASSERT_EQ(c.pUp->Pause(), S_OK);  // commits the allocator
    ComPtr<IMediaSample> sample = c.Sample();
    IMemInputPin* in = &c.pDown->m_in;

    EXPECT_EQ(in->Receive(nullptr), E_POINTER);
    EXPECT_EQ(in->Receive(sample.Get()), VFW_E_WRONG_STATE);  // downstream still stopped

    ASSERT_EQ(c.pDown->Pause(), S_OK);
    EXPECT_EQ(in->Receive(sample.Get()), S_OK);

    ASSERT_EQ(c.pDown->m_in.BeginFlush(), S_OK);
    EXPECT_EQ(in->Receive(sample.Get()), S_FALSE);
    ASSERT_EQ(c.pDown->m_in.EndFlush(), S_OK);
    EXPECT_EQ(in->Receive(sample.Get()), S_OK);

    // A refused type raises the runtime error; only EndFlush or stopping clears it.
    CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2, 8, 4, 16);
    ComPtr<IMediaSample2> s2;
    ASSERT_EQ(sample.As(&s2), S_OK);
    ASSERT_EQ(s2->SetMediaType(&yuy2), S_OK);
    EXPECT_EQ(in->Receive(sample.Get()), VFW_E_INVALIDMEDIATYPE);
    ASSERT_EQ(s2->SetMediaType(nullptr), S_OK);
    EXPECT_EQ(in->Receive(sample.Get()), VFW_E_RUNTIME_ERROR);
    ASSERT_EQ(c.pDown->m_in.BeginFlush(), S_OK);
    ASSERT_EQ(c.pDown->m_in.EndFlush(), S_OK);
    EXPECT_EQ(in->Receive(sample.Get()), S_OK);

    sample = nullptr;
    EXPECT_EQ(c.pDown->Stop(), S_OK);
    EXPECT_EQ(c.pUp->Stop(), S_OK);
}

TEST(Receive, ARefusedTypeEndsTheStreamAndAbortsTheGraph)
{
    Connected c;
    ASSERT_EQ(c.pUp->Pause(), S_OK);
    ASSERT_EQ(c.pDown->Pause(), S_OK);
    ComPtr<IMediaSample> sample = c.Sample();
    ComPtr<IMediaSample2> s2;
    ASSERT_EQ(sample.As(&s2), S_OK);
    CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2, 8, 4, 16);
    ASSERT_EQ(s2->SetMediaType(&yuy2), S_OK);

    c.log.calls.clear();
    EXPECT_EQ(c.pDown->m_in.Receive(sample.Get()), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(c.log.calls, (std::vector<std::string>{"in.CheckMediaType", "in.EndOfStream"}));
    const std::vector<GraphEvent> events = c.graph->PeekEventsForTesting();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, EC_ERRORABORT);
    EXPECT_EQ(events[0].param1, VFW_E_TYPE_NOT_ACCEPTED);

    // An acceptable announced type goes through.
    CMediaType rgb = VideoType(MEDIASUBTYPE_RGB32, 16, 4);
    ASSERT_EQ(s2->SetMediaType(&rgb), S_OK);
    ASSERT_EQ(c.pDown->Stop(), S_OK);  // stopping clears the runtime error
    ASSERT_EQ(c.pDown->Pause(), S_OK);
    EXPECT_EQ(c.pDown->m_in.Receive(sample.Get()), S_OK);
    EXPECT_TRUE(c.pDown->m_in.SampleProps()->dwSampleFlags & AM_SAMPLE_TYPECHANGED);
    sample = nullptr;
    s2 = nullptr;
    EXPECT_EQ(c.pDown->Stop(), S_OK);
    EXPECT_EQ(c.pUp->Stop(), S_OK);
}

TEST(Receive, RecordsTheSamplesPropertiesFromEitherInterface)
{
    Connected c;
    ASSERT_EQ(c.pUp->Pause(), S_OK);
    ASSERT_EQ(c.pDown->Pause(), S_OK);
    {
        ComPtr<IMediaSample> sample = c.Sample();
        REFERENCE_TIME s = 100, e = 200;
        ASSERT_EQ(sample->SetTime(&s, &e), S_OK);
        ASSERT_EQ(sample->SetDiscontinuity(TRUE), S_OK);
        ASSERT_EQ(sample->SetActualDataLength(7), S_OK);
        ASSERT_EQ(c.pDown->m_in.Receive(sample.Get()), S_OK);
        const AM_SAMPLE2_PROPERTIES* p = c.pDown->m_in.SampleProps();
        EXPECT_EQ(p->tStart, 100);
        EXPECT_EQ(p->tStop, 200);
        EXPECT_EQ(p->lActual, 7);
        EXPECT_EQ(p->dwSampleFlags, AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_DATADISCONTINUITY);
    }
    {
        CPlainSample plain;
        plain.m_bTime = true;
        plain.m_tStart = 50;
        ASSERT_EQ(c.pDown->m_in.Receive(&plain), S_OK);
        const AM_SAMPLE2_PROPERTIES* p = c.pDown->m_in.SampleProps();
        EXPECT_EQ(p->dwSampleFlags, AM_SAMPLE_TIMEVALID);  // a start without a stop
        EXPECT_EQ(p->tStart, 50);
        EXPECT_EQ(p->lActual, 3);
        EXPECT_EQ(p->pbBuffer, plain.m_data);

        plain.m_bStop = true;
        plain.m_tStop = 60;
        plain.m_bSync = true;
        CMediaType rgb = VideoType(MEDIASUBTYPE_RGB32, 2, 2);
        plain.m_pType = &rgb;
        ASSERT_EQ(c.pDown->m_in.Receive(&plain), S_OK);
        EXPECT_EQ(p->dwSampleFlags,
                  AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TYPECHANGED);
        EXPECT_EQ(p->tStop, 60);
        EXPECT_EQ(p->pMediaType, nullptr);  // the copy it was given is freed after the check
        EXPECT_EQ(plain.m_cRef, 1u);
    }
    EXPECT_EQ(c.pDown->Stop(), S_OK);
    EXPECT_EQ(c.pUp->Stop(), S_OK);
}

TEST(StateChanges, ActiveAndInactiveReachConnectedPinsOnly)
{
    Connected c;
    // pDown's output pin and pUp's input pin are unconnected: they must hear nothing.
    c.log.calls.clear();
    ASSERT_EQ(c.pDown->Pause(), S_OK);
    ASSERT_EQ(c.pDown->Run(0), S_OK);
    EXPECT_EQ(c.log.calls, (std::vector<std::string>{"in.Active"}));
    c.log.calls.clear();
    ASSERT_EQ(c.pDown->Pause(), S_OK);  // running -> paused: no activation
    EXPECT_TRUE(c.log.calls.empty());
    ASSERT_EQ(c.pDown->Stop(), S_OK);
    EXPECT_EQ(c.log.calls, (std::vector<std::string>{"in.Inactive"}));
    c.log.calls.clear();
    ASSERT_EQ(c.pDown->Stop(), S_OK);  // already stopped
    EXPECT_TRUE(c.log.calls.empty());

    ASSERT_EQ(c.pUp->Run(0), S_OK);  // from stopped: pauses first
    EXPECT_EQ(c.log.calls, (std::vector<std::string>{}));
    FILTER_STATE state;
    ASSERT_EQ(c.pUp->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_EQ(c.pUp->Stop(), S_OK);
}

TEST(StateChanges, AFailedCommitKeepsTheFilterStoppedAndStopAlwaysStops)
{
    Connected c;
    // The negotiated allocator is a CMemAllocator; make its commit fail.
    auto* pAlloc = static_cast<CMemAllocator*>(c.pUp->m_out.Allocator());
    AllocatorFaultsForTesting faults;
    faults.hrCommit = E_OUTOFMEMORY;
    pAlloc->SetFaultsForTesting(faults);
    EXPECT_EQ(c.pUp->Pause(), E_OUTOFMEMORY);
    EXPECT_TRUE(c.pUp->IsStopped());
    pAlloc->SetFaultsForTesting({});
    ASSERT_EQ(c.pUp->Pause(), S_OK);
    EXPECT_TRUE(c.pUp->IsActive());
    EXPECT_EQ(c.pUp->Stop(), S_OK);
    EXPECT_TRUE(c.pUp->IsStopped());
}

TEST(PinEnumeration, NoticesThePinVersion)
{
    CallLog log;
    auto* f = new CRecordingFilter(&log);
    ComPtr<IBaseFilter> hold(f);
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(f->EnumPins(pins.ReleaseAndGetAddressOf()), S_OK);
    IPin* got[3] = {};
    ULONG n = 0;
    ASSERT_EQ(pins->Next(3, got, &n), S_FALSE);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(got[0], static_cast<IPin*>(&f->m_out));
    EXPECT_EQ(got[1], static_cast<IPin*>(&f->m_in));
    got[0]->Release();
    got[1]->Release();

    f->IncrementPinVersion();
    EXPECT_EQ(pins->Next(1, got, &n), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(n, 0u);
    ComPtr<IEnumPins> clone;
    EXPECT_EQ(pins->Clone(clone.ReleaseAndGetAddressOf()), VFW_E_ENUM_OUT_OF_SYNC);
    ASSERT_EQ(pins->Reset(), S_OK);
    ASSERT_EQ(pins->Next(1, got, &n), S_OK);
    got[0]->Release();

    IPin* found = nullptr;
    ASSERT_EQ(f->FindPin(L"In", &found), S_OK);
    EXPECT_EQ(found, static_cast<IPin*>(&f->m_in));
    found->Release();
    EXPECT_EQ(f->FindPin(L"Nope", &found), VFW_E_NOT_FOUND);
}

TEST(StateChanges, AFailedActivationUndoesThePinsActivatedBeforeIt)
{
    // up.out -> down.in and down.out -> third.in: down's output (pin 0) is activated before its
    // input (pin 1), whose Active fails.
    Connected c;
    auto* third = new CRecordingFilter(&c.log);
    ComPtr<IBaseFilter> hold(third);
    c.pDown->m_out.m_offered.push_back(VideoType(MEDIASUBTYPE_RGB32, 8, 4));
    ASSERT_EQ(c.pDown->m_out.Connect(&third->m_in, nullptr), S_OK);
    c.log.failures["in.Active"] = E_UNEXPECTED;
    EXPECT_EQ(c.pDown->Pause(), E_UNEXPECTED);
    EXPECT_TRUE(c.pDown->IsStopped());
    IMediaSample* s = nullptr;
    EXPECT_EQ(c.pDown->m_out.GetDeliveryBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    c.log.failures.clear();
    ASSERT_EQ(c.pDown->Pause(), S_OK);
    ASSERT_EQ(c.pDown->m_out.GetDeliveryBuffer(&s, nullptr, nullptr, 0), S_OK);
    s->Release();
    ASSERT_EQ(c.pDown->Stop(), S_OK);
    ASSERT_EQ(c.pDown->m_out.Disconnect(), S_OK);
    ASSERT_EQ(third->m_in.Disconnect(), S_OK);
}
