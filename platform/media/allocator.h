// CMediaSample and CMemAllocator: the framework's memory allocator and the samples it hands out.
//
// The allocator owns one contiguous block holding cBuffers buffers of cbPrefix + cbBuffer bytes,
// each aligned to cbAlign, all zeros at Commit. GetBuffer takes a free sample (waiting for one
// unless AM_GBF_NOWAIT); the sample's last Release returns it to the allocator, which wakes one
// waiter. Decommit makes every GetBuffer fail with VFW_E_NOT_COMMITTED, waiters included, and
// frees the memory once all samples are back. An outstanding sample keeps its allocator alive (it
// holds a reference).
//
// Memory: a large block lies on pages of its own (win::CPageBlock), resident only once written
// and given back to the system when freed, and GetBuffer hands out the sample returned last. So
// a buffer that is asked for and never in use (the second buffer of a source that has one sample
// out at a time) costs no memory.
//
// Threads: any. One lock (m_cs) guards the properties, the free list and the commit state.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/media/interfaces.h"
#include "platform/media/mtype.h"
#include "platform/win/page_block.h"

class CMemAllocator;

// One buffer of an allocator. Its reference count is its own; when it falls to 0 the sample goes
// back to its allocator's free list (it is never deleted by Release).
class CMediaSample : public IMediaSample2 {
public:
    CMediaSample(CMemAllocator* pAllocator, BYTE* pBuffer, LONG length);
    virtual ~CMediaSample();
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) override;
    LONG STDMETHODCALLTYPE GetSize() override;
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL bIsSyncPoint) override;
    HRESULT STDMETHODCALLTYPE IsPreroll() override;
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL bIsPreroll) override;
    LONG STDMETHODCALLTYPE GetActualDataLength() override;
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG lLen) override;
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override;
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL bDiscontinuity) override;
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

    HRESULT STDMETHODCALLTYPE GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
    HRESULT STDMETHODCALLTYPE SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

protected:
    friend class CMemAllocator;

    // Clears the per-use properties (times, flags, type) when the sample is handed out again.
    void ResetProperties();

    CMemAllocator* m_pAllocator;  // weak: the allocator owns the sample
    BYTE* m_pBuffer;              // start of the data (after the prefix)
    LONG m_cbBuffer;              // bytes available at m_pBuffer
    LONG m_lActual;               // bytes of valid data
    DWORD m_dwFlags = 0;          // AM_SAMPLE_* flags
    DWORD m_dwTypeSpecificFlags = 0;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONGLONG m_MediaEnd = 0;
    bool m_bMediaTimeValid = false;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;  // set with AM_SAMPLE_TYPECHANGED
    std::atomic<long> m_cRef{0};
};

// Faults the allocator can be told to show, for tests of the code that uses it.
struct AllocatorFaultsForTesting {
    HRESULT hrCommit = S_OK;         // Commit fails with this code
    HRESULT hrGetBuffer = S_OK;      // GetBuffer fails with this code ...
    int nGetBufferSuccesses = 0;     // ... after this many successful calls
    LONG cbMaxBuffer = 0;            // > 0: SetProperties grants at most this many bytes per buffer
    LONG cMaxBuffers = 0;            // > 0: SetProperties grants at most this many buffers
    HRESULT hrSetProperties = S_OK;  // SetProperties fails with this code
    HRESULT hrCreate = S_OK;         // CreateMemoryAllocator fails with this code (defaults only)
};

class CMemAllocator : public CUnknown, public IMemAllocator {
public:
    ORVALEN_DECLARE_IUNKNOWN

    explicit CMemAllocator(IUnknown* pUnk = nullptr, HRESULT* phr = nullptr);
    // For class registries: a new allocator (not aggregatable).
    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                            ALLOCATOR_PROPERTIES* pActual) override;
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE Decommit() override;
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                        REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* pBuffer) override;

    // Faults for this allocator, and the faults that allocators created afterwards start with.
    void SetFaultsForTesting(const AllocatorFaultsForTesting& faults);
    static void SetDefaultFaultsForTesting(const AllocatorFaultsForTesting& faults);
    static void ClearDefaultFaultsForTesting() { SetDefaultFaultsForTesting({}); }

    // Samples handed out and not yet returned; callers blocked in GetBuffer.
    int OutstandingForTesting();
    int WaitersForTesting();

protected:
    ~CMemAllocator() override;

private:
    void FreeMemoryLocked();

    std::mutex m_cs;
    std::condition_variable m_cvFree;
    ALLOCATOR_PROPERTIES m_props{};                        // guarded by m_cs
    bool m_bPropsSet = false;                              // guarded by m_cs
    bool m_bCommitted = false;                             // guarded by m_cs
    bool m_bDecommitInProgress = false;                    // decommitted with samples out; guarded by m_cs
    orvalen::win::CPageBlock m_memory;                     // guarded by m_cs
    std::vector<std::unique_ptr<CMediaSample>> m_samples;  // all samples; guarded by m_cs
    std::vector<CMediaSample*> m_free;                     // free samples; guarded by m_cs
    int m_nWaiters = 0;                                    // guarded by m_cs
    AllocatorFaultsForTesting m_faults;                    // guarded by m_cs
    int m_nGetBufferCalls = 0;                             // successful GetBuffer calls; guarded by m_cs
};

// A new memory allocator with one reference for the caller.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);
