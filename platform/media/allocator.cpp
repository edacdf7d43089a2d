#include "platform/media/allocator.h"

#include <algorithm>
#include <cstring>
#include <limits>

// ---------------------------------------------------------------------------------------------
// CMediaSample

CMediaSample::CMediaSample(CMemAllocator* pAllocator, BYTE* pBuffer, LONG length)
    : m_pAllocator(pAllocator), m_pBuffer(pBuffer), m_cbBuffer(length), m_lActual(length)
{
}

CMediaSample::~CMediaSample()
{
    DeleteMediaType(m_pMediaType);
}

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMediaSample || riid == IID_IMediaSample2 || riid == IID_IUnknown) {
        *ppv = static_cast<IMediaSample2*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef()
{
    return static_cast<ULONG>(++m_cRef);
}

ULONG CMediaSample::Release()
{
    const long count = --m_cRef;
    if (count == 0) {
        // Back to the allocator; this may release the allocator's last reference and with it
        // this sample, so nothing of the sample is touched afterwards.
        (void)m_pAllocator->ReleaseBuffer(this);
        return 0;
    }
    return static_cast<ULONG>(count > 0 ? count : 0);
}

void CMediaSample::ResetProperties()
{
    m_lActual = m_cbBuffer;
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    m_Start = m_End = 0;
    m_MediaStart = m_MediaEnd = 0;
    m_bMediaTimeValid = false;
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
}

HRESULT CMediaSample::GetPointer(BYTE** ppBuffer)
{
    if (ppBuffer == nullptr) return E_POINTER;
    *ppBuffer = m_pBuffer;
    return S_OK;
}

LONG CMediaSample::GetSize()
{
    return m_cbBuffer;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
    if ((m_dwFlags & AM_SAMPLE_TIMEVALID) == 0) return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = m_Start;
    if ((m_dwFlags & AM_SAMPLE_STOPVALID) == 0) {
        // One unit after the start, except at the very end of the time line.
        *pTimeEnd = m_Start < std::numeric_limits<REFERENCE_TIME>::max() ? m_Start + 1 : m_Start;
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeEnd = m_End;
    return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    if (pTimeStart == nullptr) {
        m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
        return S_OK;
    }
    m_Start = *pTimeStart;
    m_dwFlags |= AM_SAMPLE_TIMEVALID;
    if (pTimeEnd == nullptr) {
        m_dwFlags &= ~AM_SAMPLE_STOPVALID;
    } else {
        m_End = *pTimeEnd;
        m_dwFlags |= AM_SAMPLE_STOPVALID;
    }
    return S_OK;
}

HRESULT CMediaSample::IsSyncPoint()
{
    return (m_dwFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetSyncPoint(BOOL bIsSyncPoint)
{
    m_dwFlags = bIsSyncPoint ? (m_dwFlags | AM_SAMPLE_SPLICEPOINT) : (m_dwFlags & ~AM_SAMPLE_SPLICEPOINT);
    return S_OK;
}

HRESULT CMediaSample::IsPreroll()
{
    return (m_dwFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetPreroll(BOOL bIsPreroll)
{
    m_dwFlags = bIsPreroll ? (m_dwFlags | AM_SAMPLE_PREROLL) : (m_dwFlags & ~AM_SAMPLE_PREROLL);
    return S_OK;
}

LONG CMediaSample::GetActualDataLength()
{
    return m_lActual;
}

HRESULT CMediaSample::SetActualDataLength(LONG lLen)
{
    if (lLen < 0 || lLen > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    m_lActual = lLen;
    return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType)
{
    if (ppMediaType == nullptr) return E_POINTER;
    if ((m_dwFlags & AM_SAMPLE_TYPECHANGED) == 0 || m_pMediaType == nullptr) {
        *ppMediaType = nullptr;
        return S_FALSE;
    }
    *ppMediaType = CreateMediaType(m_pMediaType);
    return *ppMediaType != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType)
{
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
    if (pMediaType == nullptr) {
        m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
        return S_OK;
    }
    m_pMediaType = CreateMediaType(pMediaType);
    if (m_pMediaType == nullptr) {
        m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
        return E_OUTOFMEMORY;
    }
    m_dwFlags |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
}

HRESULT CMediaSample::IsDiscontinuity()
{
    return (m_dwFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL bDiscontinuity)
{
    m_dwFlags = bDiscontinuity ? (m_dwFlags | AM_SAMPLE_DATADISCONTINUITY)
                               : (m_dwFlags & ~AM_SAMPLE_DATADISCONTINUITY);
    return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
    if (!m_bMediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
    *pTimeStart = m_MediaStart;
    *pTimeEnd = m_MediaEnd;
    return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    if (pTimeStart == nullptr) {
        m_bMediaTimeValid = false;
        return S_OK;
    }
    if (pTimeEnd == nullptr) return E_POINTER;
    m_MediaStart = *pTimeStart;
    m_MediaEnd = *pTimeEnd;
    m_bMediaTimeValid = true;
    return S_OK;
}

// Partial blocks: a field is read or written only when the caller's block covers it entirely.
#define ORVALEN_COVERS(field, cb) \
    (offsetof(AM_SAMPLE2_PROPERTIES, field) + sizeof(AM_SAMPLE2_PROPERTIES::field) <= (cb))

HRESULT CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties)
{
    if (cbProperties == 0) return S_OK;
    if (pbProperties == nullptr) return E_POINTER;
    AM_SAMPLE2_PROPERTIES props{};
    props.cbData = std::min<DWORD>(cbProperties, sizeof(AM_SAMPLE2_PROPERTIES));
    props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    props.dwSampleFlags = m_dwFlags & ~AM_SAMPLE_ENDOFSTREAM;
    props.lActual = m_lActual;
    props.tStart = m_Start;
    props.tStop = m_End;
    props.dwStreamId = m_dwStreamId;
    props.pMediaType = (m_dwFlags & AM_SAMPLE_TYPECHANGED) ? m_pMediaType : nullptr;
    props.pbBuffer = m_pBuffer;
    props.cbBuffer = m_cbBuffer;
    std::memcpy(pbProperties, &props, props.cbData);
    return S_OK;
}

HRESULT CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties)
{
    if (cbProperties == 0) return S_OK;
    if (pbProperties == nullptr) return E_POINTER;
    AM_SAMPLE2_PROPERTIES props{};
    const DWORD cb = std::min<DWORD>(cbProperties, sizeof(AM_SAMPLE2_PROPERTIES));
    std::memcpy(&props, pbProperties, cb);
    // The block says how much of it is meant; never more than the caller gave.
    const DWORD cbData = std::min<DWORD>(cb, props.cbData);

    if (ORVALEN_COVERS(pbBuffer, cbData) && props.pbBuffer != nullptr && props.pbBuffer != m_pBuffer)
        return E_INVALIDARG;  // the buffer of a sample cannot be changed
    if (ORVALEN_COVERS(lActual, cbData) && (props.lActual < 0 || props.lActual > m_cbBuffer))
        return VFW_E_BUFFER_OVERFLOW;
    if (ORVALEN_COVERS(pMediaType, cbData) && (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) &&
        props.pMediaType != m_pMediaType) {
        const HRESULT hr = SetMediaType(props.pMediaType);
        if (FAILED(hr)) return hr;
    }
    if (ORVALEN_COVERS(dwTypeSpecificFlags, cbData)) m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
    if (ORVALEN_COVERS(dwSampleFlags, cbData)) {
        // The type-changed bit follows the type actually held.
        const DWORD typeBit = m_pMediaType != nullptr ? (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) : 0;
        m_dwFlags = (props.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED) | typeBit;
    }
    if (ORVALEN_COVERS(lActual, cbData)) m_lActual = props.lActual;
    if (ORVALEN_COVERS(tStart, cbData)) m_Start = props.tStart;
    if (ORVALEN_COVERS(tStop, cbData)) m_End = props.tStop;
    if (ORVALEN_COVERS(dwStreamId, cbData)) m_dwStreamId = props.dwStreamId;
    return S_OK;
}

#undef ORVALEN_COVERS

// ---------------------------------------------------------------------------------------------
// CMemAllocator

namespace {
std::mutex g_csDefaultFaults;
AllocatorFaultsForTesting g_defaultFaults;  // guarded by g_csDefaultFaults
}  // namespace

CMemAllocator::CMemAllocator(IUnknown* pUnk, HRESULT* /*phr*/) : CUnknown(pUnk)
{
    std::lock_guard<std::mutex> lock(g_csDefaultFaults);
    m_faults = g_defaultFaults;
}

CUnknown* CMemAllocator::CreateInstance(IUnknown* pUnk, HRESULT* phr)
{
    if (pUnk != nullptr) {
        if (phr != nullptr) *phr = CLASS_E_NOAGGREGATION;
        return nullptr;
    }
    return new CMemAllocator(nullptr, phr);
}

CMemAllocator::~CMemAllocator()
{
    // Every sample holds a reference on us while it is out, so all are back by now.
    std::lock_guard<std::mutex> lock(m_cs);
    FreeMemoryLocked();
}

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

void CMemAllocator::SetFaultsForTesting(const AllocatorFaultsForTesting& faults)
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_faults = faults;
    m_nGetBufferCalls = 0;
}

void CMemAllocator::SetDefaultFaultsForTesting(const AllocatorFaultsForTesting& faults)
{
    std::lock_guard<std::mutex> lock(g_csDefaultFaults);
    g_defaultFaults = faults;
}

int CMemAllocator::OutstandingForTesting()
{
    std::lock_guard<std::mutex> lock(m_cs);
    return static_cast<int>(m_samples.size() - m_free.size());
}

int CMemAllocator::WaitersForTesting()
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_nWaiters;
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual)
{
    if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_cs);
    if (FAILED(m_faults.hrSetProperties)) return m_faults.hrSetProperties;
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    if (!m_samples.empty() && m_samples.size() != m_free.size()) return VFW_E_BUFFERS_OUTSTANDING;
    if (pRequest->cbAlign < 0 || pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0)
        return E_INVALIDARG;
    const LONG align = pRequest->cbAlign == 0 ? 1 : pRequest->cbAlign;
    if ((align & (align - 1)) != 0) return VFW_E_BADALIGN;

    ALLOCATOR_PROPERTIES granted = *pRequest;
    granted.cbAlign = align;
    if (m_faults.cbMaxBuffer > 0) granted.cbBuffer = std::min(granted.cbBuffer, m_faults.cbMaxBuffer);
    if (m_faults.cMaxBuffers > 0) granted.cBuffers = std::min(granted.cBuffers, m_faults.cMaxBuffers);
    // Each buffer (prefix included) is rounded up to the alignment; refuse sizes that overflow.
    const long long total = static_cast<long long>(granted.cbBuffer) + granted.cbPrefix;
    const long long rounded = (total + align - 1) / align * align;
    if (rounded > std::numeric_limits<LONG>::max() ||
        rounded * granted.cBuffers > std::numeric_limits<LONG>::max())
        return E_OUTOFMEMORY;

    m_props = granted;
    m_bPropsSet = true;
    *pActual = granted;
    return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps)
{
    if (pProps == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_cs);
    *pProps = m_props;
    return S_OK;
}

HRESULT CMemAllocator::Commit()
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_bCommitted) return S_OK;
    if (FAILED(m_faults.hrCommit)) return m_faults.hrCommit;
    if (!m_bPropsSet || m_props.cbBuffer <= 0 || m_props.cBuffers <= 0) return VFW_E_SIZENOTSET;

    // A decommit whose samples are still out keeps its memory; a new commit reuses it when the
    // sizes are unchanged.
    if (m_bDecommitInProgress) {
        m_bDecommitInProgress = false;
        m_bCommitted = true;
        return S_OK;
    }
    if (m_samples.empty()) {
        const LONG align = m_props.cbAlign;
        // In 64 bits: SetProperties bounded the rounded size, not the sum before rounding.
        const long long unaligned = static_cast<long long>(m_props.cbBuffer) + m_props.cbPrefix;
        const auto stride = static_cast<std::size_t>((unaligned + align - 1) / align * align);
        const std::size_t bytes =
            stride * static_cast<std::size_t>(m_props.cBuffers) + static_cast<std::size_t>(align);
        // Zeros on pages of their own: resident only where a buffer is written, and given back
        // to the system at once when the memory is freed.
        orvalen::win::CPageBlock memory;
        if (!memory.Allocate(bytes)) return E_OUTOFMEMORY;
        // Align the first buffer's data (after its prefix) on cbAlign.
        const auto base =
            reinterpret_cast<std::uintptr_t>(memory.Data()) + static_cast<std::uintptr_t>(m_props.cbPrefix);
        const std::size_t pad =
            (align - base % static_cast<std::uintptr_t>(align)) % static_cast<std::uintptr_t>(align);
        BYTE* p = memory.Data() + pad + m_props.cbPrefix;
        for (LONG i = 0; i < m_props.cBuffers; ++i) {
            m_samples.push_back(std::make_unique<CMediaSample>(this, p, m_props.cbBuffer));
            m_free.push_back(m_samples.back().get());
            p += stride;
        }
        m_memory = std::move(memory);
    }
    m_bCommitted = true;
    return S_OK;
}

HRESULT CMemAllocator::Decommit()
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = false;
    if (m_free.size() == m_samples.size()) {
        FreeMemoryLocked();
    } else {
        m_bDecommitInProgress = true;  // the last sample to come back frees the memory
    }
    m_cvFree.notify_all();
    return S_OK;
}

void CMemAllocator::FreeMemoryLocked()
{
    m_free.clear();
    m_samples.clear();
    m_memory.Reset();
    m_bDecommitInProgress = false;
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* /*pStartTime*/,
                                 REFERENCE_TIME* /*pEndTime*/, DWORD dwFlags)
{
    if (ppBuffer == nullptr) return E_POINTER;
    *ppBuffer = nullptr;
    std::unique_lock<std::mutex> lock(m_cs);
    if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
    if (FAILED(m_faults.hrGetBuffer)) {
        if (m_nGetBufferCalls >= m_faults.nGetBufferSuccesses) return m_faults.hrGetBuffer;
    }
    while (m_free.empty()) {
        if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
        ++m_nWaiters;
        m_cvFree.wait(lock, [&] { return !m_bCommitted || !m_free.empty(); });
        --m_nWaiters;
        if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
    }
    CMediaSample* pSample = m_free.back();
    m_free.pop_back();
    ++m_nGetBufferCalls;
    lock.unlock();

    // Every buffer starts clean: no times, no flags, no type. The times and AM_GBF_NOTASYNCPOINT
    // are hints for allocators that schedule buffers; a memory allocator has no use for them.
    pSample->ResetProperties();
    // An outstanding sample keeps the allocator alive; ReleaseBuffer gives the reference back.
    AddRef();
    pSample->m_cRef = 1;
    *ppBuffer = pSample;
    return S_OK;
}

HRESULT CMemAllocator::ReleaseBuffer(IMediaSample* pBuffer)
{
    if (pBuffer == nullptr) return E_POINTER;
    {
        std::lock_guard<std::mutex> lock(m_cs);
        auto it = std::find_if(m_samples.begin(), m_samples.end(),
                               [&](const std::unique_ptr<CMediaSample>& p) { return p.get() == pBuffer; });
        if (it == m_samples.end() || std::find(m_free.begin(), m_free.end(), it->get()) != m_free.end())
            return E_INVALIDARG;  // not one of ours, or already back
        m_free.push_back(it->get());
        if (m_bDecommitInProgress && m_free.size() == m_samples.size()) FreeMemoryLocked();
        m_cvFree.notify_one();
    }
    Release();
    return S_OK;
}

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator)
{
    if (ppAllocator == nullptr) return E_POINTER;
    *ppAllocator = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_csDefaultFaults);
        if (FAILED(g_defaultFaults.hrCreate)) return g_defaultFaults.hrCreate;
    }
    auto* pAllocator = new CMemAllocator(nullptr, nullptr);
    pAllocator->NonDelegatingAddRef();
    *ppAllocator = pAllocator;
    return S_OK;
}
