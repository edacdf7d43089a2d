// Automatic graph building's one step: a filter from the mapper between two pins that cannot
// connect directly (CFilterGraph::Connect).
#include <vector>

#include "platform/com/com_runtime.h"
#include "platform/com/memory.h"
#include "platform/media/filter_graph.h"
#include "platform/media/filter_mapper.h"
#include "platform/media/mtype.h"

namespace {

// The (major type, subtype) pairs an output pin offers, in its order.
std::vector<GUID> OfferedTypePairs(IPin* pOut)
{
    std::vector<GUID> pairs;
    ComPtr<IEnumMediaTypes> types;
    if (FAILED(pOut->EnumMediaTypes(types.ReleaseAndGetAddressOf())) || !types) return pairs;
    for (;;) {
        AM_MEDIA_TYPE* pmt = nullptr;
        ULONG n = 0;
        if (types->Next(1, &pmt, &n) != S_OK || n != 1) break;
        pairs.push_back(pmt->majortype);
        pairs.push_back(pmt->subtype);
        DeleteMediaType(pmt);
    }
    return pairs;
}

// The filter's first pin of that direction that is not connected.
ComPtr<IPin> FreePin(IBaseFilter* pFilter, PIN_DIRECTION dir)
{
    ComPtr<IEnumPins> pins;
    if (FAILED(pFilter->EnumPins(pins.ReleaseAndGetAddressOf()))) return nullptr;
    for (;;) {
        IPin* p = nullptr;
        ULONG n = 0;
        if (pins->Next(1, &p, &n) != S_OK || n != 1) return nullptr;
        ComPtr<IPin> pin = ComPtr<IPin>::Adopt(p);
        PIN_DIRECTION d;
        ComPtr<IPin> peer;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir &&
            FAILED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf())))
            return pin;
    }
}

// The mapper's candidates, best first; empty when COM is not initialised on this thread.
std::vector<REGFILTER*> Candidates(const std::vector<GUID>& offered)
{
    std::vector<REGFILTER*> found;
    ComPtr<IFilterMapper2> mapper;
    if (FAILED(RegisterFrameworkClassObjects()) ||
        FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(mapper.ReleaseAndGetAddressOf()))))
        return found;
    ComPtr<IEnumRegFilters> filters;
    // Above MERIT_DO_NOT_USE: a filter registered with it is added by applications only.
    if (FAILED(mapper->EnumMatchingFilters(filters.ReleaseAndGetAddressOf(), 0, FALSE, MERIT_DO_NOT_USE + 1,
                                           TRUE, static_cast<DWORD>(offered.size() / 2), offered.data(), TRUE,
                                           0, nullptr)))
        return found;
    for (;;) {
        REGFILTER* p = nullptr;
        ULONG n = 0;
        if (filters->Next(1, &p, &n) != S_OK || n != 1) break;
        found.push_back(p);
    }
    return found;
}

}  // namespace

HRESULT CFilterGraph::ConnectThroughIntermediateLocked(IPin* pOut, IPin* pIn)
{
    const std::vector<GUID> offered = OfferedTypePairs(pOut);
    if (offered.empty()) return VFW_E_CANNOT_CONNECT;
    const std::vector<REGFILTER*> candidates = Candidates(offered);
    HRESULT hr = VFW_E_CANNOT_CONNECT;
    for (REGFILTER* pCandidate : candidates) {
        ComPtr<IBaseFilter> filter;
        if (FAILED(hr) &&
            SUCCEEDED(CoCreateInstance(pCandidate->Clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       reinterpret_cast<void**>(filter.ReleaseAndGetAddressOf()))) &&
            SUCCEEDED(AddFilter(filter.Get(), pCandidate->Name))) {
            const ComPtr<IPin> in = FreePin(filter.Get(), PINDIR_INPUT);
            const ComPtr<IPin> out = FreePin(filter.Get(), PINDIR_OUTPUT);
            hr = in && out ? pOut->Connect(in.Get(), nullptr) : VFW_E_CANNOT_CONNECT;
            if (SUCCEEDED(hr)) hr = out->Connect(pIn, nullptr);
            if (FAILED(hr)) {
                (void)RemoveFilter(filter.Get());  // disconnects whatever did connect
                hr = VFW_E_CANNOT_CONNECT;
            }
        }
        CoTaskMemFree(pCandidate);
    }
    return hr;
}
