// Small filters for tests of the base classes: one output pin or one input pin whose connection
// steps are written to a shared log and can each be told to fail.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/media/streams.h"

namespace test {

struct CallLog {
    std::vector<std::string> calls;
    std::map<std::string, HRESULT> failures;  // "out.CheckMediaType" -> the code it returns

    HRESULT Record(const std::string& call)
    {
        calls.push_back(call);
        auto it = failures.find(call);
        return it == failures.end() ? S_OK : it->second;
    }
};

// A video type of the given subtype and size with a VIDEOINFOHEADER.
inline CMediaType VideoType(const GUID& subtype, LONG width, LONG height, WORD bits = 32)
{
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = bits;
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(width * (height < 0 ? -height : height) * bits / 8);
    vih->AvgTimePerFrame = UNITS / 25;
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    return mt;
}

class CRecordingFilter;

class CRecordingOutputPin : public CBaseOutputPin {
public:
    CRecordingOutputPin(CBaseFilter* pFilter, CCritSec* pLock, CallLog* pLog);

    HRESULT CheckConnect(IPin* pPin) override
    {
        HRESULT hr = m_pLog->Record("out.CheckConnect");
        return FAILED(hr) ? hr : CBaseOutputPin::CheckConnect(pPin);
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        HRESULT hr = m_pLog->Record("out.CheckMediaType");
        if (FAILED(hr)) return hr;
        return IsEqualGUID(*pmt->Type(), MEDIATYPE_Video) && pmt->VideoInfo() != nullptr ? S_OK
                                                                                         : E_INVALIDARG;
    }
    HRESULT SetMediaType(const CMediaType* pmt) override
    {
        HRESULT hr = m_pLog->Record("out.SetMediaType");
        return FAILED(hr) ? hr : CBaseOutputPin::SetMediaType(pmt);
    }
    HRESULT CompleteConnect(IPin* pPin) override
    {
        HRESULT hr = m_pLog->Record("out.CompleteConnect");
        return FAILED(hr) ? hr : CBaseOutputPin::CompleteConnect(pPin);
    }
    HRESULT BreakConnect() override
    {
        (void)m_pLog->Record("out.BreakConnect");
        return CBaseOutputPin::BreakConnect();
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override
    {
        if (iPosition < 0) return E_INVALIDARG;
        if (iPosition >= static_cast<int>(m_offered.size())) return VFW_S_NO_MORE_ITEMS;
        *pmt = m_offered[static_cast<std::size_t>(iPosition)];
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override
    {
        HRESULT hr = m_pLog->Record("out.DecideBufferSize");
        if (FAILED(hr)) return hr;
        m_lastRequest = *pRequest;
        ALLOCATOR_PROPERTIES want = *pRequest;
        want.cBuffers = m_cBuffersWanted;
        want.cbBuffer = m_cbBufferWanted;
        ALLOCATOR_PROPERTIES actual{};
        hr = pAlloc->SetProperties(&want, &actual);
        if (FAILED(hr)) return hr;
        m_granted = actual;
        return actual.cbBuffer < want.cbBuffer ? E_FAIL : S_OK;
    }
    IMemAllocator* Allocator() const { return m_pAllocator; }

    std::vector<CMediaType> m_offered;
    LONG m_cBuffersWanted = 2;
    LONG m_cbBufferWanted = 1024;
    ALLOCATOR_PROPERTIES m_lastRequest{};
    ALLOCATOR_PROPERTIES m_granted{};

private:
    CallLog* m_pLog;
};

class CRecordingInputPin : public CBaseInputPin {
public:
    CRecordingInputPin(CRecordingFilter* pFilter, CCritSec* pLock, CallLog* pLog);

    HRESULT CheckConnect(IPin* pPin) override
    {
        HRESULT hr = m_pLog->Record("in.CheckConnect");
        return FAILED(hr) ? hr : CBaseInputPin::CheckConnect(pPin);
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        HRESULT hr = m_pLog->Record("in.CheckMediaType");
        if (FAILED(hr)) return hr;
        if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Video)) return E_INVALIDARG;
        return m_accepted.empty() ||
                       std::find(m_accepted.begin(), m_accepted.end(), *pmt->Subtype()) != m_accepted.end()
                   ? S_OK
                   : E_INVALIDARG;
    }
    HRESULT SetMediaType(const CMediaType* pmt) override
    {
        HRESULT hr = m_pLog->Record("in.SetMediaType");
        return FAILED(hr) ? hr : CBaseInputPin::SetMediaType(pmt);
    }
    HRESULT CompleteConnect(IPin* pPin) override
    {
        HRESULT hr = m_pLog->Record("in.CompleteConnect");
        return FAILED(hr) ? hr : CBaseInputPin::CompleteConnect(pPin);
    }
    HRESULT BreakConnect() override
    {
        (void)m_pLog->Record("in.BreakConnect");
        return CBaseInputPin::BreakConnect();
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override
    {
        if (iPosition < 0) return E_INVALIDARG;
        if (iPosition >= static_cast<int>(m_offered.size())) return VFW_S_NO_MORE_ITEMS;
        *pmt = m_offered[static_cast<std::size_t>(iPosition)];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override
    {
        if (!m_bHasRequirements) return E_NOTIMPL;
        *pProps = m_requirements;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EndOfStream() override
    {
        (void)m_pLog->Record("in.EndOfStream");
        return S_OK;
    }
    HRESULT Active() override
    {
        HRESULT hr = m_pLog->Record("in.Active");
        return FAILED(hr) ? hr : CBaseInputPin::Active();
    }
    HRESULT Inactive() override
    {
        (void)m_pLog->Record("in.Inactive");
        return CBaseInputPin::Inactive();
    }
    IMemAllocator* Allocator() const { return m_pAllocator; }

    std::vector<CMediaType> m_offered;
    std::vector<GUID> m_accepted;  // empty: any video subtype
    bool m_bHasRequirements = false;
    ALLOCATOR_PROPERTIES m_requirements{};

private:
    CallLog* m_pLog;
};

// A filter with one output pin and one input pin (either may be left unconnected).
class CRecordingFilter : public CBaseFilter {
public:
    explicit CRecordingFilter(CallLog* pLog)
        : CBaseFilter(L"recording", nullptr, &m_cs, GUID_NULL),
          m_out(this, &m_cs, pLog),
          m_in(this, &m_cs, pLog),
          m_pLog(pLog)
    {
    }
    // State changes are logged as "<tag>.Pause" and so on when the filter has a tag.
    HRESULT STDMETHODCALLTYPE Stop() override
    {
        if (!m_tag.empty()) (void)m_pLog->Record(m_tag + ".Stop");
        return CBaseFilter::Stop();
    }
    HRESULT STDMETHODCALLTYPE Pause() override
    {
        if (!m_tag.empty()) (void)m_pLog->Record(m_tag + ".Pause");
        return CBaseFilter::Pause();
    }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override
    {
        if (!m_tag.empty()) (void)m_pLog->Record(m_tag + ".Run");
        return CBaseFilter::Run(tStart);
    }
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override
    {
        if (n == 0) return &m_out;
        if (n == 1) return &m_in;
        return nullptr;
    }

    CCritSec m_cs;
    CRecordingOutputPin m_out;
    CRecordingInputPin m_in;
    std::string m_tag;

private:
    CallLog* m_pLog;
};

inline CRecordingOutputPin::CRecordingOutputPin(CBaseFilter* pFilter, CCritSec* pLock, CallLog* pLog)
    : CBaseOutputPin(nullptr, pFilter, pLock, nullptr, L"Out"), m_pLog(pLog)
{
}

inline CRecordingInputPin::CRecordingInputPin(CRecordingFilter* pFilter, CCritSec* pLock, CallLog* pLog)
    : CBaseInputPin(nullptr, pFilter, pLock, nullptr, L"In"), m_pLog(pLog)
{
}

// Two recording filters, upstream and downstream, with the test's references. Connected pins
// hold references on each other's filters (as in any graph), so the pair breaks every
// connection when it goes, as a graph does when it is torn down.
struct FilterPair {
    CallLog log;
    CRecordingFilter* pUp = new CRecordingFilter(&log);
    CRecordingFilter* pDown = new CRecordingFilter(&log);
    ComPtr<IBaseFilter> up{pUp};
    ComPtr<IBaseFilter> down{pDown};

    ~FilterPair()
    {
        for (CRecordingFilter* f : {pDown, pUp}) (void)f->Stop();
        for (CRecordingFilter* f : {pUp, pDown}) {
            (void)f->m_out.Disconnect();
            (void)f->m_in.Disconnect();
        }
    }
};

}  // namespace test
