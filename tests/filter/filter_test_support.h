// Test support for the mixer's filter: a source filter whose one output pin offers a chosen
// video type and pushes frames, and a sink filter whose one input pin takes any video and keeps
// what it receives. Both are real framework filters, so connections run the real handshake.
#pragma once

#include <cstring>
#include <mutex>
#include <vector>

#include "filter/filter.h"
#include "filter/input_pin.h"
#include "filter/output_pin.h"
#include "formats/pixel_formats.h"
#include "platform/com/comptr.h"
#include "platform/media/streams.h"

namespace orvtest {

// A video type with a VIDEOINFOHEADER: subtype, size (a negative height is top-down) and the
// subtype's bit count; 25 frames a second.
inline CMediaType VideoType(const GUID& subtype, LONG width, LONG height)
{
    const PixelFormat* pFormat = FindPixelFormat(subtype);
    const WORD bits = pFormat != nullptr ? pFormat->nBitsPerPixel : 32;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->rcSource = {0, 0, width, height < 0 ? -height : height};
    vih->rcTarget = vih->rcSource;
    vih->dwBitRate = 1234;
    vih->AvgTimePerFrame = UNITS / 25;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = bits;
    vih->bmiHeader.biSizeImage =
        static_cast<DWORD>(std::int64_t{width} * (height < 0 ? -height : height) * bits / 8);
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    return mt;
}

inline VIDEOINFOHEADER* Vih(AM_MEDIA_TYPE& mt)
{
    return reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
}

class CTestSource;

class CTestSourcePin : public CBaseOutputPin {
public:
    CTestSourcePin(CTestSource* pFilter, CCritSec* pLock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        return IsEqualGUID(*pmt->Type(), MEDIATYPE_Video) ? S_OK : E_INVALIDARG;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override
    {
        if (iPosition < 0) return E_INVALIDARG;
        if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
        *pmt = m_offered;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override
    {
        ALLOCATOR_PROPERTIES want = *pRequest;
        want.cBuffers = 1;
        want.cbBuffer = static_cast<LONG>(std::max<ULONG>(m_offered.lSampleSize, 1));
        ALLOCATOR_PROPERTIES actual{};
        return pAlloc->SetProperties(&want, &actual);
    }

    // Fills a buffer with `bytes` (its actual length set to their count) and delivers it.
    HRESULT Push(const std::vector<BYTE>& bytes, REFERENCE_TIME tStart = 0)
    {
        IMediaSample* pSample = nullptr;
        REFERENCE_TIME start = tStart, stop = tStart + UNITS / 25;
        HRESULT hr = GetDeliveryBuffer(&pSample, &start, &stop, 0);
        if (FAILED(hr)) return hr;
        BYTE* p = nullptr;
        (void)pSample->GetPointer(&p);
        const std::size_t n =
            std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(pSample->GetSize()));
        std::memcpy(p, bytes.data(), n);
        (void)pSample->SetActualDataLength(static_cast<LONG>(n));
        (void)pSample->SetTime(&start, &stop);
        hr = Deliver(pSample);
        pSample->Release();
        return hr;
    }

    CMediaType m_offered;
};

class CTestSource : public CBaseFilter {
public:
    explicit CTestSource(const CMediaType& type)
        : CBaseFilter(L"test source", nullptr, &m_cs, GUID_NULL), m_pin(this, &m_cs, &m_hr)
    {
        m_pin.m_offered = type;
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    CTestSourcePin* Pin() { return &m_pin; }

    CCritSec m_cs;
    HRESULT m_hr = S_OK;
    CTestSourcePin m_pin;
};

inline CTestSourcePin::CTestSourcePin(CTestSource* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(L"source out", pFilter, pLock, phr, L"Out")
{
}

class CTestSink;

// Takes every video type whose subtype is in m_accepted (any when empty) and keeps each sample.
class CTestSinkPin : public CBaseInputPin {
public:
    CTestSinkPin(CTestSink* pFilter, CCritSec* pLock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Video)) return E_INVALIDARG;
        if (m_accepted.empty()) return S_OK;
        for (const GUID& g : m_accepted)
            if (g == *pmt->Subtype()) return S_OK;
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override
    {
        HRESULT hr = CBaseInputPin::Receive(pSample);
        if (hr != S_OK) return hr;
        BYTE* p = nullptr;
        (void)pSample->GetPointer(&p);
        std::lock_guard lock(m_csReceived);
        m_received.emplace_back(p, p + pSample->GetActualDataLength());
        return S_OK;
    }
    size_t ReceivedCount()
    {
        std::lock_guard lock(m_csReceived);
        return m_received.size();
    }
    IMemAllocator* Allocator() const { return m_pAllocator; }

    std::vector<GUID> m_accepted;
    std::mutex m_csReceived;
    std::vector<std::vector<BYTE>> m_received;
};

class CTestSink : public CBaseFilter {
public:
    CTestSink() : CBaseFilter(L"test sink", nullptr, &m_cs, GUID_NULL), m_pin(this, &m_cs, &m_hr) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    CTestSinkPin* Pin() { return &m_pin; }

    CCritSec m_cs;
    HRESULT m_hr = S_OK;
    CTestSinkPin m_pin;
};

inline CTestSinkPin::CTestSinkPin(CTestSink* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"sink in", pFilter, pLock, phr, L"In")
{
}

// A new mixer with one reference held by the caller.
inline ComPtr<CFilter> MakeMixer()
{
    HRESULT hr = S_OK;
    CUnknown* pUnk = CFilter::CreateInstance(nullptr, &hr);
    return pUnk != nullptr && SUCCEEDED(hr) ? ComPtr<CFilter>(static_cast<CFilter*>(pUnk))
                                            : ComPtr<CFilter>();
}

// The input at list position index, as a pin (no reference).
inline CInputPin* Input(CFilter* pFilter, int index)
{
    CAutoLock lock(pFilter->FilterLock());
    return pFilter->GetInputPin(index);
}

// Breaks every connection of the mixer's inputs, the mixer's side first. A connection holds a
// reference each way, so filters left connected outside a graph would keep each other alive.
inline void DisconnectAllInputs(CFilter* pFilter)
{
    for (;;) {
        CInputPin* pPin = nullptr;
        for (int i = 0; i < pFilter->InputCount() && pPin == nullptr; ++i)
            if (Input(pFilter, i)->IsConnected()) pPin = Input(pFilter, i);
        if (pPin == nullptr) return;
        ComPtr<IPin> pPeer;
        (void)pPin->ConnectedTo(pPeer.ReleaseAndGetAddressOf());
        (void)pPin->Disconnect();
        if (pPeer) (void)pPeer->Disconnect();
    }
}

inline std::wstring PinName(CBasePin* pPin)
{
    return pPin != nullptr ? std::wstring(pPin->Name()) : L"(null)";
}

// A frame of `bytes` bytes, each byte its index modulo 251 (a pattern without a short period).
inline std::vector<BYTE> Pattern(std::size_t bytes, int seed = 0)
{
    std::vector<BYTE> v(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        v[i] = static_cast<BYTE>((i + static_cast<std::size_t>(seed)) % 251);
    return v;
}

}  // namespace orvtest
