// The memory allocator and its samples, and allocator negotiation between an output and an
// input pin.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "platform/media/streams.h"
#include "tests/platform/media/recording_filters.h"

using test::CallLog;
using test::CRecordingFilter;
using test::VideoType;

namespace {

ComPtr<IMemAllocator> Committed(LONG buffers, LONG bytes, LONG align = 1, LONG prefix = 0)
{
    ComPtr<IMemAllocator> a;
    EXPECT_EQ(CreateMemoryAllocator(a.ReleaseAndGetAddressOf()), S_OK);
    ALLOCATOR_PROPERTIES want{buffers, bytes, align, prefix}, got{};
    EXPECT_EQ(a->SetProperties(&want, &got), S_OK);
    EXPECT_EQ(a->Commit(), S_OK);
    return a;
}

}  // namespace

TEST(Allocator, HandsOutAlignedBuffersAndTakesThemBack)
{
    ComPtr<IMemAllocator> a = Committed(2, 100, 16, 8);
    IMediaSample* s1 = nullptr;
    IMediaSample* s2 = nullptr;
    ASSERT_EQ(a->GetBuffer(&s1, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(a->GetBuffer(&s2, nullptr, nullptr, 0), S_OK);
    BYTE* p1 = nullptr;
    BYTE* p2 = nullptr;
    ASSERT_EQ(s1->GetPointer(&p1), S_OK);
    ASSERT_EQ(s2->GetPointer(&p2), S_OK);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p1) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p2) % 16, 0u);
    EXPECT_GE(p1 > p2 ? p1 - p2 : p2 - p1, 108);  // buffers do not overlap, prefix included
    EXPECT_EQ(s1->GetSize(), 100);
    EXPECT_EQ(s1->GetActualDataLength(), 100);
    EXPECT_EQ(s1->IsSyncPoint(), S_FALSE);
    ASSERT_EQ(s1->SetSyncPoint(TRUE), S_OK);

    IMediaSample* s3 = nullptr;
    EXPECT_EQ(a->GetBuffer(&s3, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    s1->Release();  // back to the allocator
    ASSERT_EQ(a->GetBuffer(&s3, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_EQ(s3->IsSyncPoint(), S_FALSE);  // a reused buffer comes back clean
    BYTE* p3 = nullptr;
    ASSERT_EQ(s3->GetPointer(&p3), S_OK);
    EXPECT_EQ(p3, p1);
    s2->Release();
    s3->Release();
    EXPECT_EQ(a->Decommit(), S_OK);
    EXPECT_EQ(a->GetBuffer(&s1, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}

// Buffers start as zeros, also when the memory of an earlier commit was written; and the buffer
// given back last is the next one handed out, so that a source with one sample out at a time
// keeps writing one buffer and leaves the others untouched.
TEST(Allocator, BuffersStartAsZerosAndTheLastReturnedIsReusedFirst)
{
    constexpr LONG kBytes = 3 << 20;  // large enough to come from the system's own pages
    ComPtr<IMemAllocator> a = Committed(3, kBytes);
    for (int round = 0; round < 2; ++round) {
        IMediaSample* s[3] = {};
        for (IMediaSample*& p : s) ASSERT_EQ(a->GetBuffer(&p, nullptr, nullptr, 0), S_OK);
        for (IMediaSample* p : s) {
            BYTE* pData = nullptr;
            ASSERT_EQ(p->GetPointer(&pData), S_OK);
            EXPECT_EQ(std::count(pData, pData + kBytes, BYTE{0}), kBytes) << "round " << round;
            std::fill(pData, pData + kBytes, BYTE{0xA5});
        }
        BYTE* pMiddle = nullptr;
        ASSERT_EQ(s[1]->GetPointer(&pMiddle), S_OK);
        s[0]->Release();
        s[2]->Release();
        s[1]->Release();
        for (int i = 0; i < 3; ++i) {
            IMediaSample* pAgain = nullptr;
            ASSERT_EQ(a->GetBuffer(&pAgain, nullptr, nullptr, 0), S_OK);
            BYTE* pData = nullptr;
            ASSERT_EQ(pAgain->GetPointer(&pData), S_OK);
            EXPECT_EQ(pData, pMiddle);
            pAgain->Release();
        }
        // Every sample is back: the memory goes, and the next commit starts from zeros again.
        ASSERT_EQ(a->Decommit(), S_OK);
        ASSERT_EQ(a->Commit(), S_OK);
    }
    EXPECT_EQ(a->Decommit(), S_OK);
}

TEST(Allocator, GetBufferWaitsForAReleaseAndDecommitWakesEveryWaiter)
{
    ComPtr<IMemAllocator> a = Committed(1, 16);
    auto* mem = static_cast<CMemAllocator*>(a.Get());
    IMediaSample* held = nullptr;
    ASSERT_EQ(a->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

    // One waiter gets the released buffer.
    std::atomic<HRESULT> hrFirst{E_PENDING};
    std::thread first([&] {
        IMediaSample* s = nullptr;
        hrFirst = a->GetBuffer(&s, nullptr, nullptr, 0);
        if (s != nullptr) s->Release();
    });
    while (mem->WaitersForTesting() != 1) std::this_thread::yield();
    EXPECT_EQ(hrFirst.load(), E_PENDING);
    held->Release();
    first.join();
    EXPECT_EQ(hrFirst.load(), S_OK);

    // Two waiters, no release: Decommit makes both fail.
    ASSERT_EQ(a->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    std::atomic<int> failures{0};
    auto waiter = [&] {
        IMediaSample* s = nullptr;
        if (a->GetBuffer(&s, nullptr, nullptr, 0) == VFW_E_NOT_COMMITTED && s == nullptr) ++failures;
    };
    std::thread w1(waiter), w2(waiter);
    while (mem->WaitersForTesting() != 2) std::this_thread::yield();
    EXPECT_EQ(a->Decommit(), S_OK);
    w1.join();
    w2.join();
    EXPECT_EQ(failures.load(), 2);

    // The outstanding sample still works and comes back after the decommit.
    BYTE* p = nullptr;
    EXPECT_EQ(held->GetPointer(&p), S_OK);
    EXPECT_EQ(mem->OutstandingForTesting(), 1);
    held->Release();
    EXPECT_EQ(mem->OutstandingForTesting(), 0);
}

TEST(Allocator, AnOutstandingSampleKeepsItsAllocatorAlive)
{
    const long before = CModuleCounters::LiveObjects();
    IMediaSample* s = nullptr;
    {
        ComPtr<IMemAllocator> a = Committed(1, 8);
        ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        ASSERT_EQ(a->Decommit(), S_OK);
    }
    EXPECT_GT(CModuleCounters::LiveObjects(), before);
    BYTE* p = nullptr;
    ASSERT_EQ(s->GetPointer(&p), S_OK);
    p[7] = 1;  // still valid memory (the address sanitizer would say otherwise)
    s->Release();
    EXPECT_EQ(CModuleCounters::LiveObjects(), before);
}

TEST(Allocator, PropertiesAreFixedWhileCommittedAndValidated)
{
    ComPtr<IMemAllocator> a;
    ASSERT_EQ(CreateMemoryAllocator(a.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(a->Commit(), VFW_E_SIZENOTSET);
    ALLOCATOR_PROPERTIES got{};
    ALLOCATOR_PROPERTIES bad{1, 8, 3, 0};
    EXPECT_EQ(a->SetProperties(&bad, &got), VFW_E_BADALIGN);
    ALLOCATOR_PROPERTIES huge{4, 0x7FFFFFF0, 1, 0};
    EXPECT_EQ(a->SetProperties(&huge, &got), E_OUTOFMEMORY);
    ALLOCATOR_PROPERTIES ok{2, 8, 0, 0};
    ASSERT_EQ(a->SetProperties(&ok, &got), S_OK);
    EXPECT_EQ(got.cbAlign, 1);
    ASSERT_EQ(a->Commit(), S_OK);
    EXPECT_EQ(a->SetProperties(&ok, &got), VFW_E_ALREADY_COMMITTED);
    ASSERT_EQ(a->Decommit(), S_OK);
    ALLOCATOR_PROPERTIES bigger{1, 64, 1, 0};
    ASSERT_EQ(a->SetProperties(&bigger, &got), S_OK);
    ASSERT_EQ(a->Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(s->GetSize(), 64);
    s->Release();
}

TEST(Allocator, FaultsOnDemand)
{
    ComPtr<IMemAllocator> a = Committed(2, 8);
    auto* mem = static_cast<CMemAllocator*>(a.Get());
    AllocatorFaultsForTesting faults;
    faults.hrGetBuffer = E_OUTOFMEMORY;
    faults.nGetBufferSuccesses = 1;
    mem->SetFaultsForTesting(faults);
    IMediaSample* s = nullptr;
    ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    s->Release();
    EXPECT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), E_OUTOFMEMORY);
    EXPECT_EQ(s, nullptr);

    // Defaults apply to allocators made afterwards.
    AllocatorFaultsForTesting grant;
    grant.cbMaxBuffer = 4;
    grant.cMaxBuffers = 1;
    CMemAllocator::SetDefaultFaultsForTesting(grant);
    ComPtr<IMemAllocator> b;
    ASSERT_EQ(CreateMemoryAllocator(b.ReleaseAndGetAddressOf()), S_OK);
    CMemAllocator::ClearDefaultFaultsForTesting();
    ALLOCATOR_PROPERTIES want{3, 10, 1, 0}, got{};
    ASSERT_EQ(b->SetProperties(&want, &got), S_OK);
    EXPECT_EQ(got.cbBuffer, 4);
    EXPECT_EQ(got.cBuffers, 1);
}

TEST(Sample, TimesFlagsAndPartialProperties)
{
    ComPtr<IMemAllocator> a = Committed(1, 32);
    IMediaSample* raw = nullptr;
    REFERENCE_TIME start = 5;
    ASSERT_EQ(a->GetBuffer(&raw, &start, nullptr, 0), S_OK);
    ComPtr<IMediaSample> s = ComPtr<IMediaSample>::Adopt(raw);
    REFERENCE_TIME t0 = 0, t1 = 0;
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);  // the times given are hints only
    ASSERT_EQ(s->SetTime(&start, nullptr), S_OK);
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(t0, 5);
    EXPECT_EQ(t1, 6);
    REFERENCE_TIME last = std::numeric_limits<REFERENCE_TIME>::max();
    ASSERT_EQ(s->SetTime(&last, nullptr), S_OK);
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(t1, last) << "a start at the end of the time line has no later stop";
    EXPECT_EQ(s->SetTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(s->SetActualDataLength(33), VFW_E_BUFFER_OVERFLOW);
    LONGLONG m0 = 0, m1 = 0;
    EXPECT_EQ(s->GetMediaTime(&m0, &m1), VFW_E_MEDIA_TIME_NOT_SET);

    ComPtr<IMediaSample2> s2;
    ASSERT_EQ(s.As(&s2), S_OK);
    // Writing the first 32 bytes (cbData through tStop) sets exactly those fields.
    AM_SAMPLE2_PROPERTIES props{};
    props.cbData = 32;
    props.dwTypeSpecificFlags = 0xABCD;
    props.dwSampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_PREROLL;
    props.lActual = 12;
    props.tStart = 1000;
    props.tStop = 2000;
    props.dwStreamId = 99;  // beyond cbData: ignored
    ASSERT_EQ(s2->SetProperties(32, reinterpret_cast<const BYTE*>(&props)), S_OK);
    EXPECT_EQ(s->GetActualDataLength(), 12);
    EXPECT_EQ(s->IsPreroll(), S_OK);
    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(s->GetTime(&t0, &t1), S_OK);
    EXPECT_EQ(t1, 2000);

    AM_SAMPLE2_PROPERTIES read{};
    ASSERT_EQ(s2->GetProperties(16, reinterpret_cast<BYTE*>(&read)), S_OK);
    EXPECT_EQ(read.cbData, 16u);
    EXPECT_EQ(read.dwTypeSpecificFlags, 0xABCDu);
    EXPECT_EQ(read.lActual, 12);
    EXPECT_EQ(read.tStart, 0);  // not covered by 16 bytes
    ASSERT_EQ(s2->GetProperties(sizeof read, reinterpret_cast<BYTE*>(&read)), S_OK);
    EXPECT_EQ(read.dwStreamId, AM_STREAM_MEDIA);
    EXPECT_EQ(read.cbBuffer, 32);

    props.lActual = 40;
    EXPECT_EQ(s2->SetProperties(32, reinterpret_cast<const BYTE*>(&props)), VFW_E_BUFFER_OVERFLOW);
}

TEST(Negotiation, UsesTheInputsRequirementsAndAllocator)
{
    test::FilterPair pair;
    CRecordingFilter* up = pair.pUp;
    CRecordingFilter* down = pair.pDown;
    up->m_out.m_offered.push_back(VideoType(MEDIASUBTYPE_RGB32, 4, 4));
    down->m_in.m_bHasRequirements = true;
    down->m_in.m_requirements = ALLOCATOR_PROPERTIES{3, 0, 32, 16};
    ASSERT_EQ(up->m_out.Connect(&down->m_in, nullptr), S_OK);
    EXPECT_EQ(up->m_out.m_lastRequest.cbAlign, 32);
    EXPECT_EQ(up->m_out.m_lastRequest.cbPrefix, 16);
    EXPECT_EQ(up->m_out.m_lastRequest.cBuffers, 3);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(up->m_out.Allocator()->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cbAlign, 32);
    EXPECT_EQ(props.cbPrefix, 16);
}

TEST(Negotiation, AShortGrantFailsTheConnection)
{
    test::FilterPair pair;
    CallLog& log = pair.log;
    CRecordingFilter* up = pair.pUp;
    CRecordingFilter* down = pair.pDown;
    up->m_out.m_offered.push_back(VideoType(MEDIASUBTYPE_RGB32, 4, 4));
    AllocatorFaultsForTesting grant;
    grant.cbMaxBuffer = 512;  // less than the 1024 bytes the output asks for
    CMemAllocator::SetDefaultFaultsForTesting(grant);
    const HRESULT hr = up->m_out.Connect(&down->m_in, nullptr);
    CMemAllocator::ClearDefaultFaultsForTesting();
    EXPECT_EQ(hr, VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_EQ(up->m_out.m_granted.cbBuffer, 512);
    // Both the input's allocator and the output's own were tried.
    EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "out.DecideBufferSize"), 2);
    EXPECT_FALSE(up->m_out.IsConnected());
    EXPECT_FALSE(down->m_in.IsConnected());
}

TEST(Negotiation, DeliveryFailsWhileUnconnectedOrOnDemand)
{
    test::FilterPair pair;
    CallLog& log = pair.log;
    CRecordingFilter* up = pair.pUp;
    CRecordingFilter* down = pair.pDown;
    IMediaSample* s = nullptr;
    EXPECT_EQ(up->m_out.Deliver(nullptr), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(up->m_out.DeliverEndOfStream(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(up->m_out.DeliverBeginFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(up->m_out.DeliverEndFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(up->m_out.DeliverNewSegment(0, 1, 1.0), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(up->m_out.GetDeliveryBuffer(&s, nullptr, nullptr, 0), E_NOINTERFACE);

    up->m_out.m_offered.push_back(VideoType(MEDIASUBTYPE_RGB32, 4, 4));
    ASSERT_EQ(up->m_out.Connect(&down->m_in, nullptr), S_OK);
    ASSERT_EQ(up->Pause(), S_OK);
    ASSERT_EQ(down->Pause(), S_OK);
    ASSERT_EQ(up->m_out.GetDeliveryBuffer(&s, nullptr, nullptr, 0), S_OK);
    up->m_out.SetDeliverFailureForTesting(E_FAIL, 1);
    EXPECT_EQ(up->m_out.Deliver(s), E_FAIL);
    EXPECT_EQ(up->m_out.Deliver(s), S_OK);
    EXPECT_EQ(up->m_out.DeliverNewSegment(7, 8, 2.0), S_OK);
    EXPECT_EQ(down->m_in.CurrentStartTime(), 7);
    log.calls.clear();
    EXPECT_EQ(up->m_out.DeliverEndOfStream(), S_OK);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"in.EndOfStream"}));
    s->Release();
    ASSERT_EQ(down->Stop(), S_OK);
    ASSERT_EQ(up->Stop(), S_OK);
}

TEST(Negotiation, NoAllocatorAtAllFailsTheConnection)
{
    test::FilterPair pair;
    pair.pUp->m_out.m_offered.push_back(VideoType(MEDIASUBTYPE_RGB32, 4, 4));
    AllocatorFaultsForTesting faults;
    faults.hrCreate = E_OUTOFMEMORY;
    CMemAllocator::SetDefaultFaultsForTesting(faults);
    const HRESULT hr = pair.pUp->m_out.Connect(&pair.pDown->m_in, nullptr);
    CMemAllocator::ClearDefaultFaultsForTesting();
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_FALSE(pair.pUp->m_out.IsConnected());
    EXPECT_EQ(pair.pDown->m_in.Allocator(), nullptr);
}

TEST(Negotiation, NotifyAllocatorSwapsAllocatorsAndInactiveDecommitsTheInputs)
{
    test::FilterPair pair;
    pair.pUp->m_out.m_offered.push_back(VideoType(MEDIASUBTYPE_RGB32, 4, 4));
    ASSERT_EQ(pair.pUp->m_out.Connect(&pair.pDown->m_in, nullptr), S_OK);
    auto* pOld = static_cast<CMemAllocator*>(pair.pDown->m_in.Allocator());
    ComPtr<IMemAllocator> keepOld(pOld);
    const ULONG oldRefs = pOld->RefCountForTesting();

    ComPtr<IMemAllocator> fresh = Committed(1, 8);
    EXPECT_EQ(pair.pDown->m_in.NotifyAllocator(nullptr, FALSE), E_POINTER);
    ASSERT_EQ(pair.pDown->m_in.NotifyAllocator(fresh.Get(), TRUE), S_OK);
    EXPECT_EQ(pair.pDown->m_in.Allocator(), fresh.Get());
    EXPECT_TRUE(pair.pDown->m_in.IsReadOnly());
    EXPECT_EQ(pOld->RefCountForTesting(), oldRefs - 1);

    // Stopping the input decommits the allocator it was given.
    ASSERT_EQ(pair.pDown->Pause(), S_OK);
    ASSERT_EQ(pair.pDown->Stop(), S_OK);
    IMediaSample* s = nullptr;
    EXPECT_EQ(fresh->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}
