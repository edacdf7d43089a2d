// CTeeFilter: one input ("Input") and a fixed number of outputs ("Output 1" ...), each sample
// delivered to every connected output in turn, so that one stream can go to several renderers
// (a file writer and a preview window).
//
// The outputs carry exactly the input's type: they can connect only once the input is, and
// offer and accept that type alone. Samples are not copied: every output hands its peer the
// input's own sample, read-only, and shares the upstream allocator (which the upstream commits
// and decommits; the outputs leave it alone).
//
// Receive: S_OK when every connected output took the sample; S_FALSE when every one said it
// wants no more; otherwise the first failure (the other outputs still get the sample). End of
// stream, flushes and new segments go to every connected output.
//
// Locks: m_csFilter is the filter and pin lock (states, connections). The streaming thread
// delivers without it, as the framework's output pins do.
#pragma once

#include <memory>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/media/base_filter.h"
#include "platform/media/base_pin.h"

// CLSID of the tee (a value of this project's own).
inline constexpr CLSID CLSID_OrvalenTee{
    0x5D2E8B73, 0x41A6, 0x4F0C, {0xB8, 0x3E, 0x19, 0x6D, 0x0A, 0x7C, 0x52, 0xE4}};

class CTeeFilter;

class CTeeInputPin final : public CBaseInputPin {
public:
    CTeeInputPin(CTeeFilter* pTee, CCritSec* pLock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // The allocator the upstream chose (no reference; valid while connected) and the connection type.
    IMemAllocator* Allocator() const { return m_pAllocator; }
    const CMediaType& CurrentMediaType() const { return m_mt; }

private:
    CTeeFilter* m_pTee;
};

class CTeeOutputPin final : public CBaseOutputPin {
public:
    CTeeOutputPin(CTeeFilter* pTee, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    // Hands the peer the upstream's allocator, read-only.
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT Active() override { return S_OK; }
    HRESULT Inactive() override { return S_OK; }

private:
    CTeeFilter* m_pTee;
};

class CTeeFilter final : public CBaseFilter {
public:
    ORVALEN_DECLARE_IUNKNOWN

    // A tee with nOutputs outputs (at least 1), one reference for the caller.
    static ComPtr<CTeeFilter> Create(int nOutputs);

    int GetPinCount() override { return 1 + static_cast<int>(m_outputs.size()); }
    CBasePin* GetPin(int n) override;
    CTeeInputPin* InputPin() { return &m_input; }
    CTeeOutputPin* OutputPin(int n)
    {
        return n >= 0 && n < static_cast<int>(m_outputs.size()) ? m_outputs[n].get() : nullptr;
    }

private:
    friend class CTeeInputPin;
    friend class CTeeOutputPin;
    CTeeFilter(int nOutputs, HRESULT* phr);
    ~CTeeFilter() override;

    CCritSec m_csFilter;
    CTeeInputPin m_input;
    std::vector<std::unique_ptr<CTeeOutputPin>> m_outputs;
};
